/*
 * Routes dword bus accesses to the register placed at that exact offset and then runs the matching
 * hook. Registers get in through Add and Place, which reject a bad or taken offset, and both bus
 * paths look them up with At. A missing register is tolerated on the bus but is an error for model
 * code that calls Reg.
 */
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

void RegisterMapBlock::Place(uint32_t offset, std::unique_ptr<Register> reg) {
    if ((offset & 3u) != 0 || offset >= kSize) {
        // An offset such as 0xFFE fails here, since 0xFFE & 3 is 2, while 0xFFC passes the
        // alignment test.
        throw std::invalid_argument("RegisterMapBlock: register offset must be dword aligned inside the block");
    }
    // emplace leaves an existing entry in place, so a duplicate throws and the earlier register
    // stays valid; the rejected one is destroyed.
    if (!registers_.emplace(offset, std::move(reg)).second) {
        throw std::invalid_argument("RegisterMapBlock: a register is already placed at this offset");
    }
}

Register* RegisterMapBlock::At(uint32_t offset) const {
    auto it = registers_.find(offset);
    // The block keeps ownership; callers borrow the pointer.
    return it == registers_.end() ? nullptr : it->second.get();
}

Register& RegisterMapBlock::Reg(uint32_t offset) const {
    Register* reg = At(offset);
    if (reg == nullptr) {
        throw std::out_of_range("RegisterMapBlock: no register at this offset");
    }
    return *reg;
}

uint32_t RegisterMapBlock::Read32(uint32_t offset) {
    Register* reg = At(offset);
    if (reg == nullptr) {
        return 0;
    }
    const uint32_t value = reg->Read();
    // Runs after the value is taken, so a side effect here changes what the next read sees, not
    // this one.
    OnRead(offset, value);
    return value;
}

void RegisterMapBlock::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    Register* reg = At(alignedOffset);
    if (reg == nullptr) {
        return;
    }
    reg->Write(value, laneMask);
    // The hook gets the value as it came off the bus, not the register's resulting content; an
    // override that needs the latter must ask the register.
    OnWritten(alignedOffset, value, laneMask);
}

void RegisterMapBlock::OnWritten(uint32_t, uint32_t, uint32_t) {}

void RegisterMapBlock::OnRead(uint32_t, uint32_t) {}

} // namespace ocq::sim
