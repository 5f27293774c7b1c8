/*
 * Checks that debug prints reach the sink in call order and at full length, and that a bug check
 * prints its code and parameters before aborting.
 */
#include "platform/nt.h"
#include "platform/testing/KernelHooks.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq::platform;

TEST(DebugOutput, DbgPrintGoesToTheSink) {
    // The sink is shared by the whole process, so text from earlier tests must go first.
    DbgPrintClear();
    int object = 0;
    DbgPrint("CEventManager::QueueEvent  Queued this %p\n", static_cast<void*>(&object));
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "code %u\n", 17u);
    KdPrint(("%s\n", "trace"));
    char expected[128];
    std::snprintf(expected, sizeof expected, "CEventManager::QueueEvent  Queued this %p\ncode 17\ntrace\n",
                  static_cast<void*>(&object));
    EXPECT_EQ(DbgPrintOutput(), expected);
    DbgPrintClear();
    EXPECT_EQ(DbgPrintOutput(), "");
}

TEST(DebugOutput, LongMessagesAreKeptWhole) {
    DbgPrintClear();
    // Exceeds Emit's 1024-byte buffer, which forces its second formatting pass.
    std::string longText(3000, 'x');
    DbgPrint("%s!", longText.c_str());
    EXPECT_EQ(DbgPrintOutput(), longText + "!");
    DbgPrintClear();
}

TEST(DebugOutputDeathTest, BugCheckPrintsItsParametersAndAborts) {
    EXPECT_DEATH(KeBugCheckEx(0xD1, 1, 2, 3, 4),
                 "STOP: 0x000000D1 \\(0x0000000000000001, 0x0000000000000002");
}

} // namespace
