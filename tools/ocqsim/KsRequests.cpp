/*
 * Formats driver statuses for printing and wraps one-ULONG node property requests for the
 * application side. NodeGet and NodeSet return the driver's status untouched, and a caller hands
 * it to Report, which prints it through StatusText and reduces it to success or failure.
 */
#include "tools/ocqsim/KsRequests.h"

#include <cstdio>

namespace ocq::tools {

using platform::ksclient::KsFilter;

std::string StatusText(NTSTATUS status) {
    struct Named {
        NTSTATUS status;
        const char* name;
    };
    static const Named kNames[] = {
        {STATUS_SUCCESS, "STATUS_SUCCESS"},
        {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
        {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
        {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED"},
        {STATUS_NO_MATCH, "STATUS_NO_MATCH"},
        {STATUS_NOT_FOUND, "STATUS_NOT_FOUND"},
        {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
        {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
        {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE"},
        {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
        {STATUS_PROPSET_NOT_FOUND, "STATUS_PROPSET_NOT_FOUND"},
        {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED"},
    };
    // Ten characters and the terminator fit the 16 bytes. The cast gives %x the unsigned value it
    // needs, so STATUS_NOT_FOUND prints as "0xc0000225 STATUS_NOT_FOUND"; a status outside the
    // table prints as the number alone.
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08x", static_cast<unsigned>(status));
    for (const Named& named : kNames)
        if (named.status == status) return std::string(code) + " " + named.name;
    return code;
}

// Prints one request and its status; true when the driver accepted it.
bool Report(std::ostream& out, const std::string& what, NTSTATUS status) {
    out << "  " << what << ": " << StatusText(status) << "\n";
    // NT_SUCCESS also accepts informational codes, so a status other than STATUS_SUCCESS can
    // return true.
    return NT_SUCCESS(status);
}

NTSTATUS NodeGet(KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG* value) {
    // The request's buffer comes from the filter's owner, not from the caller's variable. It is
    // copied to *value whatever the status, so check the status before using the value.
    auto* data = static_cast<ULONG*>(filter.Owner().Allocate(sizeof(ULONG)));
    const NTSTATUS status = filter.NodeProperty(node, set, id, KSPROPERTY_TYPE_GET, data, sizeof(ULONG));
    *value = *data;
    return status;
}

NTSTATUS NodeSet(KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG value) {
    auto* data = static_cast<ULONG*>(filter.Owner().Allocate(sizeof(ULONG)));
    *data = value;
    return filter.NodeProperty(node, set, id, KSPROPERTY_TYPE_SET, data, sizeof(ULONG));
}

} // namespace ocq::tools
