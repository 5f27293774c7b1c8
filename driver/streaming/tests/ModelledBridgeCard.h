// The streaming card on a modelled bridge: the card's path uses a real bridge
// driver, made by the bridge factory on a board profile's bridge model and
// set up with the settings of the board's EEPROM record; the card's ISR and
// DPC call that bridge's interrupt controller, and the model drives the
// card's interrupt line. With helpers that run a capture pin and collect its
// frames.
#pragma once

#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/frame/os/OsServices.h"
#include "driver/streaming/tests/StreamingCard.h"
#include "sim/board/BoardImageBuilder.h"

#include <functional>
#include <memory>
#include <vector>

namespace ocq::streaming_test {

// Whether a captured line of `bytes` bytes is the colour-bar line with the
// capture counter and line number (sim/source/ColourBarPattern).
::testing::AssertionResult IsColourBarLine(const uint8_t* row, size_t bytes, uint32_t counter, uint32_t line);

class ModelledBridgeCardTest : public StreamingCardTest {
protected:
    using KsPin = platform::ksclient::KsPin;
    using FrameCheck = std::function<void(ULONG index, const KsPin::Completed& done)>;

    void SetUp() override;
    void TearDown() override;
    void AfterRemove() override;

    // From BeforeStart of the board's fixture: makes the bridge driver for
    // the model (identity id; config may be null), applies the payload of
    // the board's settings record of type settingsType (settingsSize bytes)
    // and puts the bridge behind the card's path.
    void AttachBridge(sim::PciFunction& model, const PciIdentity& id, CPciConfigBus* config,
                      const sim::BoardImageBuilder& layout, uint32_t settingsType, size_t settingsSize);

    // Opens the capture filter (the first time), creates its capture pin
    // pinId, runs it and queues 8 frames.
    void RunPin(ULONG pinId, std::unique_ptr<KsPin>* pin);
    // Waits for count frames of a pin run by RunPin, in order, and checks
    // each; queues a frame for every one taken while more are wanted.
    void CollectFrames(KsPin& pin, ULONG pinId, ULONG count, const FrameCheck& check);
    // A check of frames that each hold a whole colour-bar picture of `lines`
    // lines of `stride` bytes (kFrameSize in all), every line with the
    // frame's capture counter and its line number, the counters running on
    // by one from frame to frame.
    static FrameCheck ColourBarFrames(ULONG lines, ULONG stride);
    // Takes a completed frame when there is one and queues a new frame in
    // its place (a pin that keeps running).
    bool TakeFrame(KsPin& pin, ULONG pinId, KsPin::Completed* done);

    std::unique_ptr<bridge_test::MappedBar0> bar0_;
    // OS services on a platform DMA adapter of their own: real threads,
    // events and DMA buffers in the address space the model reaches.
    PDMA_ADAPTER adapter_ = nullptr;
    COsServices* os_ = nullptr;
    CBridgeDevice* bridge_ = nullptr;
    CInterruptController* controller_ = nullptr;
    sim::PciFunction* model_ = nullptr;
    // The application and its capture filter, closed before the card goes.
    std::unique_ptr<platform::ksclient::Application> app_;
    std::unique_ptr<platform::ksclient::KsFilter> filter_;
};

} // namespace ocq::streaming_test
