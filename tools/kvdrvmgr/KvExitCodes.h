// What the exit codes of the simulated tools the utility starts mean, by
// their documented fields:
// - the driver package installer (dpinst): 0xWWXXYYZZ, WW flags (0x80 a
//   package could not be installed, 0x40 a restart is needed), XX packages
//   that could not be installed, YY packages copied to the driver store but
//   not installed on a device, ZZ packages installed on a device;
// - the device console (devcon, devcon64): 0 success, 1 success with a
//   restart needed, 2 failure, 3 a bad command line.
#pragma once

#include <cstdint>
#include <string>

namespace ocq::tools {

// "0x80010000: failure, 1 package not installed"; empty for a program whose
// codes have no documented fields.
std::string ExitCodeMeaning(const std::u16string& simulator, uint32_t code);

} // namespace ocq::tools
