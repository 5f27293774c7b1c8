// Test hooks of DMA adapters and common buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocq::platform {

// Adapters handed out and not yet put back.
size_t DmaAdapterCount();
// Common buffers allocated and not yet freed (all adapters).
size_t DmaCommonBufferCount();
// The n-th AllocateCommonBuffer from now fails (n = 1: the next); 0 cancels.
void DmaFailNthCommonBuffer(uint64_t n);
// The next IoGetDmaAdapter returns null.
void DmaFailNextAdapter(bool fail);
void DmaResetFailureInjection();

} // namespace ocq::platform
