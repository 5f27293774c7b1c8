/*
 * Puts one encoder chip on the bridge's I2C bus and GPIO pins and sends each of its channel
 * outputs to its own transport-stream input. The EEPROM image then describes that single chip as
 * two records, one per capture path.
 */
#include "sim/board/Board550xDualMpeg.h"

#include "sim/board/Board550x.h"

namespace ocq::sim {

Board550xDualMpeg::Board550xDualMpeg() : encoder_(kFirmware), bridge_(Bridge550x::DefaultIds()) {
    bridge_.I2c(kEncoderBus).Attach(kEncoderAddress, encoder_);
    GpioPins& pins = bridge_.Gpio().Pins();
    encoder_.WireReset(pins, kResetPin);
    for (unsigned c = 0; c < DualEncoderChip::kChannels; ++c) {
        encoder_.WireEnable(c, pins, kEnablePins[c]);
        bridge_.TsInput(kTsInputs[c]).SetFeed(&encoder_.Output(c));
    }

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board550x::BridgeSettings());
    const uint8_t ids[2] = {kMasterId, kSlaveId};
    // Both records carry the same address and reset pin. Channel 1, for example, gets path 1,
    // payload {0x81, 3, 7} and header byte 1 = port 9.
    for (unsigned c = 0; c < DualEncoderChip::kChannels; ++c)
        layout_.Add(ids[c], kBridgeId, kEncoderBus, kTypeEncoder, kEncoderSubType, (uint8_t)c, {kEncoderAddress})
            .WithBlock(kTypeEncoder, {kChannelBytes[c], kResetPin, kEnablePins[c]}, {0, Port(c)});
    bridge_.Eeprom().Load(layout_.Image());
}

std::vector<BoardChip> Board550xDualMpeg::Chips() {
    // Dropped log entries are added to the held ones, so the count can exceed what the log still
    // holds.
    return {{kEncoderBus, kEncoderAddress, "two-channel MPEG encoder (reset pin 3, enable pins 6 and 7)",
             encoder_.Writes().Size() + encoder_.Writes().Dropped()}};
}

} // namespace ocq::sim
