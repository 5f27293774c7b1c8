/*
 * Checks RtlComputeCrc32 against known checksums, on empty input and on input split in two.
 */
#include "platform/nt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const UCHAR* Bytes(const std::string& s) { return reinterpret_cast<const UCHAR*>(s.data()); }

TEST(RtlComputeCrc32Test, GivesTheStandardChecksumAndContinuesAcrossBlocks) {
    const std::string check = "123456789";
    EXPECT_EQ(0xCBF43926u, RtlComputeCrc32(0, Bytes(check), (ULONG)check.size()));
    EXPECT_EQ(0u, RtlComputeCrc32(0, nullptr, 0));
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const ULONG whole = RtlComputeCrc32(0, Bytes(text), (ULONG)text.size());
    EXPECT_EQ(0x414FA339u, whole);
    // Summing 10 bytes, then the remaining 33 from that result, must equal one pass over all 43.
    const ULONG first = RtlComputeCrc32(0, Bytes(text), 10);
    EXPECT_EQ(whole, RtlComputeCrc32(first, Bytes(text) + 10, (ULONG)text.size() - 10));
}

} // namespace
