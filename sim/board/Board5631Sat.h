// Board profile "5631-sat": a 5631 card with two front ends on the bridge's
// TRVX channel decoder, one fitted as a terrestrial and one as a satellite
// receiver. The board image (built with the board-image builder):
//   id 0  the bridge's settings record with the 5631 card's clock settings;
//   id 1  the EEPROM node;
//   id 2  path 0's decoder chip (video and audio decoder, event source) with
//         the 5631 card's settings: its clock callback lets the bridge's
//         clock block run the transport-stream inputs;
//   id 3  path 0's tuner (type 0x40, front-end type 78) on I2C bus 1 at 0xC0,
//         option byte 0 = 0x02: DVB-T only; an RQT6022 on the terrestrial
//         scene, which carries DVB-T at 474,000,000 Hz (8 MHz);
//   id 4  path 0's digital demodulator record: the TRVX on the register bus;
//   id 5  path 1's tuner (type 0x40, front-end type 65) on I2C bus 1 at 0xC2,
//         option byte 0 = 0x08: satellite equipment; an RQT3190 on the dish;
//   id 6  path 1's digital demodulator record: the TRVX again.
// Both demodulator records name transport-stream port 8, where the TRVX's
// port B comes in (its port A comes in at port 9): the DVB-S front end
// always sends the DVB-S core to port B, and the DVB-T front end sends the
// DVB-T core to the port that input 8's clock names, port B (0x10000) on
// these clock settings. One path records at a time.
// The LNB regulator (kind 3) answers at 0x10 on I2C bus 0 and feeds the dish,
// which also hears the TRVX's DiSEqC block; the sky holds a DVB-S carrier at
// 11,778,000 kHz, vertical, 27,500 ksymbol/s. The TRVX's DVB-T core looks at
// the terrestrial scene through the RQT6022, its DVB-S core at the dish's
// feed through the RQT3190. Both digital tunes need the bridge's
// transport-stream inputs running (their clocks acquired), as a running
// capture pin has them.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/rf/LnbRegulatorChip.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/Rqt3190TunerChip.h"
#include "sim/rf/Rqt6022TunerChip.h"
#include "sim/rf/SatelliteDish.h"

namespace ocq::sim {

class Board5631Sat final : public BoardProfile {
public:
    static constexpr const char* kName =
        "5631 with a DVB-T front end (type 78, RQT6022) and a satellite front end (type 65, RQT3190)";
    static constexpr uint8_t kBridgeId = 0, kDecoderId = 2, kTerrestrialTunerId = 3,
                             kTerrestrialDecoderId = 4, kSatelliteTunerId = 5, kSatelliteDecoderId = 6;
    static constexpr uint8_t kRqt6022Address = 0xC0, kRqt3190Address = 0xC2, kRegulatorAddress = 0x10;
    static constexpr unsigned kTunerBus = 1, kRegulatorBus = 0, kRegisterBus = 5;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeTuner = 0x40;
    static constexpr uint32_t kTypeDigitalDemod = 0x100;
    static constexpr uint16_t kTerrestrialFrontEndType = 78, kSatelliteFrontEndType = 65;
    static constexpr uint32_t kDvbtHz = 474000000;
    static constexpr uint32_t kDvbsKhz = 11778000;
    static constexpr uint32_t kSymbolRateKsps = 27500;
    static constexpr int kLevelDbuV = 60;

    Board5631Sat();
    ~Board5631Sat() override;
    Board5631Sat(const Board5631Sat&) = delete;
    Board5631Sat& operator=(const Board5631Sat&) = delete;

    static std::vector<uint8_t> TerrestrialOptions() { return {0x02}; }
    static std::vector<uint8_t> SatelliteOptions() { return {0x08}; }

    Bridge5631& Bridge() { return bridge_; }
    Rqt6022TunerChip& Rqt6022() { return rqt6022_; }
    Rqt3190TunerChip& Rqt3190() { return rqt3190_; }
    LnbRegulatorChip& Regulator() { return regulator_; }
    SatelliteDish& Dish() { return dish_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override {
        std::vector<BoardCarrier> carriers = DigitalCarriers(scene_), sky = DigitalCarriers(dish_);
        carriers.insert(carriers.end(), sky.begin(), sky.end());
        return carriers;
    }

private:
    // The scenes and the chips go before the bridge, whose buses only keep
    // their addresses.
    RfScene scene_;
    SatelliteDish dish_;
    Rqt6022TunerChip rqt6022_;
    Rqt3190TunerChip rqt3190_;
    LnbRegulatorChip regulator_{3};
    Bridge5631 bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
