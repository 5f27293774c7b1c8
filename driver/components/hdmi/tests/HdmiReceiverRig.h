// A receiver table over modelled chips: the driver's I2C device views on a
// bus model through a test master, the bus tables the board set-up would
// open, and an HDMI source. Each test makes the table with the model's
// filler and closes it with the model's Close, which closes the bus tables.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/components/hdmi/HdmiPathBinding.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/bridge/BridgeHal.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frame/tests/SimI2c.h"
#include "sim/hdmi/HdmiSource.h"
#include "sim/i2c/I2cBus.h"

namespace ocq::hdmi_test {

// A bus table over the driver's I2C device view of one address.
inline HalBusFunctionTable* OpenBusTable(CSerialBus* master, UCHAR address) {
    PVOID block = nullptr;
    if (AllocateBlock(&block, sizeof(HalBusFunctionTable)) != RES_OK) return nullptr;
    auto* table = static_cast<HalBusFunctionTable*>(block);
    if (HalBus_Create(table, new CI2cDevice(master, address, nullptr)) != RES_OK) {
        FreeMemory(table);
        return nullptr;
    }
    return table;
}

class ReceiverRig : public frame_test::PoolCheckedTest {
protected:
    typedef RESULT (*Filler)(HdmiReceiverOps*, const UCHAR*, ULONG, HalBusFunctionTable**);

    // Opens a bus table per address and fills the table; the result of the filler.
    RESULT Create(Filler filler, const std::vector<UCHAR>& addresses) {
        std::vector<HalBusFunctionTable*> buses;
        for (UCHAR address : addresses) buses.push_back(OpenBusTable(&master, address));
        const RESULT result = filler(&table, payload, 1, buses.data());
        if (result != RES_OK)
            for (HalBusFunctionTable* bus : buses) Hal_CloseBus(nullptr, bus);
        created = result == RES_OK;
        return result;
    }
    void TearDown() override {
        if (created) {
            if (table.Stop) table.Stop(&table);
            EXPECT_EQ(table.Close(&table), RES_OK);
        }
        PoolCheckedTest::TearDown();
    }

    RESULT Start() { return table.Start(&table, &binding); }
    ULONG Format(RESULT expected = RES_OK) {
        ULONG format = 0xFFFF;
        EXPECT_EQ(table.GetVideoFormat(&table, &format), expected);
        return format;
    }

    sim::I2cBus bus;
    test::SimI2cMaster master{bus};
    sim::HdmiSource source;
    HdmiReceiverOps table{};
    HdmiPathBinding binding{&table, nullptr, nullptr, nullptr};
    const UCHAR payload[1] = {0x03};
    bool created = false;
};

} // namespace ocq::hdmi_test
