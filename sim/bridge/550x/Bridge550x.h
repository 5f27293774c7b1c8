// Device model of bridge family 550x: the PCI function (vendor 0x1C97,
// device 0x5500, 0x5501 or 0x5502) with its register window (BAR0, 128 KB of
// 4 KB blocks) and its second memory range (BAR1), and the blocks modelled so
// far: interrupt block (0xA000), the two I2C masters (bus 0 at 0xC000, bus 1
// at 0xB000) with the board EEPROM at 0xA0 on bus 1, and system control
// (0x14000), the SPI master (0xD000) with the board's SPI chip on GPIO chip
// select kSpiChipSelectPin (active low), GPIO (0xE000), clock generation
// (0x13000), the global registers (0x12000), the parallel host interface
// (0xF000) with a recording chip behind its small windows (0x10000-0x11FFF),
// the two video input blocks
// (0x0000, 0x1000) whose video paths (ports 0, 3) capture the colour-bar
// picture field by field (VideoEngine550x) and whose VBI paths (ports 2, 5)
// capture raw lines (VbiEngine550x), and the DMA side: buffer-address sets
// (0x8000), page-table units (0x9000), the four transport-stream inputs (0x2000-0x5000, ports 6-9) and
// the two audio inputs (0x6000, 0x7000, ports 10-11), whose completed buffers
// raise the vector of their port number. The interrupt block drives the
// function's interrupt line. Configuration space adds the error-reporting
// and power-management registers (PciConfig550x).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sim/bridge/550x/AudioInputBlock550x.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/ClockGenBlock550x.h"
#include "sim/bridge/550x/GlobalBlock550x.h"
#include "sim/bridge/550x/GpioBlock550x.h"
#include "sim/bridge/550x/InterruptBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"
#include "sim/bridge/550x/HostPortBlock550x.h"
#include "sim/bridge/550x/SpiBlock550x.h"
#include "sim/bridge/550x/TsInputBlock550x.h"
#include "sim/bridge/550x/VbiEngine550x.h"
#include "sim/bridge/550x/VideoEngine550x.h"
#include "sim/bridge/550x/VideoInputBlock550x.h"
#include "sim/bridge/I2cMasterBlock.h"
#include "sim/bridge/SpiSlave.h"
#include "sim/bridge/SystemControlBlock.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cEeprom.h"
#include "sim/mmio/BlockDecoder.h"
#include "sim/pci/PciFunction.h"

namespace ocq::sim {

class Bridge550x {
public:
    static constexpr uint16_t kVendorId = 0x1C97;
    static constexpr uint16_t kDeviceIds[] = {0x5500, 0x5501, 0x5502};
    static constexpr uint32_t kBar0Size = 0x20000;
    static constexpr uint32_t kBar1Size = 0x10000;
    static constexpr uint32_t kSystemControlBase = 0x14000;
    static constexpr unsigned kI2cBusCount = 2;
    static constexpr std::array<uint32_t, kI2cBusCount> kI2cBase = {0xC000, 0xB000};
    static constexpr unsigned kEepromBus = 1;
    static constexpr uint8_t kEepromAddress = 0xA0;
    static constexpr size_t kEepromSize = 0x2000;
    static constexpr unsigned kSpiChipSelectPin = 5;

    // The identity of a 550x card with the given device id and revision.
    static PciIds DefaultIds(uint16_t deviceId = 0x5500, uint8_t revision = 1);

    // lateRevision: a late chip that reports the early revision number and
    // keeps bit 28 of the global board word (GlobalBlock550x).
    explicit Bridge550x(const PciIds& ids = DefaultIds(), bool lateRevision = false);
    Bridge550x(const Bridge550x&) = delete;
    Bridge550x& operator=(const Bridge550x&) = delete;

    PciFunction& Function() { return function_; }
    BlockDecoder& Bar0() { return bar0_; }
    BlockDecoder& Bar1() { return bar1_; }
    SystemControlBlock& SystemControl() { return systemControl_; }
    InterruptBlock550x& Interrupts() { return interrupts_; }
    I2cMasterBlock& I2cMaster(unsigned bus) { return *i2cMasters_.at(bus); }
    I2cBus& I2c(unsigned bus) { return i2cBuses_.at(bus); }
    I2cEeprom& Eeprom() { return eeprom_; }
    GpioBlock550x& Gpio() { return gpio_; }
    SpiBlock550x& Spi() { return spi_; }
    SpiSlave& SpiChip() { return spiChip_; }
    ClockGenBlock550x& ClockGen() { return clockGen_; }
    // The parallel host interface and the chip on its bus (which the board
    // wires to a chip select, HostBusChip::Wire; unwired it answers nothing).
    HostPortBlock550x& HostPort() { return hostPort_; }
    HostBusChip& HostChip() { return hostChip_; }
    GlobalBlock550x& Global() { return global_; }
    BufferAddressBlock550x& BufferAddresses() { return bufferAddresses_; }
    PageTableBlock550x& PageTables() { return pageTables_; }
    // Video input block i (0-1) carries ports 0 and 2, or 3 and 5.
    VideoInputBlock550x& VideoInput(unsigned i) { return *videoInputs_.at(i); }
    // The video path of video input block i (port 0 or 3).
    VideoEngine550x& Video(unsigned i) { return *videoEngines_.at(i); }
    // The VBI path of video input block i (port 2 or 5).
    VbiEngine550x& Vbi(unsigned i) { return *vbiEngines_.at(i); }
    // Transport-stream input i (0-3) feeds port 6 + i.
    TsInputBlock550x& TsInput(unsigned i) { return *tsInputs_.at(i); }
    // Audio input i (0-1) feeds port 10 + i.
    AudioInputBlock550x& AudioInput(unsigned i) { return *audioInputs_.at(i); }

private:
    PciFunction function_;
    BlockDecoder bar0_;
    BlockDecoder bar1_;
    SystemControlBlock systemControl_;
    InterruptBlock550x interrupts_;
    std::array<I2cBus, kI2cBusCount> i2cBuses_;
    std::array<std::unique_ptr<I2cMasterBlock>, kI2cBusCount> i2cMasters_;
    I2cEeprom eeprom_;
    GpioBlock550x gpio_;
    SpiSlave spiChip_;
    SpiBlock550x spi_;
    ClockGenBlock550x clockGen_;
    HostBusChip hostChip_;
    HostPortBlock550x hostPort_;
    std::array<std::unique_ptr<HostPortWindowBlock550x>, HostPortWindowBlock550x::kPages> hostWindows_;
    GlobalBlock550x global_;
    BufferAddressBlock550x bufferAddresses_;
    PageTableBlock550x pageTables_;
    std::array<std::unique_ptr<VideoInputBlock550x>, VideoInputBlock550x::kBlocks> videoInputs_;
    std::array<std::unique_ptr<VideoEngine550x>, VideoInputBlock550x::kBlocks> videoEngines_;
    std::array<std::unique_ptr<VbiEngine550x>, VideoInputBlock550x::kBlocks> vbiEngines_;
    std::array<std::unique_ptr<TsInputBlock550x>, TsInputBlock550x::kBlocks> tsInputs_;
    std::array<std::unique_ptr<AudioInputBlock550x>, AudioInputBlock550x::kBlocks> audioInputs_;
};

} // namespace ocq::sim
