// Device model of the RQH7611 HDMI receiver: eight register maps on one I2C
// bus, each a 256-byte register file with a one-byte sub-address and
// auto-increment. The IO map answers at its board address; every other map
// answers only once the IO register for its address holds that address
// (0xF4 CEC 0x80, 0xF5 InfoFrame 0x60, 0xF8 DPLL 0x4C, 0xF9 repeater 0x64,
// 0xFA EDID 0x6C, 0xFB HDMI 0x68, 0xFD CP 0x44).
//
// Behaviour:
//   IO 0xFF bit 7   resets the chip: every map register back to 0 (the EDID
//                   memory keeps its bytes), the hot-plug line low.
//   IO 0x20 bit 7   drives the hot-plug line of the HDMI input; the source
//                   reads the EDID when it rises.
//   IO 0x15         output tri-state: bit 1 the picture (and its syncs),
//                   bit 4 the audio; 0x80 drives both, 0x9E neither.
//   repeater 0x74   bit 0: the EDID memory (the EDID map's 256 registers)
//                   answers the source's DDC reads.
//   CP 0xB1/0xB2    eight line periods in crystal periods (bits 13-8 in
//                   0xB1 bits 5-0), 0xB1 bit 6 interlaced, bit 7 valid;
//   CP 0xB8/0xB9    the field period in 256 crystal periods (bits 12-8 in
//                   0xB8 bits 4-0); crystal 28.63636 MHz;
//   HDMI 0x22/0x23  the h-sync width in pixel clocks (bits 12-8 in 0x22);
//   HDMI 0x39       byte 3 of the audio channel status.
// The measurement registers follow the source as they are read; they read 0
// without a signal or while the source's measurement is not valid.
//
// Fault switch: CorruptEdidByte changes one byte of the EDID as the source
// reads it (the memory itself keeps the driver's bytes).
//
// The chip is the bridge input's VideoSignal and AudioSignal: the source's
// picture and audio while its outputs are driven.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/hdmi/HdmiSink.h"
#include "sim/hdmi/HdmiSource.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/source/SignalInput.h"

namespace ocq::sim {

class Rqh7611Chip final : public HdmiSink, public VideoSignal, public AudioSignal {
public:
    enum class Map : unsigned { Io, Cec, InfoFrame, Dpll, Repeater, Edid, Hdmi, Cp };
    static constexpr unsigned kMaps = 8;
    // The maps' addresses, in Map order (the IO map's is the board's).
    static constexpr std::array<uint8_t, kMaps> kAddresses = {0x98, 0x80, 0x60, 0x4C,
                                                             0x64, 0x6C, 0x68, 0x44};
    // The IO register that holds each map's address (0 for the IO map).
    static constexpr std::array<uint8_t, kMaps> kAddressRegisters = {0x00, 0xF4, 0xF5, 0xF8,
                                                                     0xF9, 0xFA, 0xFB, 0xFD};
    static constexpr size_t kEdidSize = 256;

    // Attaches the eight maps to the bus (the chip outlives the bus's use).
    explicit Rqh7611Chip(I2cBus& bus);
    ~Rqh7611Chip() override;
    Rqh7611Chip(const Rqh7611Chip&) = delete;
    Rqh7611Chip& operator=(const Rqh7611Chip&) = delete;

    uint8_t Register(Map map, uint8_t reg) const;
    void SetRegister(Map map, uint8_t reg, uint8_t value);
    // Register writes of one map, in order.
    TransactionLog<RegisterWrite>& Writes(Map map);
    std::vector<uint8_t> EdidMemory() const;
    bool HotPlugHigh() const;
    bool PictureDriven() const;
    bool AudioDriven() const;
    uint64_t Resets() const;
    // Write transfers (that wrote at least one register) over all maps.
    uint64_t Transfers() const;
    HdmiSource* Source() const;

    void CorruptEdidByte(std::optional<size_t> offset);

    // HdmiSink
    bool ReadEdid(std::vector<uint8_t>& edid) override;
    void OnPlug(HdmiSource* source) override;
    // VideoSignal, AudioSignal
    std::optional<VideoFieldTiming> FieldTiming() const override;
    std::optional<uint32_t> SampleRate() const override;

private:
    class MapDevice;

    bool Answers(Map map) const;
    uint8_t Live(Map map, uint8_t reg, uint8_t stored) const;
    void OnWritten(Map map, uint8_t reg, uint8_t value);
    void Reset();
    void DriveHotPlug(bool high);
    MapDevice& Device(Map map) const { return *maps_[static_cast<unsigned>(map)]; }

    std::array<std::unique_ptr<MapDevice>, kMaps> maps_;
    mutable std::mutex mutex_;
    HdmiSource* source_ = nullptr;
    bool hotPlug_ = false;
    uint64_t resets_ = 0;
    std::optional<size_t> corruptEdid_;
};

} // namespace ocq::sim
