// Board profile "5631-dvbs2": a 5631 card with two satellite paths on one
// dish, each a demodulator driven by a satellite demodulator library (the
// tuner behind each chip is the chip's own, programmed by its firmware):
//   id 0  the bridge's settings record (type 0x10000) with the 5631 card's
//         clock settings block;
//   path 0, front-end type 76 (library A):
//   id 2  the tuner record (type 0x40) with option bytes {0x06, 0x10}: LNB
//         controller layout kind 3 at 0x10 (another option byte 0 may be
//         given, for a controller of another layout);
//   id 3  library A's demodulator (type 0x100) at 0xD0;
//   path 1, front-end type 75 (library B):
//   id 4  the tuner record, the same options;
//   id 5  library B's demodulator (one path) at 0xD2;
//   id 6  the bridge's decoder block (Board5631::AddDecoderBlock), whose
//         input routes the clock manager calls; the strap word says the
//         card has no analog section, so no analog filters are offered.
// The demodulators' streams come in on transport-stream ports 8 (path 0)
// and 9 (path 1).
// All chips sit on I2C bus 0 with the EEPROM; the LNB controller (a
// kind-3 regulator at 0x10) feeds the dish for both paths, and both
// demodulators' DiSEqC transmitters reach its switch. The sky is the
// 550x-dvbs card's: DVB-S QPSK at 11,778,000 kHz vertical and DVB-S2 8PSK at
// 12,188,000 kHz horizontal, 27,500 ksymbol/s each.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/demods/SatDemodChip.h"
#include "sim/rf/LnbRegulatorChip.h"
#include "sim/rf/SatelliteDish.h"

namespace ocq::sim {

class Board5631Dvbs2 final : public BoardProfile {
public:
    static constexpr const char* kName =
        "5631 with two satellite-library paths (types 76 and 75) on one dish";
    static constexpr uint8_t kBridgeId = 0, kTunerAId = 2, kDemodAId = 3, kTunerBId = 4, kDemodBId = 5,
                             kDecoderId = 6;
    static constexpr uint8_t kDemodAAddress = 0xD0, kDemodBAddress = 0xD2, kLnbAddress = 0x10;
    static constexpr uint8_t kTunerAddress = 0xC0;   // no chip: the tuners sit behind the demodulators
    static constexpr unsigned kBus = 0;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeTuner = 0x40;
    static constexpr uint32_t kTypeDigitalDemod = 0x100;
    static constexpr uint16_t kLibraryAFrontEndType = 76, kLibraryBFrontEndType = 75;
    // Option byte 0 of the tuner records: layout kind 3 (bits 1-2), no
    // layout or two-step flag (bits 0 and 4).
    static constexpr uint8_t kLnbOptions = 0x06;

    // lnbOptions: option byte 0 of both tuner records; the controller
    // model is of the layout kind it names.
    explicit Board5631Dvbs2(uint8_t lnbOptions = kLnbOptions);
    ~Board5631Dvbs2() override;
    Board5631Dvbs2(const Board5631Dvbs2&) = delete;
    Board5631Dvbs2& operator=(const Board5631Dvbs2&) = delete;

    // The tuner records' option bytes: the controller's layout, then its
    // address.
    static std::vector<uint8_t> TunerOptions(uint8_t lnbOptions = kLnbOptions) {
        return {lnbOptions, kLnbAddress};
    }
    static int LnbKind(uint8_t lnbOptions) { return (lnbOptions >> 1) & 0x03; }

    Bridge5631& Bridge() { return bridge_; }
    SatDemodAChip& DemodA() { return demodA_; }
    SatDemodBChip& DemodB() { return demodB_; }
    LnbRegulatorChip& Lnb() { return lnb_; }
    SatelliteDish& Dish() { return dish_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override { return DigitalCarriers(dish_); }

private:
    // The dish and the chips go before the bridge, whose buses only keep
    // their addresses.
    SatelliteDish dish_;
    SatDemodAChip demodA_;
    SatDemodBChip demodB_{0};
    LnbRegulatorChip lnb_;
    Bridge5631 bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
