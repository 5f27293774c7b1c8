// Board profile of a 550x HDMI capture card: the 550x bridge model (device
// 0x5500) with its board EEPROM, and one capture path whose HDMI receiver
// sits at 0x98 on I2C bus 0, with an HDMI source plugged into it. The
// receiver's picture goes to video input block 1 (port 3), its audio to audio
// input 1 (port 11); both take field rate, picture size and sample rate from
// what the receiver passes on.
//
// The EEPROM image (built with the board-image builder):
//   id 0  the bridge's settings record (type 0x10000, as on the 550x card);
//   id 2  path 0, the HDMI receiver and its event source (types 0x80000 and
//         0x10) on I2C bus 0 at 0x98, its kind (the record's sub-type, which
//         is also the settings' model word) naming the receiver model;
//         receiver payload byte 0 = 3: the path carries HDMI video and HDMI
//         audio; event-source header byte 2: the GPIO vector of the
//         receiver's interrupt line (33 + kInterruptPin), payload: the
//         dispatcher's mode (0: the line pulls its pin low).
// One card class, one profile per receiver model:
//   "550x-hdmi-m1"  model 1, the RQH7790 (four ports, the source on port A;
//                   its hot-plug lines on the output expander at 0x82, its
//                   interrupt line on the GPIO pin); kind 1, since the
//                   record's sub-type is both kind and model word;
//   "550x-hdmi"     model 3, the RQH7611 (eight register maps, the EDID
//                   memory the source reads at hot-plug);
//   "550x-hdmi-m2"  model 2 (one register map, EDID in ROM with 1080i60
//                   preferred, an interrupt pin pulsed once per field);
//   "550x-hdmi-m4"  model 4 (no register access; the source, fixed at
//                   1280 x 720p60, is wired straight to the inputs).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/hdmi/HdmiModel2Chip.h"
#include "sim/hdmi/HdmiSource.h"
#include "sim/hdmi/Rqh7611Chip.h"
#include "sim/hdmi/Rqh7790Chip.h"

namespace ocq::sim {

class Board550xHdmi final : public BoardProfile {
public:
    // The receiver model, as the board record names it.
    enum class Receiver : uint16_t { Rqh7790 = 1, Model2 = 2, Rqh7611 = 3, Model4 = 4 };

    static constexpr const char* kRqh7790Name =
        "550x HDMI capture (receiver model 1, RQH7790, with an HDMI source on port A)";
    static constexpr const char* kRqh7611Name =
        "550x HDMI capture (receiver model 3, RQH7611, with an HDMI source)";
    static constexpr const char* kModel2Name = "550x HDMI capture (receiver model 2, with an HDMI source)";
    static constexpr const char* kModel4Name = "550x HDMI capture (receiver model 4, fixed 1280 x 720p60)";
    static constexpr unsigned kReceiverBus = 0;
    static constexpr uint8_t kReceiverAddress = 0x98;
    static constexpr uint8_t kExpanderAddress = 0x82;
    static constexpr unsigned kInterruptPin = 10;
    static constexpr uint8_t kInterruptVector = 33 + kInterruptPin;
    static constexpr uint8_t kInterruptMode = 0;
    static constexpr uint32_t kTypeEventSource = 0x10;
    static constexpr uint8_t kBridgeId = 0, kReceiverId = 2;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeHdmiReceiver = 0x80000;
    static constexpr uint8_t kHdmiVideoAndAudio = 0x03;
    static constexpr unsigned kVideoInput = 1; // port 3
    static constexpr unsigned kAudioInput = 1; // port 11

    explicit Board550xHdmi(Receiver receiver, const PciIds& ids = Bridge550x::DefaultIds());
    ~Board550xHdmi() override;
    Board550xHdmi(const Board550xHdmi&) = delete;
    Board550xHdmi& operator=(const Board550xHdmi&) = delete;

    Receiver Model() const { return receiver_; }
    Bridge550x& Bridge() { return bridge_; }
    HdmiSource& Source() { return source_; }
    // The receiver chip of models 1, 3 and 2 (null on the other models).
    Rqh7790Chip* Rqh7790() { return rqh7790_.get(); }
    HotPlugExpander* Expander() { return expander_.get(); }
    Rqh7611Chip* Rqh7611() { return rqh7611_.get(); }
    HdmiModel2Chip* Model2() { return model2_.get(); }

    // BoardProfile
    const char* Description() const override;
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }
    std::vector<BoardChip> Chips() override;

private:
    const Receiver receiver_;
    // The source outlives the receiver it is plugged into, and both outlive
    // the bridge whose bus and inputs refer to them.
    HdmiSource source_;
    std::unique_ptr<Rqh7790Chip> rqh7790_;
    std::unique_ptr<HotPlugExpander> expander_;
    std::unique_ptr<Rqh7611Chip> rqh7611_;
    std::unique_ptr<HdmiModel2Chip> model2_;
    Bridge550x bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
