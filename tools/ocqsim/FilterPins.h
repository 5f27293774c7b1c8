// Pin requests of a filter as an application sends them through the
// kernel-streaming client (KSPROPSETID_Pin): the pin count, a pin's data
// flow, any pin property into a buffer the first query sizes, and the
// buffer size an open pin's allocator framing asks for.
#pragma once

#include "platform/ks.h"

#include <vector>

namespace ocq::platform::ksclient {
class KsFilter;
class KsPin;
}

namespace ocq::tools {

// A pin property (KSP_PIN request) into a buffer sized by a first query.
NTSTATUS PinProperty(platform::ksclient::KsFilter& filter, ULONG pin, ULONG id, std::vector<UCHAR>* result);

NTSTATUS PinCount(platform::ksclient::KsFilter& filter, ULONG* count);

// The direction of a pin's data (KSPIN_DATAFLOW_IN or _OUT; 0 when the
// filter does not say).
ULONG PinDataFlow(platform::ksclient::KsFilter& filter, ULONG pin);

// The buffer size an open pin's allocator framing asks for: the extended
// framing's first item as the pin set it with its format, else the plain
// framing; 0 when the pin gives neither.
ULONG FramingFrameSize(platform::ksclient::KsPin& pin);

} // namespace ocq::tools
