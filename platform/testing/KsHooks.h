// Test hooks of the kernel-streaming stand-in: what the framework itself
// answers on every filter and pin, beside what a driver's automation tables
// add, so that a test can send those requests as an application may.
#pragma once

#include "platform/ks.h"

namespace ocq::platform {

// The framework's own property sets of a filter (pin and topology) or of a
// pin (connection), in the form a driver's automation table has.
const KSAUTOMATION_TABLE* KsTestFrameworkTable(KSOBJECTTYPE type);

} // namespace ocq::platform
