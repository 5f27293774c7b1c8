// Board profile of a 550x card with two front ends around demodulator D: the
// 550x bridge model (device 0x5500) with its board EEPROM (I2C bus 1, 0xA0)
// loaded with an image built with the board-image builder (directory
// entries 0 and 1 are the bridge and the EEPROM node):
//   id 0  the bridge's settings record (type 0x10000), as on the 550x card;
//   path 0, ATSC through the RQT2131:
//   id 2  the tuner (type 0x40, front-end type 52) at 0xC0; option bytes
//         {0x3F (no reset line), 0x3F (no enable line), 0x01 (demodulator D
//         only: ATSC, so no decoder and no analog IF demodulator)};
//   id 3  its 8VSB/QAM demodulator D (type 0x100) at 0x1A;
//   path 1, ATSC through a four-byte PLL:
//   id 4  the tuner (type 0x40, front-end type 50) at 0xC2; option bytes
//         {0x3F, 0x3F, 0x02 (also advertise ATSC-DC)};
//   id 5  its 8VSB/QAM demodulator D (type 0x100) at 0x1E.
// All chips sit on I2C bus 0 and look at one RF scene with 8-VSB at
// 521,000,000 Hz (channel 22) at 60 dBuV: path 0's demodulator behind the
// RQT2131 model, path 1's behind a four-byte PLL whose oscillator stands
// 44 MHz above the channel.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/Board550xTunerCard.h"
#include "sim/demods/VsbDemodDChip.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/Rqt2131TunerChip.h"

namespace ocq::sim {

class Board550xRqt2131 final : public Board550xTunerCard {
public:
    static constexpr const char* kName =
        "550x with an RQT2131 ATSC path (type 52) and a four-byte PLL ATSC path (type 50); no decoder";
    static constexpr uint8_t kRqtTunerId = 2, kRqtDemodId = 3, kPllTunerId = 4,
                             kPllDemodId = 5;
    static constexpr uint8_t kRqtTunerAddress = 0xC0, kRqtDemodAddress = 0x1A;
    static constexpr uint8_t kPllTunerAddress = 0xC2, kPllDemodAddress = 0x1E;
    static constexpr uint16_t kRqtFrontEndType = 52;
    static constexpr uint16_t kPllFrontEndType = 50;

    static constexpr uint32_t kAtscHz = 521000000;
    // A digital cable carrier for path 1's cable tuner, on a channel centre
    // (UHF channel 32) of the plan demodulator D snaps a tune to.
    static constexpr uint32_t kQamHz = 581000000;
    static constexpr int kLevelDbuV = 60;

    Board550xRqt2131();

    // The option bytes of the two tuner records.
    static std::vector<uint8_t> RqtOptions();
    static std::vector<uint8_t> PllOptions();

    Rqt2131TunerChip& RqtTuner() { return rqtTuner_; }
    VsbDemodDChip& RqtDemod() { return rqtDemod_; }
    PllTunerChip& PllTuner() { return pllTuner_; }
    VsbDemodDChip& PllDemod() { return pllDemod_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    std::vector<BoardChip> Chips() override;

private:
    Rqt2131TunerChip rqtTuner_;
    VsbDemodDChip rqtDemod_;
    PllTunerChip pllTuner_;
    VsbDemodDChip pllDemod_;
};

} // namespace ocq::sim
