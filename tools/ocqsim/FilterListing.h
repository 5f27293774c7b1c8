// The filters a started card offers, as applications find them: one line per
// filter factory (friendly name, category, reference GUID, path), then each
// filter opened and closed once through the kernel-streaming client.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/ks.h"

namespace ocq::platform {
class PnpDevice;
}

namespace ocq::tools {

struct FilterListingResult {
    size_t factories = 0;
    size_t opened = 0;  // filters that opened and closed again
    size_t failed = 0;  // filters that did not open, or have no interface
};

// One filter factory of the card as applications find it: its friendly
// name (empty when its interfaces carry none), categories, reference GUID,
// path and the symbolic link of its interface in its first category.
struct CardFilter {
    std::string name;
    std::vector<GUID> categories;
    std::string reference;
    unsigned path = 0;
    std::u16string link;
};

// The card's filters in the order of its factories (the list numbers of
// --list and --filter count from 1 in this order).
std::vector<CardFilter> CardFilters(platform::PnpDevice* device);

std::string CategoryName(const GUID& category);
std::string GuidText(const GUID& guid);

FilterListingResult ListAndOpenFilters(std::ostream& out, platform::PnpDevice* device);

} // namespace ocq::tools
