/*
 * Assembles the bridge: the constructor maps the register blocks into BAR0 and connects them with
 * callbacks. A driver access reaches a block through that map, and the block's events come back
 * through interrupts_, whose output drives the PCI function's interrupt. CapturePort fixes where a
 * capture port's DMA engine sits and which vector it raises, and InputSelected together with the
 * clock tree decides whether that engine sees its input. The destructor detaches callbacks between
 * blocks before the members go away.
 */
#include "sim/bridge/5631/Bridge5631.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ocq::sim {

namespace {
// The request-select registers of the clock and power block: one byte per
// transfer request line.
constexpr uint32_t kRequestSelectLow = 0x20C;
constexpr uint32_t kRequestSelectHigh = 0x210;
// Infrared clock control: bit 0 selects the raw (learning) receiver.
constexpr uint32_t kInfraredClock = 0x208;
// The second reset strobe's bits that hold the decoder block's sound decoder.
constexpr uint32_t kAudioResetBits = 0xE0;
} // namespace

PciIds Bridge5631::DefaultIds() {
    PciIds ids;
    ids.vendorId = kVendorId;
    ids.deviceId = kDeviceId;
    ids.revision = 1;
    ids.classCode = 0x048000; // multimedia, other
    ids.subsystemVendorId = kVendorId;
    ids.subsystemId = 0x0001;
    // Pin 1 is INTA in PCI configuration space.
    ids.interruptPin = 1;
    return ids;
}

// Returns false for a port without an engine and then leaves the three outputs unset, so callers
// must check the result first.
bool Bridge5631::CapturePort(unsigned port, uint32_t* base, unsigned* vector, DmaChannelBlock5631::Content* content) {
    using Content = DmaChannelBlock5631::Content;
    if (port >= kPortCount || port == 1 || port == 3) return false;
    // Blocks are packed without gaps for the missing ports 1 and 3, while vectors keep the port
    // number: port 4 gets block 2, at kFirstBase + 0x2000, but vector 37 + 4 = 41.
    const unsigned block = port == 0 ? 0 : port == 2 ? 1 : port - 2;
    *base = DmaChannelBlock5631::kFirstBase + 0x1000 * block;
    *vector = 37 + (port == 0 ? 0 : port == 2 ? 2 : port);
    *content = port <= 2 ? Content::Video : port <= 5 ? Content::Vbi : port <= 7 ? Content::Audio : Content::Ts;
    return true;
}

DmaChannelBlock5631& Bridge5631::DmaChannel(unsigned port) {
    // Ports 1 and 3 are inside the range but have no engine, so they throw like a port number that
    // is too large.
    if (port >= kPortCount || !dmaChannels_[port]) throw std::out_of_range("no capture port " + std::to_string(port));
    return *dmaChannels_[port];
}

// The select registers of the DMA control block connect a capture port's
// input: 5 selects the video and raw-sample inputs of ports 0, 2, 4 and 5
// (ports 2 and 5 share 0x084), 1 the audio and stream inputs of ports 6 to
// 12; port 12 also needs 0x0B0 at 1. Any other value (0 after the port was
// built, 1 after a clock-tree reset on a video port) leaves it unconnected.
bool Bridge5631::InputSelected(unsigned port) const {
    static constexpr uint32_t kSelect[kPortCount] = {0x080, 0, 0x084, 0,     0x090, 0x084, 0x088,
                                                     0x08C, 0x094, 0x098, 0x09C, 0x0A0, 0x0A4};
    // A zero entry marks a port without a select register, which works because no port uses offset
    // 0.
    if (port >= kPortCount || !kSelect[port]) return false;
    const uint32_t wanted = port <= 5 ? 5 : 1;
    if (dmaControl_.Value(kSelect[port]) != wanted) return false;
    return port != 12 || dmaControl_.Value(kSecondStreamSelect) == 1;
}

// The callbacks set up here capture this, so the bridge must stay at the same address for its
// whole life.
Bridge5631::Bridge5631(const PciIds& ids)
    : function_(ids),
      bar0_(kBar0Size),
      bar1_(kBar1Size),
      systemControl_("system-control-5631", 0xA1000100),
      eeprom_(kEepromSize),
      indirect_([this] { return (systemControl_.Control() & 1u) != 0; }),
      spiChip_("spi-chip") {
    bar0_.Map(kSystemControlBase, systemControl_);
    bar0_.Map(IndirectBlock5631::kBase, indirect_);
    bar0_.Map(GpioBlock5631::kBase, gpio_);
    bar0_.Map(SpiBlock5631::kBase, spi_);
    bar0_.Map(ClockPowerBlock5631::kBase, clockPower_);
    bar0_.Map(GlobalControlBlock5631::kBase, globalControl_);
    for (unsigned page = 0; page < Sram5631::kPages; ++page) {
        bar0_.Map(Sram5631::kBase + page * RegisterBlock::kSize, sram_.Page(page));
    }
    bar0_.Map(TransferUnitBlock5631::kBase, transferUnit_);
    TransferUnitBlock5631::Port port;
    // The transfer unit goes through BAR0's map like the driver, so its accesses have the same
    // side effects in the target block.
    port.read = [this](uint32_t address) { return bar0_.Read(address, AccessWidth::Dword); };
    port.write = [this](uint32_t address, uint32_t value) { bar0_.Write(address, AccessWidth::Dword, value); };
    port.requestSelect = [this](unsigned line) {
        const uint32_t word = clockPower_.Reg(line < 4 ? kRequestSelectLow : kRequestSelectHigh).Value();
        return static_cast<uint8_t>(word >> (8 * (line % 4)));
    };
    port.raise = [this] { interrupts_.Raise(TransferUnitBlock5631::kVector); };
    transferUnit_.SetPort(std::move(port));
    bar0_.Map(InfraredBlock5631::kBase, infrared_);
    bar0_.Map(WakeDetectorBlock5631::kBase, wakeDetector_);
    bar0_.Map(DecoderBlock5631::kBase, decoderBlock_);
    InfraredBlock5631::Wiring wiring;
    wiring.request = [this](uint8_t peripheral, bool asserted) { transferUnit_.SetRequest(peripheral, asserted); };
    // Reads the register at each call, so a driver's switch between receivers needs no
    // notification.
    wiring.rawReceiver = [this] { return (clockPower_.Reg(kInfraredClock).Value() & 1u) != 0; };
    infrared_.SetWiring(std::move(wiring));
    spi_.Attach(&spiChip_);
    bar0_.Map(InterruptBlock5631::kBase, interrupts_);
    for (unsigned bus = 0; bus < kI2cBusCount; ++bus) {
        i2cMasters_[bus] = std::make_unique<I2cMasterBlock>("i2c-" + std::to_string(bus), i2cBuses_[bus]);
        bar0_.Map(kI2cBase[bus], *i2cMasters_[bus]);
    }
    i2cBuses_[kEepromBus].Attach(kEepromAddress, eeprom_);
    bar0_.Map(AnalogBlock5631::kBase, analog_);
    bar0_.Map(PcieCoreBlock5631::kBase, pcieCore_);
    bar0_.Map(FrontEndBlock5631::kBase, frontEnd_);
    bar0_.Map(VideoFilterBlock5631::kBase, videoFilter_);
    bar0_.Map(VideoCoreBlock5631::kBase, videoCore_);
    bar0_.Map(AudioBlock5631::kBase, audio_);
    trvx_.MapInto(bar0_);
    trvx_.SetInputRouter(&inputRouter_);
    // A change at the decoder inputs and a change in the front end both make the video core update
    // itself.
    decoderInputs_.SetListener([this] { videoCore_.Update(); });
    frontEnd_.SetOnChange([this] { videoCore_.Update(); });
    videoCore_.SetRaise([this](unsigned source) { interrupts_.Raise(source); });
    audio_.SetRaise([this](unsigned source) { interrupts_.Raise(source); });
    // The on-chip IF demodulator's FM output feeds the sound decoder.
    audio_.SetFmInput([this]() -> std::optional<FmCarrier> {
        // The sound decoder asks when one of its FM registers is read, so the answer reflects the
        // reception at that moment.
        const std::optional<Reception> fm = analog_.FmReception();
        if (!fm) return std::nullopt;
        return FmCarrier{fm->offsetHz, fm->snrDb};
    });
    clockPower_.SetStrobeObserver([this](unsigned strobe, uint32_t held) {
        // Strobes count from 0, so 1 is the second. Any one of the three bits holds the decoder:
        // 0x20 holds it, 0x1F releases it.
        if (strobe == 1) audio_.SetHeldInReset((held & kAudioResetBits) != 0);
    });
    bar0_.Map(PortCommonBlock5631::kBase, portCommon_);
    bar0_.Map(DmaControlBlock5631::kBase, dmaControl_);
    bar0_.Map(TsOutputBlock5631::kBase, tsOutput_);
    tsOutput_.SetOutput([this] { interrupts_.Raise(TsOutputBlock5631::kVector); });
    tsOutput_.SetClocked([this] { return clockTree_.PortClocked(ClockTree5631::kOutputPort); });
    for (unsigned port = 0; port < kPortCount; ++port) {
        uint32_t base;
        unsigned vector;
        DmaChannelBlock5631::Content content;
        // A skipped port keeps its empty pointer, which DmaChannel checks for.
        if (!CapturePort(port, &base, &vector, &content)) continue;
        // Video and VBI ports follow the decoder's fields (59.94 a second).
        const bool fields = content == DmaChannelBlock5631::Content::Video ||
                            content == DmaChannelBlock5631::Content::Vbi;
        // A field lasts 1001 / 60000 s, which is 16,683,333 ns; audio engines use 10 ms and stream
        // engines 2 ms.
        const uint64_t periodNs = fields ? 16'683'333
                                  : content == DmaChannelBlock5631::Content::Audio ? 10'000'000
                                                                                   : 2'000'000;
        dmaChannels_[port] =
            std::make_unique<DmaChannelBlock5631>("dma-port-" + std::to_string(port), content, portCommon_, periodNs);
        // The vector is captured by value because it is local to this loop pass, while the
        // callback lives on in the engine.
        dmaChannels_[port]->SetOutput([this, vector] { interrupts_.Raise(vector); });
        // The engine sees its input only while the port selects it and the
        // engine's clock runs.
        dmaChannels_[port]->SetInputSelected(
            [this, port] { return InputSelected(port) && clockTree_.PortClocked(port); });
        bar0_.Map(base, *dmaChannels_[port]);
    }

    systemControl_.SetOutput([this](bool asserted) {
        // Only assertion is passed on as an event; dropping the line raises nothing. The interrupt
        // block's own output below forwards both levels.
        if (asserted) {
            interrupts_.Raise(kSystemControlVector);
        }
    });
    interrupts_.SetOutput([this](bool asserted) { function_.Interrupt().SetAsserted(asserted); });

    // The BARs are handed to the PCI function last, once the blocks are mapped and wired.
    function_.AddMemoryBar(0, kBar0Size, bar0_);
    function_.AddMemoryBar(1, kBar1Size, bar1_);
}

// This body runs before any member is destroyed. The callbacks cleared here reach into sibling
// blocks, and a delayed job in one block could otherwise call another that is already gone. The
// sound decoder accepts the empty ones: it raises nothing and reports no FM carrier.
Bridge5631::~Bridge5631() {
    tsOutput_.SetClocked({});
    infrared_.SetWiring({});
    transferUnit_.SetPort({});
    clockPower_.SetStrobeObserver({});
    decoderInputs_.SetListener({});
    frontEnd_.SetOnChange({});
    videoCore_.SetRaise({});
    audio_.SetRaise({});
    audio_.SetFmInput({});
}

} // namespace ocq::sim
