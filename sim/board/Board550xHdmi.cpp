/*
 * Assembles a capture card around one of four HDMI receiver models, chosen at construction.
 * Picture and sound run from the source through the receiver chip to the bridge's inputs, or
 * straight from the source for model 4. Interrupts run from the chip to a GPIO pin through
 * callbacks. The EEPROM record has the same form for each model and differs only in its sub-type.
 * The destructor cuts the callbacks and input signals first.
 */
#include "sim/board/Board550xHdmi.h"

#include "sim/board/Board550x.h"

namespace ocq::sim {

Board550xHdmi::Board550xHdmi(Receiver receiver, const PciIds& ids) : receiver_(receiver), bridge_(ids) {
    I2cBus& bus = bridge_.I2c(kReceiverBus);
    // The source is the default signal for both inputs. Model 4 keeps it, and the other cases
    // replace it with their receiver chip.
    const VideoSignal* video = &source_;
    const AudioSignal* audio = &source_;
    GpioPins& pins = bridge_.Gpio().Pins();
    switch (receiver) {
    case Receiver::Rqh7790:
        rqh7790_ = std::make_unique<Rqh7790Chip>(bus, kReceiverAddress);
        expander_ = std::make_unique<HotPlugExpander>();
        bus.Attach(kExpanderAddress, *expander_);
        // A level change on an expander line becomes hot-plug on the receiver port of the same
        // number; lines beyond the last port are ignored.
        expander_->SetListener([this](unsigned port, bool high) {
            if (port < Rqh7790Chip::kPorts) rqh7790_->SetHotPlug(port, high);
        });
        // The interrupt line pulls its pin low (the pin is pulled high).
        rqh7790_->SetInterruptOutput([&pins](bool asserted) { pins.SetBoardLevel(kInterruptPin, !asserted); });
        source_.Plug(rqh7790_->Port(0));
        video = rqh7790_.get();
        audio = rqh7790_.get();
        break;
    case Receiver::Rqh7611:
        rqh7611_ = std::make_unique<Rqh7611Chip>(bus);
        source_.Plug(*rqh7611_);
        video = rqh7611_.get();
        audio = rqh7611_.get();
        break;
    case Receiver::Model2:
        model2_ = std::make_unique<HdmiModel2Chip>();
        bus.Attach(kReceiverAddress, *model2_);
        // One low pulse per field on the pin.
        model2_->SetInterruptPin([this] { bridge_.Gpio().PulseInput(kInterruptPin, false); });
        // The source reads the chip's ROM EDID on being plugged in, so it has a format from here
        // on.
        source_.Plug(*model2_);
        video = model2_.get();
        audio = model2_.get();
        break;
    case Receiver::Model4:
        // Nothing to program: the source sends its one format at once.
        source_.SetFormat(HdmiVideoMode::k720p60);
        // No receiver chip exists to raise hot-plug for this model, so the card raises it itself.
        source_.SetHotPlug(true);
        break;
    }
    bridge_.Video(kVideoInput).SetSignal(video);
    bridge_.AudioInput(kAudioInput).SetSignal(audio);

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board550x::BridgeSettings());
    // Three bytes are the least that hold the vector at index 2, here 33 + 10 = 43.
    std::vector<uint8_t> eventHeader(3, 0);
    eventHeader[2] = kInterruptVector;
    // One record carries both types, 0x80000 | 0x10 = 0x80010, with one block for each.
    layout_
        .Add(kReceiverId, kBridgeId, kReceiverBus, kTypeHdmiReceiver | kTypeEventSource,
             static_cast<uint16_t>(receiver), 0, {kReceiverAddress})
        .WithBlock(kTypeHdmiReceiver, {kHdmiVideoAndAudio})
        .WithBlock(kTypeEventSource, {kInterruptMode}, eventHeader);
    bridge_.Eeprom().Load(layout_.Image());
}

// The bridge is declared after the chips and so is destroyed before them. Callbacks that reach its
// GPIO are dropped here, while it still exists. The null checks are needed because each model
// creates only its own chips.
Board550xHdmi::~Board550xHdmi() {
    if (rqh7790_) rqh7790_->SetInterruptOutput({});
    if (expander_) expander_->SetListener({});
    if (model2_) model2_->SetInterruptPin({});
    bridge_.Video(kVideoInput).SetSignal(nullptr);
    bridge_.AudioInput(kAudioInput).SetSignal(nullptr);
}

const char* Board550xHdmi::Description() const {
    switch (receiver_) {
    case Receiver::Rqh7790: return kRqh7790Name;
    case Receiver::Rqh7611: return kRqh7611Name;
    case Receiver::Model2: return kModel2Name;
    case Receiver::Model4: return kModel4Name;
    }
    // Reached only if the value is none of the four enumerators, since each case above returns.
    return kRqh7611Name;
}

std::vector<BoardChip> Board550xHdmi::Chips() {
    if (rqh7790_)
        return {{kReceiverBus, kReceiverAddress, "RQH7790 HDMI receiver (HDMI source on port A)",
                 rqh7790_->Transfers()},
                {kReceiverBus, kExpanderAddress, "hot-plug output expander",
                 expander_->Transfers().Size() + expander_->Transfers().Dropped()}};
    if (rqh7611_)
        return {{kReceiverBus, kReceiverAddress, "RQH7611 HDMI receiver, IO map (HDMI source)",
                 rqh7611_->Transfers()}};
    if (model2_)
        return {{kReceiverBus, kReceiverAddress, "HDMI receiver model 2 (HDMI source)",
                 model2_->Transfers().Size() + model2_->Transfers().Dropped()}};
    // Model 4 ends up here, having no chip on the bus to list.
    return {};
}

} // namespace ocq::sim
