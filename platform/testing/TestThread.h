// A test's own thread, registered with the clock.
//
// A test that needs a second caller of the driver (a racing request, a waiter
// to wake) runs it on a TestThread. The thread is registered by the
// constructor, before it starts, so virtual time cannot skip past its first
// steps; its platform waits let time move on. Join() waits for it through a
// platform wait (a bare std::thread::join would stop virtual time while the
// body still needs it to move).
#pragma once

#include "platform/nt.h"

#include <functional>
#include <string>
#include <thread>

namespace ocq::platform {

class TestThread {
public:
    TestThread(std::string name, std::function<void()> body);
    ~TestThread(); // joins
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    // Waits for the body to return.
    void Join();
    // The thread's KTHREAD (valid until Join returns).
    PKTHREAD Thread() const { return thread_; }

private:
    PKTHREAD thread_ = nullptr;
    PVOID reference_ = nullptr; // keeps the KTHREAD alive until Join
    std::thread os_;
};

} // namespace ocq::platform
