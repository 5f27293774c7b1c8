// Requests of ocqsim's application side through the kernel-streaming client,
// with the driver's status printed as the tool prints it.
#pragma once

#include <ostream>
#include <string>

#include "platform/ks.h"
#include "platform/ks/client/KsClient.h"

namespace ocq::tools {

// "0x........ NAME" of a status (the name when the tool knows it).
std::string StatusText(NTSTATUS status);

// Prints one request and its status; true when the driver accepted it.
bool Report(std::ostream& out, const std::string& what, NTSTATUS status);

// A u32 property of a node (KSP_NODE request), read or written.
NTSTATUS NodeGet(platform::ksclient::KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG* value);
NTSTATUS NodeSet(platform::ksclient::KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG value);

} // namespace ocq::tools
