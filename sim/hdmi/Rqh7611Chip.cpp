/*
 * Models a receiver chip that shows up on the I2C bus as several register maps, one bus device per
 * map, all sharing one owner. Writes to the IO map have effects: they drive the hot-plug line,
 * reset the chip and set the addresses at which the other maps answer. Reads of the measurement
 * registers are computed from the plugged source at that moment instead of being stored. The mutex
 * guards the source pointer, hot-plug level, reset count and EDID fault, and is released before
 * calls into the source, which can come straight back through ReadEdid or OnPlug.
 */
#include "sim/hdmi/Rqh7611Chip.h"


#include "sim/hdmi/HdmiTiming.h"

namespace ocq::sim {

namespace {

using Map = Rqh7611Chip::Map;

// IO map
constexpr uint8_t kIoOutputControl = 0x15, kIoHotPlug = 0x20, kIoReset = 0xFF;
constexpr uint8_t kHotPlugBit = 0x80, kResetBit = 0x80;
constexpr uint8_t kPictureTriState = 0x02, kAudioTriState = 0x10;
// 0xBE includes both 0x02 and 0x10, so neither picture nor sound leaves until software clears
// them.
constexpr uint8_t kOutputControlAtReset = 0xBE; // everything tri-stated
// Repeater map
constexpr uint8_t kRepeaterEdidEnable = 0x74;
// HDMI map
constexpr uint8_t kHdmiSyncHigh = 0x22, kHdmiSyncLow = 0x23, kHdmiChannelStatus3 = 0x39;
// CP map
constexpr uint8_t kCpBlockHigh = 0xB1, kCpBlockLow = 0xB2, kCpFieldHigh = 0xB8, kCpFieldLow = 0xB9;
constexpr uint8_t kCpValid = 0x80, kCpInterlaced = 0x40;

} // namespace

// The register file of one map. It keeps the bytes itself and passes address checks, writes and
// reads to the owner, which knows the state shared between maps.
class Rqh7611Chip::MapDevice final : public I2cRegisterChip {
public:
    MapDevice(Rqh7611Chip& owner, Map map) : I2cRegisterChip(1, true), owner_(owner), map_(map) {}

    // The owner is asked first, so a map whose address is not programmed refuses the transfer
    // before the base class handles it.
    bool OnAddress(bool read) override { return owner_.Answers(map_) && I2cRegisterChip::OnAddress(read); }

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override {
        owner_.OnWritten(map_, static_cast<uint8_t>(reg), value);
    }
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override {
        return owner_.Live(map_, static_cast<uint8_t>(reg), stored);
    }

private:
    Rqh7611Chip& owner_;
    const Map map_;
};

Rqh7611Chip::Rqh7611Chip(I2cBus& bus) {
    // All maps are attached at their fixed addresses from the start; programming an address only
    // decides whether the map answers there.
    for (unsigned i = 0; i < kMaps; ++i) {
        maps_[i] = std::make_unique<MapDevice>(*this, static_cast<Map>(i));
        bus.Attach(kAddresses[i], *maps_[i]);
    }
    SetRegister(Map::Io, kIoOutputControl, kOutputControlAtReset);
}

Rqh7611Chip::~Rqh7611Chip() {
    HdmiSource* source = Source();
    // Unplug calls back into OnPlug with null, so it has to run here, while the mutex and the maps
    // still exist.
    if (source) source->Unplug();
}

uint8_t Rqh7611Chip::Register(Map map, uint8_t reg) const { return Device(map).GetRegister(reg); }

void Rqh7611Chip::SetRegister(Map map, uint8_t reg, uint8_t value) {
    Device(map).SetRegister(reg, value);
}

TransactionLog<RegisterWrite>& Rqh7611Chip::Writes(Map map) { return Device(map).Writes(); }

std::vector<uint8_t> Rqh7611Chip::EdidMemory() const {
    std::vector<uint8_t> bytes(kEdidSize);
    for (size_t i = 0; i < kEdidSize; ++i) bytes[i] = Register(Map::Edid, static_cast<uint8_t>(i));
    return bytes;
}

bool Rqh7611Chip::HotPlugHigh() const {
    std::lock_guard lock(mutex_);
    return hotPlug_;
}

bool Rqh7611Chip::PictureDriven() const {
    return (Register(Map::Io, kIoOutputControl) & kPictureTriState) == 0;
}

bool Rqh7611Chip::AudioDriven() const {
    return (Register(Map::Io, kIoOutputControl) & kAudioTriState) == 0;
}

uint64_t Rqh7611Chip::Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

uint64_t Rqh7611Chip::Transfers() const {
    uint64_t total = 0;
    // Adds the dropped entries, so the total keeps counting after a log has discarded some.
    for (const auto& map : maps_) total += map->Transfers().Size() + map->Transfers().Dropped();
    return total;
}

HdmiSource* Rqh7611Chip::Source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

void Rqh7611Chip::CorruptEdidByte(std::optional<size_t> offset) {
    std::lock_guard lock(mutex_);
    corruptEdid_ = offset;
}

bool Rqh7611Chip::ReadEdid(std::vector<uint8_t>& edid) {
    if (!(Register(Map::Repeater, kRepeaterEdidEnable) & 0x01)) return false;
    edid = EdidMemory();
    std::lock_guard lock(mutex_);
    // Flips one bit in the copy handed to the source; the EDID memory itself stays as written. An
    // offset past the end does nothing.
    if (corruptEdid_ && *corruptEdid_ < edid.size()) edid[*corruptEdid_] ^= 0x01;
    return true;
}

void Rqh7611Chip::OnPlug(HdmiSource* source) {
    bool high = false;
    {
        std::lock_guard lock(mutex_);
        source_ = source;
        high = hotPlug_;
    }
    // Called without the lock, since a rising edge makes the source call ReadEdid, which takes it.
    // A low level needs no call because plugging in has already set the source's line low.
    if (source && high) source->SetHotPlug(true);
}

std::optional<VideoFieldTiming> Rqh7611Chip::FieldTiming() const {
    HdmiSource* source = Source();
    if (!source || !PictureDriven()) return std::nullopt;
    return source->FieldTiming();
}

std::optional<uint32_t> Rqh7611Chip::SampleRate() const {
    HdmiSource* source = Source();
    if (!source || !AudioDriven()) return std::nullopt;
    return source->SampleRate();
}

bool Rqh7611Chip::Answers(Map map) const {
    if (map == Map::Io) return true;
    const unsigned i = static_cast<unsigned>(map);
    // Answers only at the map's one expected address: any other value, including the 0 left by a
    // reset, keeps it silent.
    return Register(Map::Io, kAddressRegisters[i]) == kAddresses[i];
}

// The measurement registers follow the source as it is when they are read.
uint8_t Rqh7611Chip::Live(Map map, uint8_t reg, uint8_t stored) const {
    if (map != Map::Cp && map != Map::Hdmi) return stored;
    HdmiSource* source = Source();
    // Handled before the timing, as the channel status does not depend on a valid measurement.
    if (map == Map::Hdmi && reg == kHdmiChannelStatus3) return source ? source->ChannelStatusByte3() : 0;
    const std::optional<HdmiTiming> timing = source ? source->Timing() : std::nullopt;
    // Valid implies that a source and a timing exist, so the lines below may use the timing;
    // otherwise all quantities are 0.
    const bool valid = timing && source->MeasurementValid();
    const uint32_t block = valid ? MeasuredBlockLength(*timing) : 0;
    const uint32_t field = valid ? MeasuredFieldLength(*timing) : 0;
    const uint32_t sync = valid ? timing->hsyncWidth : 0;
    if (map == Map::Hdmi) {
        if (reg == kHdmiSyncHigh) return (uint8_t)((sync >> 8) & 0x1F);
        if (reg == kHdmiSyncLow) return (uint8_t)sync;
        return stored;
    }
    switch (reg) {
    case kCpBlockHigh:
        // The two flags sit above six value bits: 720p60 measures 0x13E3, so this byte is 0x80 |
        // 0x13 = 0x93 and the low register reads 0xE3.
        return valid ? (uint8_t)(kCpValid | (timing->interlaced ? kCpInterlaced : 0) | ((block >> 8) & 0x3F)) : 0;
    case kCpBlockLow: return (uint8_t)block;
    case kCpFieldHigh: return (uint8_t)((field >> 8) & 0x1F);
    case kCpFieldLow: return (uint8_t)field;
    default: return stored;
    }
}

void Rqh7611Chip::OnWritten(Map map, uint8_t reg, uint8_t value) {
    // Writes to the other maps are merely stored; the EDID enable bit, for one, is looked at when
    // the source reads.
    if (map != Map::Io) return;
    if (reg == kIoReset && (value & kResetBit)) {
        Reset();
    } else if (reg == kIoHotPlug) {
        DriveHotPlug((value & kHotPlugBit) != 0);
    }
}

void Rqh7611Chip::Reset() {
    for (unsigned i = 0; i < kMaps; ++i) {
        // The EDID memory survives a reset, so it need not be loaded again, though its map answers
        // only after its address is programmed anew.
        if (static_cast<Map>(i) == Map::Edid) continue;
        for (unsigned reg = 0; reg < 256; ++reg) SetRegister(static_cast<Map>(i), (uint8_t)reg, 0);
    }
    // Has to follow the loop, which zeroes this register too; a 0 here would mean that picture and
    // sound are driven.
    SetRegister(Map::Io, kIoOutputControl, kOutputControlAtReset);
    {
        std::lock_guard lock(mutex_);
        ++resets_;
    }
    // Comes after the locked block because DriveHotPlug takes the same mutex.
    DriveHotPlug(false);
}

void Rqh7611Chip::DriveHotPlug(bool high) {
    HdmiSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Repeating a level does not reach the source, so software that wants a new EDID read must
        // write bit 7 low and then high, as with 0x70 and then 0xF0.
        if (hotPlug_ == high) return;
        hotPlug_ = high;
        source = source_;
    }
    if (source) source->SetHotPlug(high);
}

} // namespace ocq::sim
