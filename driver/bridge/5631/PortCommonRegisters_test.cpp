// The port common block's file places each page-table unit's control
// register and its eight address pairs where the ports program them.
#include <gtest/gtest.h>

#include "driver/bridge/5631/PortCommonRegisters.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

TEST(PortCommonRegisters, UnitsSitAtTheirControlAndTableAddresses) {
    bridge_test::Bridge5631Fixture card;
    CPortCommonRegisters regs(card.Bus());
    ASSERT_EQ(RES_OK, regs.FileStatus());
    for (ULONG u = 0; u < CPortCommonRegisters::UNITS; ++u) {
        ASSERT_NE(nullptr, regs.Unit[u]);
        EXPECT_EQ(0x141080u + 4 * u, regs.Unit[u]->Control.Address());
        for (ULONG k = 0; k < CPageTableUnitRegisters::TABLES; ++k) {
            EXPECT_EQ(0x141300u + 64 * u + 8 * k, regs.Unit[u]->TableLow.At(k)->Address());
            EXPECT_EQ(0x141304u + 64 * u + 8 * k, regs.Unit[u]->TableHigh.At(k)->Address());
        }
    }
    CPortCommonRegisters none(nullptr);
    EXPECT_EQ(RES_NOT_INITIALIZED, none.FileStatus());
    EXPECT_EQ(nullptr, none.Unit[0]);
}

} // namespace
