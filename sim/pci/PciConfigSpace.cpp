/*
 * Keeps the configuration bytes in three parallel arrays: value, writable bits and
 * write-1-to-clear bits. Define fills all three for a register, and Write then applies the masks
 * byte by byte, so an access may start or end in the middle of a register. BARs and the standard
 * header are ordinary Define calls with suitable masks. Read and Write do no range check and rely
 * on the caller to clip the request.
 */
#include "sim/pci/PciConfigSpace.h"

#include <stdexcept>

namespace ocq::sim {

PciConfigSpace::PciConfigSpace(const PciIds& ids) {
    using namespace pci;
    Define(kVendorId, 2, ids.vendorId);
    Define(kDeviceId, 2, ids.deviceId);
    Define(kCommand, 2, 0,
           kCommandMemorySpace | kCommandBusMaster | kCommandParityErrorResponse | kCommandSerr |
               kCommandInterruptDisable);
    // No status bit is plainly writable; the error bits can be cleared by software but not set.
    Define(kStatus, 2, 0, 0, kStatusErrorBits);
    Define(kRevision, 1, ids.revision);
    // The class code is three bytes, a width Define does not accept, so it is laid out as 1 + 2:
    // 0x048000 becomes 0x00 at 0x09 and 0x0480 at 0x0A.
    Define(kClassCode, 1, ids.classCode & 0xFF);
    Define(kClassCode + 1, 2, (ids.classCode >> 8) & 0xFFFF);
    Define(kCacheLineSize, 1, 0, 0xFF);
    Define(kLatencyTimer, 1, 0, 0xFF);
    Define(kHeaderType, 1, 0);
    Define(kSubsystemVendorId, 2, ids.subsystemVendorId);
    Define(kSubsystemId, 2, ids.subsystemId);
    Define(kInterruptLine, 1, 0xFF, 0xFF);
    Define(kInterruptPin, 1, ids.interruptPin);
}

void PciConfigSpace::Define(uint32_t offset, unsigned width, uint32_t value, uint32_t writableMask,
                            uint32_t w1cMask) {
    // Checked before any byte changes, so a rejected call leaves the layout as it was.
    if ((width != 1 && width != 2 && width != 4) || offset + width > kSize) {
        throw std::invalid_argument("PciConfigSpace: register outside the configuration space");
    }
    for (unsigned i = 0; i < width; ++i) {
        // Lowest byte first: 0x5631 at offset 2 stores 0x31 there and 0x56 at offset 3.
        value_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        writable_[offset + i] = static_cast<uint8_t>(writableMask >> (8 * i));
        w1c_[offset + i] = static_cast<uint8_t>(w1cMask >> (8 * i));
    }
}

void PciConfigSpace::DefineMemoryBar(unsigned index, uint32_t size, bool prefetchable) {
    // A power of two has a single bit set, so size & (size - 1) is 0. The minimum of 16 keeps the
    // four flag bits out of the writable mask.
    if (index >= pci::kBarCount || size < 16 || (size & (size - 1)) != 0) {
        throw std::invalid_argument("PciConfigSpace: BAR index or size not valid");
    }
    barSizes_[index] = size;
    // For size 0x200000 the writable mask is 0xFFE00000: writing all ones reads back as that mask,
    // plus the prefetchable flag if set.
    Define(pci::kBar0 + 4 * index, 4, prefetchable ? pci::kBarPrefetchable : 0, ~(size - 1));
}

uint32_t PciConfigSpace::BarBase(unsigned index) const {
    return Get(pci::kBar0 + 4 * index, 4) & ~pci::kBarMemoryFlagsMask;
}

void PciConfigSpace::Read(uint32_t offset, uint8_t* out, uint32_t length) const {
    for (uint32_t i = 0; i < length; ++i) {
        out[i] = value_[offset + i];
    }
}

void PciConfigSpace::Write(uint32_t offset, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = offset + i;
        const uint8_t v = data[i];
        // Read-only bits keep their old value. Write-1-to-clear bits also survive this step,
        // provided they are not in the writable mask, and the next line clears those written as 1:
        // 0x80 written over 0x80 with clear mask 0xF9 leaves 0.
        value_[at] = static_cast<uint8_t>((value_[at] & ~writable_[at]) | (v & writable_[at]));
        value_[at] = static_cast<uint8_t>(value_[at] & ~(v & w1c_[at]));
    }
}

uint32_t PciConfigSpace::Get(uint32_t offset, unsigned width) const {
    uint32_t value = 0;
    // Bytes past the end count as 0, so a 4-byte Get at 0xFE returns just the last two bytes.
    for (unsigned i = 0; i < width && offset + i < kSize; ++i) {
        value |= static_cast<uint32_t>(value_[offset + i]) << (8 * i);
    }
    return value;
}

} // namespace ocq::sim
