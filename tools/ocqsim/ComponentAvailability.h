// Which components the driver cannot build yet: a record whose chip variant
// or front-end type has a row in the driver's variant tables but no creator
// there. Its directory entry stays empty as if the creation had failed; the
// report tells the two apart.
#pragma once

#include <cstdint>
#include <string>

namespace ocq::tools {

// The kind of the first of the record's type bits whose variant (by the
// record's sub-type) the driver has no creator for yet, e.g. "decoder chip
// variant 2"; empty when every bit can be built (or is unknown to the tables).
std::string ComponentNotBuiltYet(uint32_t typeMask, uint32_t subType, bool bridge5631);

// Whether a front-end type has a row without a creator.
bool FrontEndNotBuiltYet(uint32_t frontEndType);

} // namespace ocq::tools
