// The filters a started card offers, as applications find them: one line per
// filter factory (friendly name, category, reference GUID, path), then each
// filter opened and closed once through the kernel-streaming client.
#pragma once

#include <ostream>

namespace ocq::platform {
class PnpDevice;
}

namespace ocq::tools {

struct FilterListingResult {
    size_t factories = 0;
    size_t opened = 0;  // filters that opened and closed again
    size_t failed = 0;  // filters that did not open, or have no interface
};

FilterListingResult ListAndOpenFilters(std::ostream& out, platform::PnpDevice* device);

} // namespace ocq::tools
