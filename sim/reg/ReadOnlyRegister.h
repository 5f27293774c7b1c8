// A read-only value (module identification, chip-driven status): bus writes
// are ignored; the chip side changes it with Set.
#pragma once

#include "sim/reg/Register.h"

namespace ocq::sim {

class ReadOnlyRegister : public Register {
public:
    explicit ReadOnlyRegister(uint32_t value = 0) : Register(value) {}

protected:
    uint32_t WriteLocked(State&, uint32_t, uint32_t) override { return 0; }
};

} // namespace ocq::sim
