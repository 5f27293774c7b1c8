// The values a registry dump gained between two dumps, under their keys: how
// the simulator shows what the driver wrote into its key at stop and removal.
#pragma once

#include <string>
#include <vector>

namespace ocq::tools {

// The lines of a dump, without empty ones.
std::vector<std::string> DumpLines(const std::string& dump);

// The value lines of `after` that `before` does not have, each preceded by
// its key line (once per key). Removed values are not listed.
std::vector<std::string> NewRegistryValues(const std::string& before, const std::string& after);

} // namespace ocq::tools
