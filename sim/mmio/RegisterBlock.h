// A 4 KB register block of a chip, as the block decoder of a window sees it.
//
// The decoder calls Read/Write with the offset inside the block; the block
// records the access and dispatches it to the typed callbacks that a block
// model overrides. The defaults model a block of 32-bit registers: a narrow
// read returns its byte lanes of the aligned dword, a narrow write goes to
// WriteMasked with the byte lanes it enables (as a PCIe write with byte
// enables would), and a block that does not override anything reads 0 and
// drops writes.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/TransactionLog.h"
#include "sim/mmio/MmioAccess.h"

namespace ocq::sim {

class RegisterBlock {
public:
    static constexpr uint32_t kSize = 0x1000;

    explicit RegisterBlock(std::string name);
    virtual ~RegisterBlock() = default;
    RegisterBlock(const RegisterBlock&) = delete;
    RegisterBlock& operator=(const RegisterBlock&) = delete;

    // Bus side: one access at an offset inside the block.
    uint32_t Read(uint32_t offset, AccessWidth width);
    void Write(uint32_t offset, AccessWidth width, uint32_t value);

    const std::string& Name() const { return name_; }
    // Every access the block saw, with offsets inside the block.
    TransactionLog<MmioAccess>& Log() { return log_; }

protected:
    virtual uint32_t Read32(uint32_t offset);
    virtual uint16_t Read16(uint32_t offset);
    virtual uint8_t Read8(uint32_t offset);
    virtual void Write32(uint32_t offset, uint32_t value);
    virtual void Write16(uint32_t offset, uint16_t value);
    virtual void Write8(uint32_t offset, uint8_t value);
    // A write of the byte lanes in laneMask of the dword at the aligned offset;
    // the narrow writes end here unless a model overrides them.
    virtual void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask);

private:
    std::string name_;
    TransactionLog<MmioAccess> log_;
};

} // namespace ocq::sim
