// Test hooks of the pool: outstanding blocks per tag and failure injection.
#pragma once

#include "platform/nt/types.h"

#include <string>
#include <vector>

namespace ocq::platform {

struct PoolBlockInfo {
    ULONG tag;
    size_t bytes;
    const void* address;
    uint64_t sequence; // allocation order, from 1
};

// Live blocks with the given allocation tag.
size_t PoolOutstandingCount(ULONG tag);
size_t PoolOutstandingTotal();
size_t PoolOutstandingBytes();
// The live blocks in allocation order (for a diagnostic when a test finds a leak).
std::vector<PoolBlockInfo> PoolOutstandingBlocks();
// Sequence number of the last allocation so far (0 before any): blocks with a
// higher sequence were allocated later.
uint64_t PoolLastSequence();
// "Ravn" for the tag of that name; non-printable bytes as \xNN.
std::string PoolTagText(ULONG tag);
// One line per live block: tag, size, address, sequence.
std::string PoolDescribeOutstanding();

// The n-th allocation from now (n = 1: the next one) fails; 0 cancels. With a
// tag other than 0 only allocations with that tag are counted.
void PoolFailNthAllocation(uint64_t n, ULONG tag = 0);
// Cancels any pending failure.
void PoolResetFailureInjection();
// Number of allocations refused by injection so far.
uint64_t PoolInjectedFailureCount();

} // namespace ocq::platform
