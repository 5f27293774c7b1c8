#include "sim/bridge/550x/HostPortBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SelfClearingRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

void HostBusChip::Write(unsigned window, uint32_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    registers_[offset] = value;
    log_.push_back({true, window, offset, value});
}

uint32_t HostBusChip::Read(unsigned window, uint32_t offset) {
    std::lock_guard lock(mutex_);
    uint32_t value = 0;
    if (auto answer = answers_.find(offset); answer != answers_.end()) {
        value = answer->second;
    } else if (auto it = registers_.find(offset); it != registers_.end()) {
        value = it->second;
    }
    log_.push_back({false, window, offset, value});
    return value;
}

void HostBusChip::Answer(uint32_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    answers_[offset] = value;
}

std::vector<HostBusChip::Access> HostBusChip::Accesses() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<uint32_t> HostBusChip::Writes() const {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> values;
    for (const auto& a : log_) {
        if (a.write) values.push_back(a.value);
    }
    return values;
}

HostPortBlock550x::HostPortBlock550x() : RegisterMapBlock("host-port-550x") {
    Add<StorageRegister>(kSmallControl);
    Add<StorageRegister>(kLargeControl);
    for (uint32_t i = 0; i < 4; ++i) Add<StorageRegister>(kSmallTiming + 4 * i);
    for (uint32_t i = 0; i < 8; ++i) Add<StorageRegister>(kLargeTiming + 4 * i);
    Add<StorageRegister>(kShared);
    Add<StorageRegister>(kConfig3C);
    Add<SelfClearingRegister>(kReset, 1u, [this](uint32_t) {
        std::lock_guard lock(mutex_);
        ++resets_;
    });
    Add<ReadOnlyRegister>(kModuleId, 0xA00F0100u);
}

void HostPortBlock550x::SetNeverReady(bool never) {
    Reg(kReset).SetNeverSettles(never);
    if (!never) Reg(kReset).ClearBits(1);
}

unsigned HostPortBlock550x::Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

HostPortWindowBlock550x::HostPortWindowBlock550x(unsigned page, HostBusChip& chip)
    : RegisterBlock("host-port-windows-" + std::to_string(page)), page_(page), chip_(chip) {}

uint32_t HostPortWindowBlock550x::Read32(uint32_t offset) {
    return chip_.Read(2 * page_ + offset / kSmallSize, offset % kSmallSize);
}

void HostPortWindowBlock550x::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    // The parallel bus carries whole 32-bit words; narrow writes keep their lanes only.
    chip_.Write(2 * page_ + alignedOffset / kSmallSize, alignedOffset % kSmallSize, value & laneMask);
}

} // namespace ocq::sim
