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

std::string GuidText(const GUID& guid) {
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

std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

bool SameText(const std::u16string& a, const std::string& b) { return Narrow(a) == b; }

} // namespace

FilterListingResult ListAndOpenFilters(std::ostream& out, platform::PnpDevice* device) {
    FilterListingResult result;
    PKSDEVICE ksDevice = device ? KsGetDeviceForDeviceObject(device->TopOfStack()) : nullptr;
    std::vector<PKSFILTERFACTORY> factories;
    for (PKSFILTERFACTORY f = ksDevice ? KsDeviceGetFirstChildFilterFactory(ksDevice) : nullptr; f;
         f = KsFilterFactoryGetNextSiblingFilterFactory(f))
        factories.push_back(f);
    result.factories = factories.size();
    out << "filter factories: " << factories.size() << "\n";

    // Each factory's interface in its first category is the one opened.
    std::vector<std::pair<std::string, std::u16string>> toOpen;
    for (PKSFILTERFACTORY factory : factories) {
        const KSFILTER_DESCRIPTOR* descriptor = factory->FilterDescriptor;
        if (!descriptor || !descriptor->ReferenceGuid) {
            out << "  (a factory without a reference GUID)\n";
            ++result.failed;
            continue;
        }
        const std::string reference = GuidText(*descriptor->ReferenceGuid);
        std::string name = "(no friendly name)";
        std::u16string link;
        std::string categories;
        for (ULONG i = 0; i < descriptor->CategoriesCount; ++i) {
            const GUID& category = descriptor->Categories[i];
            categories += (i ? "|" : "") + CategoryName(category);
            for (const auto& info : platform::ksclient::ListInterfaces(category, device->PhysicalDeviceObject())) {
                if (!SameText(info.referenceString, reference)) continue;
                if (link.empty()) link = info.symbolicLink;
                if (!info.friendlyName.empty()) name = "\"" + Narrow(info.friendlyName) + "\"";
            }
        }
        out << "  " << name << "  " << (categories.empty() ? "-" : categories) << "  " << reference << "  path "
            << static_cast<unsigned>(descriptor->ReferenceGuid->Data4[7]) << "\n";
        toOpen.emplace_back(name, link);
    }

    // Every filter opens and closes once, as an application would do it.
    platform::ksclient::Application app(1);
    for (const auto& [name, link] : toOpen) {
        std::unique_ptr<platform::ksclient::KsFilter> filter;
        const NTSTATUS status = link.empty() ? STATUS_OBJECT_NAME_NOT_FOUND
                                             : platform::ksclient::KsFilter::Open(app, link, &filter);
        if (!NT_SUCCESS(status)) {
            char code[16];
            std::snprintf(code, sizeof(code), "0x%08x", static_cast<unsigned>(status));
            out << "  " << name << " did not open: " << code << "\n";
            ++result.failed;
            continue;
        }
        filter.reset();
        ++result.opened;
    }
    if (!toOpen.empty()) out << "filters opened and closed: " << result.opened << " of " << toOpen.size() << "\n";
    return result;
}

} // namespace ocq::tools
