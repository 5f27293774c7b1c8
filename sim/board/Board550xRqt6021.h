// Board profile of a 550x card with two RQT6021 front ends configured from
// their tuner records: the 550x bridge model (device 0x5500) with its board
// EEPROM (I2C bus 1, 0xA0) loaded with an image built with the board-image
// builder (directory entries 0 and 1 are the bridge and the EEPROM node):
//   id 0  the bridge's settings record (type 0x10000), as on the 550x card;
//   path 0, ATSC:
//   id 2  the tuner (type 0x40, front-end type 69) at 0xC0; option byte 0 =
//         0x01 (ATSC only: no IF demodulator, so the tuner's gate is the
//         digital demodulator's, which has no repeater: the RQT6021 sits on
//         the bus itself);
//   id 3  its 8VSB/QAM demodulator A (type 0x100) at 0x1C (its second
//         register file at 0x1E), modelled behind the path's tuner;
//   path 1, DVB-T:
//   id 4  the tuner (type 0x40, front-end type 48) at 0xC2; option bytes
//         {0x02 (DVB-T only), 0x3F (no switch pin), 0, 0xFF (no reset
//         line), 0x08 (8 MHz, gate mode 0)}: without an IF demodulator the
//         tuner is reached through the RQD4080's repeater;
//   id 5  its RQD4080 DVB-T demodulator (type 0x100) at 0x30, modelled with
//         the 16 MHz crystal of this board design, behind the path's tuner;
//         its boot EEPROM (0xA2) holds the current program (version 80).
// All chips sit on I2C bus 0. Both tuners are RQT6021 models of revision A;
// path 1's tuner and the RQD4080's boot EEPROM sit behind the RQD4080's
// repeater. The RF scene carries 8-VSB at 63,000,000 Hz (channel 3) and
// DVB-T (8 MHz, 64-QAM, 2/3, guard 1/8, 8K) at 474,000,000 Hz, both at
// 60 dBuV. No decoder: the front ends serve their digital standard only.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/Board550xTunerCard.h"
#include "sim/demods/Rqd4080Chip.h"
#include "sim/demods/VsbDemodAChip.h"
#include "sim/rf/Rqt6021TunerChip.h"

namespace ocq::sim {

class Board550xRqt6021 final : public Board550xTunerCard {
public:
    static constexpr const char* kName =
        "550x with two RQT6021 front ends configured from the tuner record (ATSC, DVB-T; no decoder)";
    static constexpr uint8_t kAtscTunerId = 2, kVsbDemodId = 3, kDvbtTunerId = 4,
                             kDvbtDemodId = 5;
    static constexpr uint8_t kAtscTunerAddress = 0xC0, kVsbDemodAddress = 0x1C;
    static constexpr uint8_t kDvbtTunerAddress = 0xC2, kDvbtDemodAddress = 0x30;
    static constexpr uint16_t kAtscFrontEndType = 69;
    static constexpr uint16_t kDvbtFrontEndType = 48;

    static constexpr uint32_t kAtscHz = 63000000;
    static constexpr uint32_t kDvbtHz = 474000000;
    static constexpr int kLevelDbuV = 60;

    Board550xRqt6021();

    // The option bytes of the two tuner records.
    static std::vector<uint8_t> AtscOptions();
    static std::vector<uint8_t> DvbtOptions();

    Rqt6021TunerChip& AtscTuner() { return atscTuner_; }
    Rqt6021TunerChip& DvbtTuner() { return dvbtTuner_; }
    VsbDemodAChip& VsbDemod() { return vsbDemod_; }
    Rqd4080Chip& DvbtDemod() { return dvbtDemod_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    std::vector<BoardChip> Chips() override;

private:
    Rqt6021TunerChip atscTuner_;
    Rqt6021TunerChip dvbtTuner_;
    VsbDemodAChip vsbDemod_;
    Rqd4080Chip dvbtDemod_;
};

} // namespace ocq::sim
