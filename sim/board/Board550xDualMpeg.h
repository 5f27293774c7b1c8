// Board profile of a 550x card with one two-channel MPEG encoder chip
// serving two capture paths: the 550x bridge model (device 0x5500) with its
// board EEPROM (I2C bus 1, 0xA0) loaded with an image built with the
// board-image builder (directory entries 0 and 1 are the bridge and the
// EEPROM node):
//   id 0  the bridge's settings record (type 0x10000), as on the 550x card;
//   id 2  path 0's encoder (type 0x400, sub-type 5) at 0x60 on I2C bus 0,
//         parameters {0x00: channel 0 (master), mailbox poll byte order
//         clear; reset pin 3; enable pin 6, active high};
//   id 3  path 1's encoder on the same chip, parameters {0x81: channel 1
//         (slave), poll byte order set; reset pin 3; enable pin 7}.
// Encoder block header byte 1 names the bridge port each channel's output
// reaches: port 8 (transport-stream input 2) for channel 0, port 9 (input 3)
// for channel 1. The chip (firmware 0x0200) is modelled on I2C bus 0, its
// reset and enable lines on the bridge's GPIO pins. The card has no decoder
// or tuner.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/encoders/DualEncoderChip.h"

namespace ocq::sim {

class Board550xDualMpeg final : public BoardProfile {
public:
    static constexpr const char* kName = "550x with one two-channel MPEG encoder on two paths";
    static constexpr unsigned kEncoderBus = 0;
    static constexpr uint8_t kBridgeId = 0, kMasterId = 2, kSlaveId = 3;
    static constexpr uint8_t kEncoderAddress = 0x60;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeEncoder = 0x400;
    static constexpr uint16_t kEncoderSubType = 5;
    static constexpr uint8_t kResetPin = 3;
    static constexpr uint8_t kEnablePins[2] = {6, 7};
    static constexpr uint8_t kChannelBytes[2] = {0x00, 0x81};
    static constexpr unsigned kTsInputs[2] = {2, 3}; // ports 8 and 9
    static constexpr uint16_t kFirmware = 0x0200;

    Board550xDualMpeg();
    Board550xDualMpeg(const Board550xDualMpeg&) = delete;
    Board550xDualMpeg& operator=(const Board550xDualMpeg&) = delete;

    Bridge550x& Bridge() { return bridge_; }
    DualEncoderChip& Encoder() { return encoder_; }
    // The bridge port channel c's output reaches.
    static uint8_t Port(unsigned channel) { return (uint8_t)(TsInputBlock550x::kFirstPort + kTsInputs[channel]); }

    // BoardProfile
    const char* Description() const override { return kName; }
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }
    std::vector<BoardChip> Chips() override;

private:
    // The chip outlives the bridge whose bus, pins and inputs refer to it.
    DualEncoderChip encoder_;
    Bridge550x bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
