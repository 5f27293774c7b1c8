// gtest entry point shared by every test executable.
//
// Tests run on virtual time, and the gtest thread is registered with the
// clock, so driver delays and time-outs in a test take no real time. Death
// tests re-execute the binary ("threadsafe"), since the platform runs threads.
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ocq::platform::ClockSetMode(ocq::platform::ClockMode::Virtual);
    ocq::platform::ClockThreadScope registration("gtest main");
    return RUN_ALL_TESTS();
}
