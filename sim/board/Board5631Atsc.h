// Board profile "5631-atsc": a 5631 card whose path 0 is an ATSC-only RQT6021
// front end with the bridge's input router (front-end type 70). The 5631
// bridge model with its board EEPROM loaded with an image built with the
// board-image builder (directory entries 0 and 1 are the bridge and the
// EEPROM node):
//   id 0  the bridge's settings record (type 0x10000) with the 5631 card's
//         clock settings block;
//   id 2  the tuner of path 0 (type 0x40, front-end type 70) on I2C bus 1 at
//         0xC0; option byte 0 = 0x01: ATSC only, so the front end needs no
//         decoder and no analog IF demodulator;
//   id 3  its 8VSB/QAM demodulator A (type 0x100) on I2C bus 1 at 0x1C (its
//         second register file at 0x1E), its stream on transport-stream
//         port 8 through the input router's stream channel (1, source
//         0x100), so it arrives only while the driver routes it;
//   id 4  the bridge's decoder block (Board5631::AddDecoderBlock), whose
//         input routes the clock manager calls; the strap word says the
//         card has no analog section, so no analog filters are offered.
// The tuner is an RQT6021 of the earlier revision (id 0x83), reached
// directly on the bus (no gate); demodulator A looks at the RF scene through
// it. The scene carries 8-VSB at 521,000,000 Hz at 60 dBuV.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/demods/VsbDemodAChip.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/Rqt6021TunerChip.h"

namespace ocq::sim {

class Board5631Atsc final : public BoardProfile {
public:
    static constexpr const char* kName =
        "5631 with an ATSC-only RQT6021 front end (type 70, earlier tuner revision)";
    static constexpr uint8_t kBridgeId = 0, kTunerId = 2, kVsbDemodId = 3, kDecoderId = 4;
    static constexpr uint8_t kTunerAddress = 0xC0, kVsbDemodAddress = 0x1C;
    static constexpr unsigned kTunerBus = 1;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeTuner = 0x40;
    static constexpr uint32_t kTypeDigitalDemod = 0x100;
    static constexpr uint16_t kFrontEndType = 70;
    // The input router channel and source the demodulator's stream is
    // wired to.
    static constexpr unsigned kStreamChannel = 1;
    static constexpr uint32_t kStreamSource = 0x100;
    static constexpr uint32_t kAtscHz = 521000000;
    static constexpr int kLevelDbuV = 60;

    Board5631Atsc();
    Board5631Atsc(const Board5631Atsc&) = delete;
    Board5631Atsc& operator=(const Board5631Atsc&) = delete;

    // The tuner record's option bytes: ATSC only.
    static std::vector<uint8_t> TunerOptions() { return {0x01}; }

    Bridge5631& Bridge() { return bridge_; }
    Rqt6021TunerChip& Tuner() { return tuner_; }
    VsbDemodAChip& VsbDemod() { return vsbDemod_; }
    // What arrives at the bridge's transport-stream port 8: the
    // demodulator's stream while the input router passes it.
    StreamFeed& StreamAtPort8() { return routedStream_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override { return DigitalCarriers(scene_); }

private:
    // The scene and the chips go before the bridge, whose buses only keep
    // their addresses.
    RfScene scene_;
    Rqt6021TunerChip tuner_;
    VsbDemodAChip vsbDemod_;
    Bridge5631 bridge_;
    RoutedStreamFeed routedStream_{bridge_.InputRouter(), kStreamChannel, kStreamSource, vsbDemod_.TsOutput()};
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
