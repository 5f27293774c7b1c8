// Board profile of a 550x card with two tuner front ends that program their
// chips themselves: the 550x bridge model (device 0x5500) with its board
// EEPROM (I2C bus 1, 0xA0) loaded with an image built with the board-image
// builder (directory entries 0 and 1 are the bridge and the EEPROM node):
//   id 0  the bridge's settings record (type 0x10000), as on the 550x card;
//   path 0, ISDB-T:
//   id 2  the tuner (type 0x40, front-end type 54: a PLL tuner programmed at
//         0xEE and an OFDM demodulator) with the record address 0xC0;
//   id 3  its OFDM demodulator (type 0x100) at 0x30;
//   path 1, DMB-TH and analog TV (a tuner module reset by one GPIO line):
//   id 5  the module's PLL tuner (type 0x40, front-end type 68) at 0xC2;
//         option bytes {0, 0, 0, reset pin 14, bandwidth 8, band plan 15}:
//         byte 0 = 0 offers DMB-TH and analog TV, band plan 1;
//   id 6  its analog IF demodulator (type 0x80) at 0x86;
//   id 7  its DMB-TH demodulator (type 0x100) at 0x1C, its registers 0xC0
//         and up at 0x20.
// The ISDB-T demodulator's transport-stream output drives the bridge's
// transport-stream input 0 (port 6), the DMB-TH demodulator's input 1
// (port 7).
// All chips sit on I2C bus 0 and are modelled on the board's RF scene: an
// ISDB-T transmitter at 473,142,857 Hz, a DMB-TH transmitter at 474 MHz
// (carrier mode 3 of the module's search: register 0x04 bits 0-1 = 0,
// register 0x37 bit 7 set) and a PAL-D vision carrier at 168.25 MHz, all at
// 60 dBuV.
//
//   id 4  path 1's variant-1 decoder chip at 0x88 (its interrupt line on
//         GPIO pin 10), which takes the module's analog picture and sound
//         (the TV card's tuner, composite and S-Video connectors). Its
//         record (and id) stands before the module's tuner record: the type-68 front
//         end blanks and mutes through the path's decoder adapters, which
//         its construction needs.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/Board550xTunerCard.h"
#include "sim/decoder/DecoderChipModel.h"
#include "sim/rf/AnalogIfDemodChip.h"
#include "sim/rf/DmbThDemodChip.h"
#include "sim/rf/IsdbOfdmDemodChip.h"
#include "sim/rf/IsdbPllChip.h"
#include "sim/rf/PllTunerChip.h"

namespace ocq::sim {

class Board550xIsdbt final : public Board550xTunerCard {
public:
    static constexpr const char* kName =
        "550x with an ISDB-T PLL path and a DMB-TH/analog tuner-module path (no decoder)";
    static constexpr uint8_t kIsdbTunerId = 2, kIsdbDemodId = 3, kDecoderId = 4, kModuleTunerId = 5,
                             kModuleIfDemodId = 6, kModuleDemodId = 7;
    static constexpr uint8_t kIsdbTunerAddress = 0xC0, kIsdbDemodAddress = 0x30;
    static constexpr uint8_t kModuleTunerAddress = 0xC2, kModuleIfDemodAddress = 0x86,
                             kModuleDemodAddress = 0x1C;
    static constexpr uint16_t kIsdbFrontEndType = 54;
    static constexpr uint16_t kModuleFrontEndType = 68;
    static constexpr uint8_t kModuleResetPin = 14;

    // The bridge port of the ISDB-T path's transport stream.
    static constexpr uint8_t kIsdbTsPort = TsPort(0);
    static constexpr uint32_t kIsdbtHz = 473142857;
    static constexpr uint32_t kDmbthHz = 474000000;
    static constexpr uint32_t kPalDHz = 168250000;
    static constexpr int kLevelDbuV = 60;
    static constexpr uint8_t kDecoderAddress = 0x88;
    static constexpr unsigned kDecoderInterruptPin = 10;
    static constexpr uint8_t kDecoderInterruptVector = 33 + kDecoderInterruptPin;
    // What the DMB-TH demodulator reports in register 0xA2 once locked.
    static constexpr uint8_t kDmbthDetectedMode = 0x0E;

    Board550xIsdbt();
    // Unhooks the decoder's interrupt line from the bridge, which outlives it.
    ~Board550xIsdbt() override;

    // The option bytes of the module's tuner record.
    static std::vector<uint8_t> ModuleOptions();

    IsdbPllChip& IsdbPll() { return isdbPll_; }
    IsdbOfdmDemodChip& IsdbDemod() { return isdbDemod_; }
    PllTunerChip& ModulePll() { return modulePll_; }
    AnalogIfDemodChip& ModuleIfDemod() { return moduleIfDemod_; }
    DmbThDemodChip& ModuleDemod() { return moduleDemod_; }
    DecoderChipModel& Decoder() { return decoder_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    std::vector<BoardChip> Chips() override;
    DecoderChipModel* AnalogDecoder() override { return &decoder_; }

private:
    IsdbPllChip isdbPll_;
    IsdbOfdmDemodChip isdbDemod_;
    PllTunerChip modulePll_;
    AnalogIfDemodChip moduleIfDemod_;
    DmbThDemodChip moduleDemod_;
    DecoderChipModel decoder_{DecoderChipVariant::Variant1};
};

} // namespace ocq::sim
