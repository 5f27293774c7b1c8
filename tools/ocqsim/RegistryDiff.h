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

// The lines of `dump` with every value line marked by where it came from:
// "; from the seed" when `seeded` (the tree before the driver loaded) held
// the same line under the same key, else "; written by the driver". The marks
// are comments of the dump format, so the text still loads as a seed.
std::vector<std::string> MarkRegistryOrigins(const std::string& seeded, const std::string& dump);

} // namespace ocq::tools
