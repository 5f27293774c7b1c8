// A wake-up event on the platform's dispatcher, so that a thread idling in a
// message loop or waiting for a sent message is a platform wait (virtual time
// moves on, and a thread that can never be woken is reported as a hang).
#pragma once

#include <cstdint>

namespace ocq::win32 {

class WakeEvent {
public:
    WakeEvent();  // auto-reset, not signalled
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    void Set();
    void Wait();

private:
    void* event_;
};

} // namespace ocq::win32
