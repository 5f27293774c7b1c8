/*
 * These tests pin down what the interlocked operations return and what they leave in memory, for
 * 32-bit, 64-bit and pointer values, then check that concurrent increments are not lost. The
 * single-threaded steps form a chain, so changing one step alters the values expected after it.
 */
#include "platform/nt.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq::platform;

TEST(Interlocked, ReturnValuesFollowTheDocumentation) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    // The new value comes before the comparand: 9 is not 8, so 1 is not stored.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9); // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 4), 1);
    // From here v goes 5, 0x15, 0x14, 0x10, while each call returns the value before its change.
    EXPECT_EQ(InterlockedOr(&v, 0x10), 5);
    EXPECT_EQ(InterlockedAnd(&v, 0x14), 0x15);
    EXPECT_EQ(InterlockedXor(&v, 0x04), 0x14);
    EXPECT_EQ(ReadAcquire(&v), 0x10);
    WriteRelease(&v, -1);
    EXPECT_EQ(ReadNoFence(&v), -1);
    EXPECT_EQ(InterlockedIncrement(&v), 0);

    volatile LONG64 w = 1LL << 40;
    EXPECT_EQ(InterlockedIncrement64(&w), (1LL << 40) + 1);
    // Returns the incremented value and brings w back to 1LL << 40, which the next comparison
    // needs.
    EXPECT_EQ(InterlockedExchangeAdd64(&w, -1), (1LL << 40) + 1);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 7, 1LL << 40), 1LL << 40);
    EXPECT_EQ(ReadAcquire64(&w), 7);

    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b); // no match
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
    EXPECT_EQ(ReadPointerAcquire(&p), &a);
    KeMemoryBarrier();
}

TEST(Interlocked, CountersStayExactUnderContention) {
    volatile LONG counter = 0;
    auto body = [&] {
        for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
    };
    {
        TestThread a("a", body), b("b", body), c("c", body);
    }
    // Three threads add 10000 each; a lost update would leave less.
    EXPECT_EQ(ReadAcquire(&counter), 30000);
}

} // namespace
