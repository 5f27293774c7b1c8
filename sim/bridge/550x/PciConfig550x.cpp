/*
 * Defines two configuration dwords in which only the masked bits are writable, and reads the power
 * state back from the second.
 */
#include "sim/bridge/550x/PciConfig550x.h"

#include "sim/pci/PciFunction.h"

namespace ocq::sim {

void PciConfig550x::Define(PciFunction& function) {
    function.DefineConfig(kErrorControl, 4, 0, kErrorControlWritable);
    function.DefineConfig(kPowerControl, 4, 0, kPowerStateMask);
}

unsigned PciConfig550x::PowerState(const PciFunction& function) {
    return function.ConfigValue(kPowerControl, 4) & kPowerStateMask;
}

} // namespace ocq::sim
