// A register block built from register behaviours placed at dword offsets:
// the usual base of a chip's block model. Offsets with no register read 0 and
// drop writes. A block model adds its registers in its constructor and
// overrides OnWritten/OnRead for side effects that span registers (a command
// word that starts a transfer, a FIFO that pops on read).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/mmio/RegisterBlock.h"
#include "sim/reg/Register.h"

namespace ocq::sim {

class RegisterMapBlock : public RegisterBlock {
public:
    explicit RegisterMapBlock(std::string name) : RegisterBlock(std::move(name)) {}

    // Creates and places a register behaviour at a dword offset inside the block.
    template <class R, class... Args>
    R& Add(uint32_t offset, Args&&... args) {
        auto reg = std::make_unique<R>(std::forward<Args>(args)...);
        R& ref = *reg;
        Place(offset, std::move(reg));
        return ref;
    }

    Register* At(uint32_t offset) const;
    Register& Reg(uint32_t offset) const; // throws std::out_of_range when none

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

    // After a bus write reached the register at the offset (laneMask: the
    // byte lanes written). Not called for offsets without a register.
    virtual void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask);
    // After a bus read of the register at the offset returned value.
    virtual void OnRead(uint32_t offset, uint32_t value);

private:
    void Place(uint32_t offset, std::unique_ptr<Register> reg);

    // Filled in the constructor of the block model, read-only afterwards.
    std::map<uint32_t, std::unique_ptr<Register>> registers_;
};

} // namespace ocq::sim
