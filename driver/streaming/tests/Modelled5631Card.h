// The streaming card on the 5631 board profile's bridge model: the real
// CBridge5631Device, set up with the clock settings of the board's EEPROM
// records, with the PCIe core block as storage and every clock granted (the
// card has no decoder chip).
#pragma once

#include <memory>

#include "driver/bridge/tests/Bridge5631TestParts.h"
#include "driver/streaming/tests/ModelledBridgeCard.h"
#include "sim/board/Board5631.h"

namespace ocq::streaming_test {

class Modelled5631CardTest : public ModelledBridgeCardTest {
protected:
    // From BeforeStart: makes the board and attaches its bridge.
    void Attach5631() {
        board_ = std::make_unique<sim::Board5631>();
        core_.MapInto(board_->Bridge());
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5631;
        ASSERT_NO_FATAL_FAILURE(AttachBridge(board_->Bridge().Function(), id, nullptr, board_->Layout(),
                                             sim::Board5631::kTypeBridgeSettings,
                                             sim::Board5631::kClockSettingsSize));
        ASSERT_EQ(RES_OK, bridge_->SetInterface(INTERFACE_ID_CLOCK, 0, &clockCallback_));
    }
    void AfterRemove() override {
        ModelledBridgeCardTest::AfterRemove();
        board_.reset();
    }

    bridge_test::PcieCoreStorage core_;
    bridge_test::GrantingClockCallback clockCallback_;
    std::unique_ptr<sim::Board5631> board_;
};

} // namespace ocq::streaming_test
