// Plain storage: the writable bits keep what was written, the others keep
// their value (reserved or chip-controlled bits).
#pragma once

#include "sim/reg/Register.h"

namespace ocq::sim {

class StorageRegister : public Register {
public:
    explicit StorageRegister(uint32_t initial = 0, uint32_t writableMask = 0xFFFFFFFFu)
        : Register(initial), writable_(writableMask) {}

protected:
    uint32_t WriteLocked(State& s, uint32_t value, uint32_t mask) override {
        const uint32_t m = mask & writable_;
        s.value = (s.value & ~m) | (value & m);
        return 0;
    }

private:
    uint32_t writable_;
};

} // namespace ocq::sim
