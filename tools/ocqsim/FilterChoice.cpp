/*
 * Turns the options into an index into the given filter list, or -1 with a message in *error. A
 * --filter value decides alone: digits pick by list number, other text by friendly name. Only
 * without it does a digital tune search the network tuners by the name endings
 * NetworkTunerSuffixes gives for its standard. Numbers shown to or typed by the user count from 1,
 * returned indexes from 0.
 */
#include "tools/ocqsim/FilterChoice.h"

#include "tools/ocqsim/DigitalTuning.h"

namespace ocq::tools {

namespace {

// "; the card's filters: 1 "NAME", 2 "NAME", ..."
std::string FilterNames(const std::vector<CardFilter>& filters) {
    std::string names = "; the card's filters:";
    for (size_t i = 0; i < filters.size(); ++i)
        names += (i ? ", " : " ") + std::to_string(i + 1) + " \"" + filters[i].name + "\"";
    return filters.empty() ? "; the card has no filters" : names;
}

// The filters of a friendly name; more than one is refused with their
// numbers and paths, so that the user picks one by number.
int ChooseByName(const std::string& wanted, const std::vector<CardFilter>& filters, std::string* error) {
    std::vector<size_t> found;
    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i].name == wanted) found.push_back(i);
    if (found.size() == 1) return static_cast<int>(found[0]);
    if (found.empty()) {
        *error = "--filter '" + wanted + "': no such filter" + FilterNames(filters);
        return -1;
    }
    std::string numbers, paths;
    for (size_t n = 0; n < found.size(); ++n) {
        // Hits at indexes 0, 2 and 3 read "1, 3 and 4": nothing before the first, " and " before
        // the last, commas between.
        const char* separator = n == 0 ? "" : n + 1 == found.size() ? " and " : ", ";
        numbers += separator + std::to_string(found[n] + 1);
        paths += separator + std::to_string(filters[found[n]].path);
    }
    *error = "--filter '" + wanted + "' names filters " + numbers + " (paths " + paths +
             "); choose one by its number";
    return -1;
}

} // namespace

bool HasCategory(const CardFilter& filter, const GUID& category) {
    for (const GUID& c : filter.categories)
        if (c == category) return true;
    return false;
}

int ChooseFilter(const ApplicationOptions& options, const std::vector<CardFilter>& filters, std::string* error) {
    if (!options.filter.empty()) {
        const std::string& wanted = options.filter;
        // A single non-digit makes the value a friendly name, so a filter whose name is all digits
        // can be picked by number only.
        if (wanted.find_first_not_of("0123456789") != std::string::npos)
            return ChooseByName(wanted, filters, error);
        // At most five digits keep std::stoul in range; longer values become 0, which the next
        // test refuses like a typed 0. "2" gives index 1.
        const size_t number = wanted.size() < 6 ? std::stoul(wanted) : 0;
        if (number >= 1 && number <= filters.size()) return static_cast<int>(number - 1);
        *error = "--filter '" + wanted + "': no such filter" + FilterNames(filters);
        return -1;
    }
    const std::vector<std::string> suffixes =
        options.tuneDigital ? NetworkTunerSuffixes(options.digitalStandard) : std::vector<std::string>{};
    // Suffixes form the outer loop, so an earlier suffix wins over an earlier filter; card order
    // only decides between filters that match the same suffix.
    for (const std::string& suffix : suffixes) {
        for (size_t i = 0; i < filters.size(); ++i) {
            const std::string& name = filters[i].name;
            if (HasCategory(filters[i], KSCATEGORY_BDA_NETWORK_TUNER) && name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return static_cast<int>(i);
        }
    }
    *error = options.tuneDigital ? "--tune-digital: the card has no network tuner for " + options.digitalStandard +
                                       "; name one with --filter" + FilterNames(filters)
                                 : "no filter chosen: name one with --filter";
    return -1;
}

} // namespace ocq::tools
