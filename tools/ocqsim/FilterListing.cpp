/*
 * Walks the filter factories of a device, gathers for each what its registered interfaces tell an
 * application, then prints and opens them. CardFilters makes the join: the reference GUID of a
 * factory's descriptor, written by GuidText, is matched against the reference strings of the
 * interfaces in each of its categories. ListAndOpenFilters prints the whole list first and only
 * then opens by symbolic link, so the list is complete even when an open fails. Each factory is
 * counted as either opened or failed.
 */
#include "tools/ocqsim/FilterListing.h"

#include "platform/bda.h"
#include "platform/device/PnpManager.h"
#include "platform/ks.h"
#include "platform/ks/client/KsClient.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ocq::tools {

namespace {

struct NamedCategory {
    const GUID* guid;
    const char* name;
};

const NamedCategory kCategories[] = {
    {&KSCATEGORY_CAPTURE, "KSCATEGORY_CAPTURE"},
    {&KSCATEGORY_VIDEO, "KSCATEGORY_VIDEO"},
    {&KSCATEGORY_AUDIO, "KSCATEGORY_AUDIO"},
    {&KSCATEGORY_TVTUNER, "KSCATEGORY_TVTUNER"},
    {&KSCATEGORY_CROSSBAR, "KSCATEGORY_CROSSBAR"},
    {&KSCATEGORY_TVAUDIO, "KSCATEGORY_TVAUDIO"},
    {&KSCATEGORY_ENCODER, "KSCATEGORY_ENCODER"},
    {&KSCATEGORY_MULTIPLEXER, "KSCATEGORY_MULTIPLEXER"},
    {&KSCATEGORY_BDA_NETWORK_TUNER, "KSCATEGORY_BDA_NETWORK_TUNER"},
    {&KSCATEGORY_BDA_RECEIVER_COMPONENT, "KSCATEGORY_BDA_RECEIVER_COMPONENT"},
    {&KSCATEGORY_BDA_IP_SINK, "KSCATEGORY_BDA_IP_SINK"},
};

std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// The comparison is exact, so an interface matches only if its reference string has the braces and
// upper-case hex digits that GuidText writes.
bool SameText(const std::u16string& a, const std::string& b) { return Narrow(a) == b; }

} // namespace

std::string GuidText(const GUID& guid) {
    // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) and a terminating null, 39 of
    // the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string CategoryName(const GUID& category) {
    for (const NamedCategory& named : kCategories)
        if (*named.guid == category) return named.name;
    return GuidText(category);
}

std::vector<CardFilter> CardFilters(platform::PnpDevice* device) {
    std::vector<CardFilter> filters;
    // A null device, or one without a KS device, gives the loop no first factory and leaves the
    // list empty.
    PKSDEVICE ksDevice = device ? KsGetDeviceForDeviceObject(device->TopOfStack()) : nullptr;
    for (PKSFILTERFACTORY f = ksDevice ? KsDeviceGetFirstChildFilterFactory(ksDevice) : nullptr; f;
         f = KsFilterFactoryGetNextSiblingFilterFactory(f)) {
        CardFilter filter;
        const KSFILTER_DESCRIPTOR* descriptor = f->FilterDescriptor;
        if (descriptor && descriptor->ReferenceGuid) {
            filter.reference = GuidText(*descriptor->ReferenceGuid);
            // The path is the last byte of the reference GUID: one whose text ends in 03} gives
            // path 3.
            filter.path = descriptor->ReferenceGuid->Data4[7];
            for (ULONG i = 0; i < descriptor->CategoriesCount; ++i) {
                const GUID& category = descriptor->Categories[i];
                filter.categories.push_back(category);
                for (const auto& info :
                     platform::ksclient::ListInterfaces(category, device->PhysicalDeviceObject())) {
                    if (!SameText(info.referenceString, filter.reference)) continue;
                    // The first matching interface that has a link supplies it, while a later
                    // non-empty friendly name replaces an earlier one.
                    if (filter.link.empty()) filter.link = info.symbolicLink;
                    if (!info.friendlyName.empty()) filter.name = Narrow(info.friendlyName);
                }
            }
        }
        // A factory without a reference GUID is added too, with empty fields, so that list numbers
        // keep following the factory order.
        filters.push_back(std::move(filter));
    }
    return filters;
}

FilterListingResult ListAndOpenFilters(std::ostream& out, platform::PnpDevice* device) {
    FilterListingResult result;
    const std::vector<CardFilter> filters = CardFilters(device);
    result.factories = filters.size();
    out << "filter factories: " << filters.size() << "\n";

    std::vector<std::pair<std::string, std::u16string>> toOpen;
    for (const CardFilter& filter : filters) {
        if (filter.reference.empty()) {
            out << "  (a factory without a reference GUID)\n";
            ++result.failed;
            continue;
        }
        const std::string name = filter.name.empty() ? "(no friendly name)" : "\"" + filter.name + "\"";
        std::string categories;
        for (size_t i = 0; i < filter.categories.size(); ++i)
            categories += (i ? "|" : "") + CategoryName(filter.categories[i]);
        out << "  " << name << "  " << (categories.empty() ? "-" : categories) << "  " << filter.reference
            << "  path " << filter.path << "\n";
        toOpen.emplace_back(name, filter.link);
    }

    // Every filter opens and closes once, as an application would do it.
    platform::ksclient::Application app(1);
    for (const auto& [name, link] : toOpen) {
        std::unique_ptr<platform::ksclient::KsFilter> filter;
        // An empty link means that no matching interface gave one; it takes the same failure
        // branch as an open that was refused.
        const NTSTATUS status = link.empty() ? STATUS_OBJECT_NAME_NOT_FOUND
                                             : platform::ksclient::KsFilter::Open(app, link, &filter);
        if (!NT_SUCCESS(status)) {
            char code[16];
            std::snprintf(code, sizeof(code), "0x%08x", static_cast<unsigned>(status));
            out << "  " << name << " did not open: " << code << "\n";
            ++result.failed;
            continue;
        }
        // Closed before it is counted and before the next one opens, so no two filters of this
        // loop are open together.
        filter.reset();
        ++result.opened;
    }
    // Factories without a reference GUID count in failed but not in this total.
    if (!toOpen.empty()) out << "filters opened and closed: " << result.opened << " of " << toOpen.size() << "\n";
    return result;
}

} // namespace ocq::tools
