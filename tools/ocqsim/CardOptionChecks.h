// The options whose checks need the started card: the filter --filter names
// (by number or friendly name; a name two filters share is refused with
// their numbers), whether that filter is of the kind the other options act
// on, the pin --capture names, and the paths of --fe-tune. They are checked
// as soon as the card lists its filters and paths, before anything of the
// card is printed, tuned or run, so that a refusal is the run's one line.
#pragma once

#include <string>

#include "tools/ocqsim/SimOptions.h"

class CDeviceObject;

namespace ocq::platform {
class PnpDevice;
}

namespace ocq::tools {

// Empty when the options fit the started card; else the one-line reason
// (without the program's prefix).
std::string CardOptionRefusal(const SimOptions& options, platform::PnpDevice* device, const CDeviceObject& card);

} // namespace ocq::tools
