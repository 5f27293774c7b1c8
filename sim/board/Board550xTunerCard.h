// What the 550x profiles with tuner front ends and no decoder share: the RF
// scene their chips look at, the 550x bridge model (device 0x5500) with its
// board EEPROM (I2C bus 1, 0xA0), and the board image, which starts with the
// bridge's settings record (id 0, type 0x10000) as on the 550x card. The
// profile adds its chips, attaches them to the tuner bus (bus 0), adds their
// records and then writes the image into the EEPROM. The digital
// demodulator of path n delivers its transport stream into the bridge's
// transport-stream input n (port 6 + n); its record's settings block names
// that port (header byte 1), which the digital capture pin opens.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Board550xTunerCard : public BoardProfile {
public:
    static constexpr unsigned kTunerBus = 0;
    static constexpr uint8_t kBridgeId = 0;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeTuner = 0x40;
    static constexpr uint32_t kTypeAnalogDemod = 0x80;
    static constexpr uint32_t kTypeDigitalDemod = 0x100;

    // The transport-stream input (and its port) wired to path n's digital
    // demodulator.
    static constexpr unsigned TsInput(uint8_t path) { return path; }
    static constexpr uint8_t TsPort(uint8_t path) {
        return static_cast<uint8_t>(TsInputBlock550x::kFirstPort + TsInput(path));
    }

    Board550xTunerCard(const Board550xTunerCard&) = delete;
    Board550xTunerCard& operator=(const Board550xTunerCard&) = delete;

    Bridge550x& Bridge() { return bridge_; }
    I2cBus& TunerBus() { return bridge_.I2c(kTunerBus); }
    RfScene& Scene() { return scene_; }

    // BoardProfile
    std::vector<BoardCarrier> Carriers() override { return DigitalCarriers(scene_); }
    PciFunction& Function() override { return bridge_.Function(); }
    const BoardImageBuilder& Layout() const override { return layout_; }

protected:
    Board550xTunerCard();
    // Unhooks the demodulators' streams: the profile's chips go before the
    // bridge.
    ~Board550xTunerCard() override;

    // A tuner record (type 0x40) of a front-end type on the tuner bus; its
    // option bytes, when given, become its tuner block.
    BoardComponent& AddTuner(uint8_t id, uint16_t frontEndType, uint8_t path, uint8_t address,
                             std::vector<uint8_t> options = {});
    // A demodulator record (type 0x80 or 0x100) on the tuner bus; a digital
    // one names its path's transport-stream port (TsPort).
    BoardComponent& AddDemod(uint8_t id, uint32_t type, uint8_t path, uint8_t address);
    // The image the records are added to.
    BoardImageBuilder& Image() { return layout_; }
    // Writes the image into the bridge's EEPROM once every record stands.
    void LoadImage() { bridge_.Eeprom().Load(layout_.Image()); }
    // Wires a path's digital demodulator output into the bridge's
    // transport-stream input of the same number (port 6 + path).
    void WireDemodStream(uint8_t path, StreamFeed& output) { bridge_.TsInput(path).SetFeed(&output); }

    // What a chip's transaction log counts, dropped entries included.
    template <typename Log>
    static uint64_t TransferCount(const Log& log) {
        return log.Size() + log.Dropped();
    }

private:
    // The scene is built first, for the chips of the profile that look at
    // it. The profile's chips go before the bridge: its buses only keep their
    // addresses and never call them while going away.
    RfScene scene_;
    Bridge550x bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
