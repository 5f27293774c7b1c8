// Device model of bridge model 5631: the PCI function (vendor 0x1C97, device
// 0x5631) with its register window (BAR0, 4 MB of 4 KB blocks) and its second
// memory range (BAR1), and the blocks modelled so far: system control
// (0x100000), interrupt block (0x108000) and the four I2C masters (0x109000,
// 0x10A000, 0x10B000, 0x10C000, buses 0 to 3) with the board EEPROM at 0xA0
// on bus 0, indirect access (0x101000), GPIO (0x105000), the SPI master
// (0x106000) with the board's SPI chip, clock and power (0x10E000) and
// global control (0x180000), the on-chip memory (0x0000..0x3FFF) and the
// transfer unit (0x107000, vector 64), the infrared control block (0x102000;
// its receive and emitter requests go to the transfer unit), the infrared
// wake detector (0x10D000), the port common block (0x141000) with the
// page-table units, the DMA channel blocks of the capture ports (0x120000 to
// 0x12A000), the DMA control block (0x12C000), the PCIe core (0x140000), the
// analog decoder block's control register (0xFF000) and the decoder block:
// its analog front end (0x200000), the video core (0x201000, 0x202000 and
// the analog block at 0x203000, which also holds the on-chip analog IF
// demodulator) and the TV-sound decoder with the block's interrupt registers
// (0x280000), and the TRVX channel decoder block (0x300000-0x35FFFF,
// TrvxDecoder5631.h). The video core's status changes raise vectors 97, 101 and
// 107, the sound decoder's enabled events vectors 71 to 92; the clock and
// power block's second reset strobe holds the sound decoder in reset.
//
// Capture ports (port: channel block, vector, content): 0: 0x120000, 37,
// video; 2: 0x121000, 39, video; 4 and 5: 0x122000, 0x123000, 41, 42, VBI;
// 6 and 7: 0x124000, 0x125000, 43, 44, audio; 8 to 12: 0x126000 to
// 0x12A000, 45 to 49, transport stream. A port's input reaches its engine
// only while the DMA control block's select register(s) of the port select
// it (InputSelected) and the port's clock domain runs (ClockTree5631). The
// transport-stream output block (0x12E000) reads port 13's ring through
// page-table unit 14 while its clock domain runs and raises vector 66.
//
// The interrupt block drives the function's interrupt line; the system
// control block's interrupt output is vector 52 of the interrupt block.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/bridge/5631/AnalogBlock5631.h"
#include "sim/bridge/5631/AudioBlock5631.h"
#include "sim/bridge/5631/ClockPowerBlock5631.h"
#include "sim/bridge/5631/ClockTree5631.h"
#include "sim/bridge/5631/DecoderBlock5631.h"
#include "sim/bridge/5631/DecoderInputs5631.h"
#include "sim/bridge/5631/FrontEndBlock5631.h"
#include "sim/bridge/5631/DmaChannelBlock5631.h"
#include "sim/bridge/5631/DmaControlBlock5631.h"
#include "sim/bridge/5631/GlobalControlBlock5631.h"
#include "sim/bridge/5631/GpioBlock5631.h"
#include "sim/bridge/5631/IndirectBlock5631.h"
#include "sim/bridge/5631/InfraredBlock5631.h"
#include "sim/bridge/5631/InputRouter5631.h"
#include "sim/bridge/5631/InterruptBlock5631.h"
#include "sim/bridge/5631/PortCommonBlock5631.h"
#include "sim/bridge/5631/SpiBlock5631.h"
#include "sim/bridge/5631/Sram5631.h"
#include "sim/bridge/5631/TransferUnitBlock5631.h"
#include "sim/bridge/5631/TrvxDecoder5631.h"
#include "sim/bridge/5631/TsOutputBlock5631.h"
#include "sim/bridge/5631/VideoCoreBlock5631.h"
#include "sim/bridge/5631/WakeDetectorBlock5631.h"
#include "sim/bridge/I2cMasterBlock.h"
#include "sim/bridge/SpiSlave.h"
#include "sim/bridge/SystemControlBlock.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cEeprom.h"
#include "sim/mmio/BlockDecoder.h"
#include "sim/pci/PciFunction.h"

namespace ocq::sim {

class Bridge5631 {
public:
    static constexpr uint16_t kVendorId = 0x1C97;
    static constexpr uint16_t kDeviceId = 0x5631;
    static constexpr uint32_t kBar0Size = 0x400000;
    static constexpr uint32_t kBar1Size = 0x10000;
    static constexpr uint32_t kSystemControlBase = 0x100000;
    static constexpr unsigned kI2cBusCount = 4;
    static constexpr std::array<uint32_t, kI2cBusCount> kI2cBase = {0x109000, 0x10A000, 0x10B000, 0x10C000};
    static constexpr unsigned kEepromBus = 0;
    static constexpr uint8_t kEepromAddress = 0xA0;
    static constexpr size_t kEepromSize = 0x2000;
    static constexpr unsigned kSystemControlVector = 52;
    static constexpr unsigned kPortCount = 13; // ports 0 to 12; 1 and 3 do not exist

    // The channel block's BAR0 offset, vector and content of a capture port;
    // false for a port number without one.
    static bool CapturePort(unsigned port, uint32_t* base, unsigned* vector, DmaChannelBlock5631::Content* content);

    // The identity of a 5631 card; tests change subsystem ids or revision.
    static PciIds DefaultIds();

    explicit Bridge5631(const PciIds& ids = DefaultIds());
    // Cuts the links between the transfer unit and the infrared block first,
    // so that neither calls into the other while the members go.
    ~Bridge5631();
    Bridge5631(const Bridge5631&) = delete;
    Bridge5631& operator=(const Bridge5631&) = delete;

    PciFunction& Function() { return function_; }
    BlockDecoder& Bar0() { return bar0_; }
    BlockDecoder& Bar1() { return bar1_; }
    SystemControlBlock& SystemControl() { return systemControl_; }
    InterruptBlock5631& Interrupts() { return interrupts_; }
    I2cMasterBlock& I2cMaster(unsigned bus) { return *i2cMasters_.at(bus); }
    I2cBus& I2c(unsigned bus) { return i2cBuses_.at(bus); }
    I2cEeprom& Eeprom() { return eeprom_; }
    IndirectBlock5631& Indirect() { return indirect_; }
    GpioBlock5631& Gpio() { return gpio_; }
    SpiBlock5631& Spi() { return spi_; }
    SpiSlave& SpiChip() { return spiChip_; }
    ClockPowerBlock5631& ClockPower() { return clockPower_; }
    GlobalControlBlock5631& GlobalControl() { return globalControl_; }
    // The input router the global control block's routing registers set: a
    // board wires its tuner-side inputs through it (RoutedStreamFeed).
    const InputRouter5631& InputRouter() const { return inputRouter_; }
    // The clock tree the global control block's clock registers set: a
    // capture port's engine and the transport-stream output run only while
    // their clock domain runs at full rate (ClockTree5631.h).
    const ClockTree5631& ClockTree() const { return clockTree_; }
    PortCommonBlock5631& PortCommon() { return portCommon_; }
    DmaControlBlock5631& DmaControl() { return dmaControl_; }
    TsOutputBlock5631& TsOutput() { return tsOutput_; }
    // The DMA channel block of a capture port (throws for other ports).
    DmaChannelBlock5631& DmaChannel(unsigned port);
    Sram5631& Sram() { return sram_; }
    TransferUnitBlock5631& TransferUnit() { return transferUnit_; }
    InfraredBlock5631& Infrared() { return infrared_; }
    WakeDetectorBlock5631& WakeDetector() { return wakeDetector_; }
    DecoderBlock5631& DecoderBlock() { return decoderBlock_; }
    AnalogBlock5631& Analog() { return analog_; }
    PcieCoreBlock5631& PcieCore() { return pcieCore_; }
    // The decoder block: the signals at its input pins, the front end, the
    // video core and the sound decoder.
    DecoderInputs5631& DecoderInputs() { return decoderInputs_; }
    FrontEndBlock5631& FrontEnd() { return frontEnd_; }
    VideoCoreBlock5631& VideoCore() { return videoCore_; }
    AudioBlock5631& Audio() { return audio_; }
    // The TRVX channel decoder (DVB-T and DVB-S cores).
    TrvxDecoder5631& Trvx() { return trvx_; }

private:
    static constexpr uint32_t kSecondStreamSelect = 0x0B0;
    // Whether the DMA control block's select registers connect the capture
    // port's input.
    bool InputSelected(unsigned port) const;

    PciFunction function_;
    BlockDecoder bar0_;
    BlockDecoder bar1_;
    SystemControlBlock systemControl_;
    InterruptBlock5631 interrupts_;
    std::array<I2cBus, kI2cBusCount> i2cBuses_;
    std::array<std::unique_ptr<I2cMasterBlock>, kI2cBusCount> i2cMasters_;
    I2cEeprom eeprom_;
    IndirectBlock5631 indirect_;
    GpioBlock5631 gpio_;
    SpiSlave spiChip_;
    SpiBlock5631 spi_;
    ClockPowerBlock5631 clockPower_;
    GlobalControlBlock5631 globalControl_;
    InputRouter5631 inputRouter_{globalControl_};
    ClockTree5631 clockTree_{globalControl_};
    Sram5631 sram_;
    TransferUnitBlock5631 transferUnit_;
    InfraredBlock5631 infrared_;
    WakeDetectorBlock5631 wakeDetector_;
    DecoderBlock5631 decoderBlock_;
    AnalogBlock5631 analog_;
    PcieCoreBlock5631 pcieCore_;
    DecoderInputs5631 decoderInputs_;
    FrontEndBlock5631 frontEnd_{decoderInputs_};
    VideoCoreBlock5631 videoCore_{decoderInputs_, frontEnd_};
    VideoFilterBlock5631 videoFilter_;
    AudioBlock5631 audio_;
    TrvxDecoder5631 trvx_;
    PortCommonBlock5631 portCommon_;
    DmaControlBlock5631 dmaControl_;
    // Reads at 2.5 MB/s (about 20 Mbit/s) until a profile sets another rate.
    TsOutputBlock5631 tsOutput_{portCommon_, 2'500'000};
    // Last: their engines use the page tables and raise through interrupts_.
    std::array<std::unique_ptr<DmaChannelBlock5631>, kPortCount> dmaChannels_;
};

} // namespace ocq::sim
