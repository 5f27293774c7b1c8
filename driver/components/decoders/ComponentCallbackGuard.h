// Keeps a component's event callbacks off its state while the component
// closes.
//
// An interrupt unit calls copies of its subscribers' callbacks outside its
// lock, so a callback can still be running on the dispatcher thread when the
// subscriber's Unsubscribe has returned. A component whose callback reaches
// state that its Close frees counts its running callbacks here: a callback
// enters (and does nothing once the component closes), Close marks the guard
// closing, unsubscribes, then drains it before it frees anything.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/ComponentOs.h"

struct ComponentCallbackGuard {
    LONG volatile Running;
    LONG volatile Closing;
};

// False when the component is closing: the callback must leave at once
// (without calling CallbackGuard_Leave).
inline bool CallbackGuard_Enter(ComponentCallbackGuard* guard) {
    InterlockedIncrement(&guard->Running);
    if (ReadAcquire(&guard->Closing) == 0) return true;
    InterlockedDecrement(&guard->Running);
    return false;
}

inline void CallbackGuard_Leave(ComponentCallbackGuard* guard) { InterlockedDecrement(&guard->Running); }

// Opening: callbacks run again.
inline void CallbackGuard_Open(ComponentCallbackGuard* guard) { InterlockedExchange(&guard->Closing, 0); }

// Closing: new callbacks leave at once.
inline void CallbackGuard_Close(ComponentCallbackGuard* guard) { InterlockedExchange(&guard->Closing, 1); }

// Waits until no callback runs any more (in 1 ms sleeps at PASSIVE_LEVEL,
// short stalls above it).
inline void CallbackGuard_Drain(ComponentCallbackGuard* guard) {
    while (ReadAcquire(&guard->Running) != 0) {
        if (KeGetCurrentIrql() == PASSIVE_LEVEL) ComponentOs_Sleep(1);
        else ComponentOs_Delay(0);
    }
}
