// Board profile of a 550x card with two DVB-S paths on one dish (a twin LNB:
// each path's feed has its own supply, voltage, tone and committed switch):
//   id 0  the bridge's settings record (type 0x10000), as on the 550x card;
//   path 0, front-end type 28:
//   id 2  the RQT3190 satellite tuner (type 0x40) at 0xC0, behind QPSK
//         demodulator A's repeater, with the LNB regulator (layout kind 0)
//         at 0x10 behind the same repeater;
//   id 3  QPSK demodulator A (type 0x100) at 0xD0;
//   path 1, front-end type 46:
//   id 4  demodulator C's tuner chip (type 0x40) at 0xC4, behind C's
//         repeater (the board feeds this LNB itself: its supply is on);
//   id 5  QPSK demodulator C (type 0x100) at 0xD4.
// All chips sit on I2C bus 0. The sky: a DVB-S QPSK carrier at 11,778,000
// kHz vertical (27,500 ksymbol/s) and a DVB-S2 8PSK carrier at 12,188,000
// kHz horizontal (27,500 ksymbol/s), both on switch input 0 at 60 dBuV.
#pragma once

#include <cstdint>

#include "sim/board/Board550xTunerCard.h"
#include "sim/demods/QpskDemodChip.h"
#include "sim/demods/QpskDemodCChip.h"
#include "sim/demods/Type46AuxChip.h"
#include "sim/rf/LnbRegulatorChip.h"
#include "sim/rf/Rqt3190TunerChip.h"
#include "sim/rf/SatelliteDish.h"

namespace ocq::sim {

class Board550xDvbs final : public Board550xTunerCard {
public:
    static constexpr const char* kName =
        "550x with two DVB-S paths: RQT3190 tuner on QPSK demodulator A, and QPSK demodulator C";
    static constexpr uint8_t kRqt3190Id = 2, kQpskAId = 3, kAuxId = 4, kQpskCId = 5;
    static constexpr uint8_t kRqt3190Address = 0xC0, kQpskAAddress = 0xD0, kRegulatorAddress = 0x10;
    static constexpr uint8_t kAuxAddress = 0xC4, kQpskCAddress = 0xD4;
    static constexpr uint16_t kSatTunerFrontEndType = 28;
    static constexpr uint16_t kDirectFrontEndType = 46;

    static constexpr uint32_t kDvbsKhz = 11778000;
    static constexpr uint32_t kDvbs2Khz = 12188000;
    static constexpr uint32_t kSymbolRateKsps = 27500;
    static constexpr int kLevelDbuV = 60;

    Board550xDvbs();
    ~Board550xDvbs() override;

    // The sky both LNB feeds look at.
    static void AddSky(SatelliteDish& dish);

    QpskDemodChip& QpskA() { return qpskA_; }
    Rqt3190TunerChip& Rqt3190() { return rqt3190_; }
    LnbRegulatorChip& Regulator() { return regulator_; }
    QpskDemodCChip& QpskC() { return qpskC_; }
    Type46AuxChip& Aux() { return aux_; }
    SatelliteDish& Feed(unsigned path) { return path == 0 ? feed0_ : feed1_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override {
        std::vector<BoardCarrier> carriers = DigitalCarriers(Scene()), sky = DigitalCarriers(feed0_);
        carriers.insert(carriers.end(), sky.begin(), sky.end());
        return carriers;
    }

private:
    SatelliteDish feed0_;
    SatelliteDish feed1_;
    QpskDemodChip qpskA_{QpskDemodChip::kChipIdA};
    Rqt3190TunerChip rqt3190_;
    LnbRegulatorChip regulator_{0};
    QpskDemodCChip qpskC_;
    Type46AuxChip aux_;
};

} // namespace ocq::sim
