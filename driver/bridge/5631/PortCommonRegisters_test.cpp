// The port common block's file without a register bus is not built and
// hands out no unit. (Where its registers sit is checked by the port tests
// against the chip model, which misplaced registers would fail.)
#include <gtest/gtest.h>

#include "driver/bridge/5631/PortCommonRegisters.h"

namespace {

TEST(PortCommonRegisters, AFileWithoutBusIsNotBuilt) {
    CPortCommonRegisters none(nullptr);
    EXPECT_EQ(RES_NOT_INITIALIZED, none.FileStatus());
    EXPECT_EQ(nullptr, none.Unit[0]);
}

} // namespace
