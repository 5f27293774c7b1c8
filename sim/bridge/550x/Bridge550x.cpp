/*
 * Builds the whole card model in one constructor: register blocks are placed at their offsets in
 * bar0_, then tied together by references and callbacks. A register access goes from the function
 * through bar0_ to a block. A completed buffer goes the other way, from a port's DMA through the
 * raise callback to interrupts_, whose output sets the function's interrupt line. The ports share
 * one block of buffer addresses and one of page tables.
 */
#include "sim/bridge/550x/Bridge550x.h"

#include "sim/bridge/550x/PciConfig550x.h"

#include <string>

namespace ocq::sim {

PciIds Bridge550x::DefaultIds(uint16_t deviceId, uint8_t revision) {
    PciIds ids;
    ids.vendorId = kVendorId;
    ids.deviceId = deviceId;
    ids.revision = revision;
    ids.classCode = 0x048000; // multimedia, other
    ids.subsystemVendorId = kVendorId;
    ids.subsystemId = 0x0001;
    ids.interruptPin = 1;
    return ids;
}

// The declaration order in the class matters: spi_ takes gpio_.Pins(), so gpio_ must come first,
// and the engines and inputs, declared last, are destroyed before the blocks they refer to.
Bridge550x::Bridge550x(const PciIds& ids, bool lateRevision)
    : function_(ids),
      bar0_(kBar0Size),
      bar1_(kBar1Size),
      systemControl_("system-control-550x", 0xA0140100),
      eeprom_(kEepromSize),
      spiChip_("spi-chip"),
      spi_(gpio_.Pins()),
      global_(lateRevision) {
    bar0_.Map(kSystemControlBase, systemControl_);
    bar0_.Map(GpioBlock550x::kBase, gpio_);
    bar0_.Map(SpiBlock550x::kBase, spi_);
    bar0_.Map(ClockGenBlock550x::kBase, clockGen_);
    spi_.Attach(spiChip_, kSpiChipSelectPin, false);
    bar0_.Map(HostPortBlock550x::kBase, hostPort_);
    for (unsigned page = 0; page < HostPortWindowBlock550x::kPages; ++page) {
        hostWindows_[page] = std::make_unique<HostPortWindowBlock550x>(page, hostChip_, hostPort_, gpio_, clockGen_);
        bar0_.Map(HostPortWindowBlock550x::kSmallBase + RegisterBlock::kSize * page, *hostWindows_[page]);
    }
    bar0_.Map(InterruptBlock550x::kBase, interrupts_);
    for (unsigned bus = 0; bus < kI2cBusCount; ++bus) {
        i2cMasters_[bus] = std::make_unique<I2cMasterBlock>("i2c-" + std::to_string(bus), i2cBuses_[bus]);
        // The bases are not in bus order (bus 0 is at 0xC000, bus 1 at 0xB000), so the table gives
        // the address, not a stride.
        bar0_.Map(kI2cBase[bus], *i2cMasters_[bus]);
    }
    i2cBuses_[kEepromBus].Attach(kEepromAddress, eeprom_);
    bar0_.Map(GlobalBlock550x::kBase, global_);
    bar0_.Map(BufferAddressBlock550x::kBase, bufferAddresses_);
    bar0_.Map(PageTableBlock550x::kBase, pageTables_);
    for (unsigned i = 0; i < VideoInputBlock550x::kBlocks; ++i) {
        videoInputs_[i] = std::make_unique<VideoInputBlock550x>(i);
        bar0_.Map(VideoInputBlock550x::kFirstBase + 0x1000 * i, *videoInputs_[i]);
    }
    auto raise = [this](unsigned vector) { interrupts_.Raise(vector); };
    for (unsigned i = 0; i < VideoInputBlock550x::kBlocks; ++i) {
        // The engines get no mapping of their own: they hold a reference to their input block,
        // which must therefore exist already.
        videoEngines_[i] =
            std::make_unique<VideoEngine550x>(*videoInputs_[i], i, raise, bufferAddresses_, pageTables_);
        vbiEngines_[i] = std::make_unique<VbiEngine550x>(*videoInputs_[i], i, raise, bufferAddresses_, pageTables_);
    }
    for (unsigned i = 0; i < TsInputBlock550x::kBlocks; ++i) {
        tsInputs_[i] = std::make_unique<TsInputBlock550x>(i, raise, bufferAddresses_, pageTables_);
        bar0_.Map(TsInputBlock550x::kFirstBase + 0x1000 * i, *tsInputs_[i]);
        // The mask is fetched through the callback when the input asks, so a later write to the
        // global register still counts.
        tsInputs_[i]->SetInputMask([this] { return global_.Value(GlobalBlock550x::kInputMask); });
    }
    for (unsigned i = 0; i < AudioInputBlock550x::kBlocks; ++i) {
        audioInputs_[i] = std::make_unique<AudioInputBlock550x>(i, raise, bufferAddresses_, pageTables_);
        bar0_.Map(AudioInputBlock550x::kFirstBase + 0x1000 * i, *audioInputs_[i]);
    }
    // Each port's DMA moves data only while the port's clock runs at a
    // capture rate (not gated, not parked): ports 0 and 2 (and 1, the
    // large-frame half of 0) on clock 5, 3 and 5 (and 4) on clock 6, ports 6
    // to 11 on clocks 7 to 12.
    auto wire = [this](PortDma550x& dma) {
        const unsigned port = dma.Port();
        const unsigned clock = port <= 2 ? 5 : port <= 5 ? 6 : port + 1;
        // The callback keeps its own copy of clock, as the local ends with this call, and looks
        // the clock up anew each time. Port 11 asks for clock 12.
        dma.SetClockRunning([this, clock] { return clockGen_.PortClockCaptures(clock); });
    };
    for (unsigned i = 0; i < VideoInputBlock550x::kBlocks; ++i) {
        wire(videoEngines_[i]->Dma());
        wire(vbiEngines_[i]->Dma());
    }
    for (auto& input : tsInputs_) wire(input->Dma());
    for (auto& input : audioInputs_) wire(input->Dma());
    gpio_.SetPinInterrupt(raise);
    interrupts_.SetOutput([this](bool asserted) { function_.Interrupt().SetAsserted(asserted); });

    PciConfig550x::Define(function_);
    function_.AddMemoryBar(0, kBar0Size, bar0_);
    // Nothing is mapped into bar1_ in this constructor; the range only gets its size.
    function_.AddMemoryBar(1, kBar1Size, bar1_);
}

} // namespace ocq::sim
