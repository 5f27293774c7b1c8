/*
 * Serves configuration, memory-window and DMA requests for one PCI function and logs them. Each
 * request decides under mutex_ whether the function responds, from the removed flag, the fault
 * switch and the command register. Calls to window targets, the DMA port and the interrupt line
 * are made after mutex_ is released, because it is not recursive and those callees may come back
 * into the function. The interrupt mask is derived state: it is recomputed whenever the command
 * register is written or the removed flag is set.
 */
#include "sim/pci/PciFunction.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ocq::sim {

using Kind = PciAccess::Kind;

PciFunction::PciFunction(const PciIds& ids) : config_(ids) {}

void PciFunction::AddMemoryBar(unsigned index, uint32_t size, MmioTarget& target, bool prefetchable) {
    std::lock_guard lock(mutex_);
    // Goes first because it throws on a bad index or size, which keeps the array store below in
    // range.
    config_.DefineMemoryBar(index, size, prefetchable);
    // Only the address is kept, so the target must outlive its use by this function.
    targets_[index] = &target;
}

void PciFunction::DefineConfig(uint32_t offset, unsigned width, uint32_t value, uint32_t writableMask,
                               uint32_t w1cMask) {
    std::lock_guard lock(mutex_);
    config_.Define(offset, width, value, writableMask, w1cMask);
}

// Builds the value field of a log entry: up to four bytes, with shorter data zero-extended, and 0
// for anything longer.
uint32_t PciFunction::Pack(const void* data, uint32_t length) {
    uint32_t value = 0;
    if (length <= 4) {
        std::memcpy(&value, data, length); // little-endian host
    }
    return value;
}

uint32_t PciFunction::ConfigRead(uint32_t offset, void* buffer, uint32_t length) {
    // Clips to the space: 8 bytes at 0xFC gives min(8, 256 - 252) = 4. The offset is tested first
    // because the subtraction would wrap for one beyond 256.
    const uint32_t count = offset >= PciConfigSpace::kSize ? 0 : std::min(length, PciConfigSpace::kSize - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    // Taken before the function's lock: the line's listener may reach the
    // function, so the line's lock is never taken inside the function's.
    const bool interruptPending = interrupt_.IsAsserted();
    {
        std::lock_guard lock(mutex_);
        if (configReadsFail_) {
            // Logs the requested length, not the clipped one, and leaves the buffer alone.
            log_.Append({Kind::ConfigRead, 0, offset, length, 0, false});
            return 0;
        }
        if (removed_) {
            // Only the clipped part is filled, so even a removed function writes nothing beyond
            // the returned count.
            std::memset(out, 0xFF, count);
        } else {
            config_.Read(offset, out, count);
            // The interrupt status bit follows the chip's line, masked or not.
            if (offset <= pci::kStatus && pci::kStatus < offset + count && interruptPending) {
                // The bit is merged into the returned data and not stored in config_, so
                // ConfigValue does not show it. A dword read at 0x04 gets it in out[2], the low
                // byte of status.
                out[pci::kStatus - offset] |= pci::kStatusInterrupt;
            }
        }
    }
    log_.Append({Kind::ConfigRead, 0, offset, count, Pack(out, count), true});
    return count;
}

uint32_t PciFunction::ConfigWrite(uint32_t offset, const void* data, uint32_t length) {
    const uint32_t count = offset >= PciConfigSpace::kSize ? 0 : std::min(length, PciConfigSpace::kSize - offset);
    bool interruptDisabled = false;
    {
        std::lock_guard lock(mutex_);
        // Logged before the write takes effect, hence ahead of anything a listener does when the
        // mask changes. Dropped writes are marked as refused.
        log_.Append({Kind::ConfigWrite, 0, offset, count, Pack(data, count), !removed_});
        if (removed_) {
            // A removed function still reports the full count, so the caller cannot detect the
            // loss from the return value.
            return count;
        }
        config_.Write(offset, static_cast<const uint8_t*>(data), count);
        // Read back from the stored register rather than from data, since the write may have
        // covered other bytes or only part of the command register.
        interruptDisabled = (config_.Command() & pci::kCommandInterruptDisable) != 0;
    }
    // Done without mutex_: SetMasked may run the listener on this thread while holding the line's
    // lock, and the listener may call back into this function.
    interrupt_.SetMasked(interruptDisabled || IsSurpriseRemoved());
    return count;
}

uint32_t PciFunction::BarSize(unsigned index) const {
    std::lock_guard lock(mutex_);
    // The test turns an index out of range into 0; the config space would throw from its array
    // lookup instead.
    return index < pci::kBarCount ? config_.BarSize(index) : 0;
}

uint32_t PciFunction::BarBase(unsigned index) const {
    std::lock_guard lock(mutex_);
    return index < pci::kBarCount ? config_.BarBase(index) : 0;
}

// Matches the address against the programmed BARs, lowest index first. It ignores the memory
// enable bit and removal; those are applied by EnabledTarget when the access is made.
std::optional<PciFunction::BarHit> PciFunction::DecodeAddress(uint64_t physicalAddress) const {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < pci::kBarCount; ++i) {
        const uint64_t size = config_.BarSize(i);
        const uint64_t base = config_.BarBase(i);
        // Size 0 marks an undefined BAR. The range is half open, and the subtraction cannot wrap
        // because base has already been compared.
        if (size != 0 && physicalAddress >= base && physicalAddress - base < size) {
            return BarHit{i, physicalAddress - base};
        }
    }
    return std::nullopt;
}

// The target of an access that the function decodes, or null when it does not
// (removed, memory space disabled, no such BAR, beyond the BAR).
MmioTarget* PciFunction::EnabledTarget(unsigned bar, uint64_t offset) {
    std::lock_guard lock(mutex_);
    if (removed_ || bar >= pci::kBarCount || targets_[bar] == nullptr || offset >= config_.BarSize(bar) ||
        (config_.Command() & pci::kCommandMemorySpace) == 0) {
        return nullptr;
    }
    return targets_[bar];
}

uint32_t PciFunction::MemoryRead(unsigned bar, uint64_t offset, AccessWidth width) {
    MmioTarget* target = EnabledTarget(bar, offset);
    // A refused read yields all ones of the access width, like a bus where nobody answers; an
    // accepted one is cut to that width.
    const uint32_t value = target != nullptr ? target->Read(offset, width) & AllOnes(width) : AllOnes(width);
    log_.Append({Kind::MemoryRead, bar, offset, static_cast<uint32_t>(width), value, target != nullptr});
    return value;
}

void PciFunction::MemoryWrite(unsigned bar, uint64_t offset, AccessWidth width, uint32_t value) {
    MmioTarget* target = EnabledTarget(bar, offset);
    value &= AllOnes(width);
    // Logged before the target runs, so DMA that the write sets off appears after it in the log.
    // MemoryRead logs afterwards because it needs the value.
    log_.Append({Kind::MemoryWrite, bar, offset, static_cast<uint32_t>(width), value, target != nullptr});
    if (target != nullptr) {
        target->Write(offset, width, value);
    }
}

void PciFunction::AttachBusMaster(BusMasterPort* port) {
    std::lock_guard lock(mutex_);
    busMaster_ = port;
}

bool PciFunction::DmaRead(uint64_t busAddress, void* destination, size_t length) {
    BusMasterPort* port = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!removed_ && (config_.Command() & pci::kCommandBusMaster) != 0) {
            // Copied under the lock and used outside it. Detaching does not wait for a running
            // transfer, so the port must live until such transfers have returned.
            port = busMaster_;
        }
    }
    const bool ok = port != nullptr && port->ReadPhysical(busAddress, destination, length);
    log_.Append({Kind::DmaRead, 0, busAddress, static_cast<uint32_t>(length),
                 ok ? Pack(destination, static_cast<uint32_t>(length)) : 0, ok});
    return ok;
}

bool PciFunction::DmaWrite(uint64_t busAddress, const void* source, size_t length) {
    BusMasterPort* port = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!removed_ && (config_.Command() & pci::kCommandBusMaster) != 0) {
            port = busMaster_;
        }
    }
    const bool ok = port != nullptr && port->WritePhysical(busAddress, source, length);
    log_.Append({Kind::DmaWrite, 0, busAddress, static_cast<uint32_t>(length),
                 Pack(source, static_cast<uint32_t>(length)), ok});
    return ok;
}

void PciFunction::SetSurpriseRemoved(bool removed) {
    bool interruptDisabled = false;
    {
        std::lock_guard lock(mutex_);
        removed_ = removed;
        // Configuration contents survive removal, so clearing the flag later restores the mask
        // that the command register asks for.
        interruptDisabled = (config_.Command() & pci::kCommandInterruptDisable) != 0;
    }
    interrupt_.SetMasked(removed || interruptDisabled);
}

bool PciFunction::IsSurpriseRemoved() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

void PciFunction::SetConfigReadsFail(bool fail) {
    std::lock_guard lock(mutex_);
    configReadsFail_ = fail;
}

uint32_t PciFunction::ConfigValue(uint32_t offset, unsigned width) const {
    std::lock_guard lock(mutex_);
    return config_.Get(offset, width);
}

} // namespace ocq::sim
