// An interrupt handler that counts its calls.
#pragma once

#include <atomic>

#include "driver/bridge/InterruptController.h"

namespace ocq::bridge_test {

// Service and Deferred share one pattern: a ULONG-sized payload is stored as the last vector
// before the atomic count rises, so a thread that has seen the new count also finds its vector;
// both always answer RES_OK.
class CountingHandler : public CInterruptHandler {
public:
    RESULT Service(PVOID data, ULONG size) override {
        if (data && size == sizeof(ULONG)) lastVector = *static_cast<ULONG*>(data);
        ++services;
        return RES_OK;
    }
    RESULT Deferred(PVOID data, ULONG size) override {
        if (data && size == sizeof(ULONG)) lastVector = *static_cast<ULONG*>(data);
        ++deferreds;
        return RES_OK;
    }

    std::atomic<int> services{0};
    std::atomic<int> deferreds{0};
    std::atomic<ULONG> lastVector{0};
};

} // namespace ocq::bridge_test
