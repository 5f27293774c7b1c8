// Board profile of a 550x card with two hybrid front ends (type 41) that
// share one antenna as master and slave: the 550x bridge model (device
// 0x5500) with its board EEPROM (I2C bus 1, 0xA0) loaded with an image built
// with the board-image builder:
//   id 0  the bridge's settings record (type 0x10000), as on the 550x card;
//   path 0, the master:
//   id 2  the tuner (type 0x40, front-end type 41) at 0xC0; option bytes
//         {0x02 (DVB-T only: no IF demodulator, so the tuner is reached
//         through the RQD4060's repeater), 0x20 (no switch pin), 0x04
//         (master)};
//   id 3  its RQD4060 DVB-T demodulator (type 0x100) at 0x32; its boot
//         EEPROM (0xA2) behind its repeater holds the current program;
//   path 1, the slave:
//   id 4  the tuner (front-end type 41) at 0xC2; option bytes {0x02, 0x20,
//         0x08 (slave)};
//   id 5  its RQD4060 at 0x30, without a boot EEPROM (the driver downloads
//         the program).
// All chips sit on I2C bus 0; each RQT3340A model sits behind its RQD4060's
// repeater, and each RQD4060 receives what its tuner's oscillator places at
// its IF. The RF scene carries two DVB-T multiplexes (8 MHz, 64-QAM, 2/3,
// guard 1/8, 8K) at 474,000,000 Hz and 506,000,000 Hz, 60 dBuV, so that the
// two paths can record two of them at once; each demodulator's stream enters
// the bridge's transport-stream input of its path. No decoder: the front ends serve DVB-T only.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/Board550xTunerCard.h"
#include "sim/demods/Rqd4060Chip.h"
#include "sim/rf/Rqt3340ATunerChip.h"

namespace ocq::sim {

class Board550xHybrid final : public Board550xTunerCard {
public:
    static constexpr const char* kName =
        "550x with two RQT3340A hybrid front ends as master and slave (DVB-T; no decoder)";
    static constexpr uint8_t kMasterTunerId = 2, kMasterDemodId = 3, kSlaveTunerId = 4,
                             kSlaveDemodId = 5;
    static constexpr uint8_t kMasterTunerAddress = 0xC0, kMasterDemodAddress = 0x32;
    static constexpr uint8_t kSlaveTunerAddress = 0xC2, kSlaveDemodAddress = 0x30;
    static constexpr uint16_t kFrontEndType = 41;
    static constexpr uint32_t kDvbtHz = 474000000;
    static constexpr uint32_t kSecondDvbtHz = 506000000;
    static constexpr int kLevelDbuV = 60;

    Board550xHybrid();

    static std::vector<uint8_t> MasterOptions() { return {0x02, 0x20, 0x04}; }
    static std::vector<uint8_t> SlaveOptions() { return {0x02, 0x20, 0x08}; }

    Rqt3340ATunerChip& MasterTuner() { return masterTuner_; }
    Rqt3340ATunerChip& SlaveTuner() { return slaveTuner_; }
    Rqd4060Chip& MasterDemod() { return masterDemod_; }
    Rqd4060Chip& SlaveDemod() { return slaveDemod_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    std::vector<BoardChip> Chips() override;

private:
    Rqt3340ATunerChip masterTuner_;
    Rqt3340ATunerChip slaveTuner_;
    Rqd4060Chip masterDemod_;
    Rqd4060Chip slaveDemod_;
};

} // namespace ocq::sim
