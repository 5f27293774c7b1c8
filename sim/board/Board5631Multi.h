// Board profile "5631-multi": a 5631 card whose path 0 is a multi-standard
// front end (type 72): one RQT6021 tuner (revision A) for every standard,
// the bridge's on-chip analog IF demodulator and one digital demodulator
// per standard. The board image (built with the board-image builder):
//   id 0  the bridge's settings record with the 5631 clock settings block;
//   id 2  the variant-2 decoder chip with its video and audio decoders,
//         event source and crossbar (as on the default 5631 card);
//   id 3  the tuner of path 0 (type 0x40, front-end type 72) on I2C bus 1
//         at 0xC0; option byte 0 = 0 (no tuner configuration bits);
//   id 4  the analog demodulator (type 0x80, register bus): standards
//         analog TV and FM, kind 4 (the on-chip IF demodulator);
//   id 5  8VSB/QAM demodulator A for ATSC (type code 2) on I2C bus 1 at
//         0x1C, its second register file at 0x1E;
//   id 6  the bridge's TRVX channel decoder for DVB-T (type code 3) on the
//         register bus (bus configuration byte 0x01).
// Demodulator A, the channel decoder and the on-chip IF demodulator look at
// one RF scene through the tuner. The same card with an RQT6022 in the
// tuner's place is front-end type 79 (Board5631Multi(true), no profile of its
// own): 8-VSB at 521,000,000 Hz, DVB-T at
// 474,000,000 Hz (8 MHz, 64QAM, 2/3, guard 1/4, 8K) and NTSC-M at
// 67,250,000 Hz, all at 60 dBuV.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/demods/VsbDemodAChip.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/Rqt6021TunerChip.h"
#include "sim/rf/Rqt6022TunerChip.h"

namespace ocq::sim {

class Board5631Multi final : public BoardProfile {
public:
    static constexpr const char* kName =
        "5631 with a multi-standard RQT6021 front end (type 72: analog TV, FM, ATSC, DVB-T)";
    static constexpr uint8_t kBridgeId = 0, kDecoderId = 2, kTunerId = 3, kAnalogDemodId = 4,
                             kAtscDemodId = 5, kDvbtDemodId = 6;
    static constexpr uint8_t kTunerAddress = 0xC0, kVsbDemodAddress = 0x1C, kTrvxAddress = 0x01;
    static constexpr unsigned kTunerBus = 1, kRegisterBus = 5;
    static constexpr uint16_t kFrontEndType = 72;
    static constexpr uint16_t kRqt6022FrontEndType = 79;
    static constexpr uint32_t kAtscHz = 521000000;
    // A digital cable carrier for the cable tuner.
    static constexpr uint32_t kQamHz = 579000000;
    static constexpr uint32_t kDvbtHz = 474000000;
    static constexpr uint32_t kNtscHz = 67250000;
    static constexpr int kLevelDbuV = 60;
    // The standards of the records, as the front end reads them.
    static constexpr uint32_t kAnalogStandards = 0x30;
    static constexpr uint32_t kAnalogKind = 4;
    static constexpr uint32_t kAtscStandards = 0x41, kAtscTypeCode = 2;
    static constexpr uint32_t kDvbtStandards = 0x2, kDvbtTypeCode = 3;
    // The bridge's transport-stream ports of the two digital demodulators
    // (settings-block header byte 1, which the front end answers per
    // standard): the TRVX decoder on port 8, demodulator A on port 9. The
    // front end tunes DVB-T only while every transport-stream input its
    // clock block assigns runs: the DVB-T capture pin holds input 8.
    static constexpr uint8_t kDvbtTsPort = 8, kAtscTsPort = 9;

    // rqt6022: the RQT6022 as the tuner (front-end type 79).
    explicit Board5631Multi(bool rqt6022 = false);
    Board5631Multi(const Board5631Multi&) = delete;
    Board5631Multi& operator=(const Board5631Multi&) = delete;

    // The payload of a digital demodulator's kind-3 block: standards and
    // type code (big-endian), then the option bytes.
    static std::vector<uint8_t> DemodBlock(uint32_t standards, uint32_t typeCode,
                                           std::vector<uint8_t> options = {});
    // The payload of the analog demodulator's kind-2 block.
    static std::vector<uint8_t> AnalogBlock(uint32_t standards, uint32_t kind);

    Bridge5631& Bridge() { return bridge_; }
    Rqt6021TunerChip& Tuner() { return tuner_; }
    Rqt6022TunerChip& Rqt6022Tuner() { return tuner6022_; }
    VsbDemodAChip& VsbDemod() { return vsbDemod_; }
    // The RF scene every receiver of the card looks at.
    RfScene& Scene() { return scene_; }

    // BoardProfile
    const char* Description() const override { return kName; }
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override { return DigitalCarriers(scene_); }

private:
    RfScene scene_;
    bool rqt6022_;
    Rqt6021TunerChip tuner_;
    Rqt6022TunerChip tuner6022_;
    VsbDemodAChip vsbDemod_;
    Bridge5631 bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
