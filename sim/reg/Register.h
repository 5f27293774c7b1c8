// One 32-bit hardware register of a block model, with its behaviour.
//
// The bus side reads and writes through Read() and Write(value, laneMask)
// (laneMask: the byte lanes the access enables). The chip side — the model's
// own logic — changes the value with Set/SetBits/ClearBits, and tests look at
// it with Value() without the side effects of a bus read.
//
// Each register keeps its state behind its own lock (the state is shared with
// clock events that settle it later), so a block model needs no lock for its
// registers. Callbacks a behaviour makes run outside that lock.
//
// SetNeverSettles(true) is the fault switch of every behaviour: whatever a
// register would do by itself over time or in answer to a write (clear a
// status bit, clear a self-clearing bit, become ready) does not happen.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/device/Clock.h"

namespace ocq::sim {

class Register {
public:
    explicit Register(uint32_t initial = 0);
    virtual ~Register();
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    // Bus side.
    uint32_t Read();
    void Write(uint32_t value, uint32_t laneMask = 0xFFFFFFFFu);

    // Chip side.
    uint32_t Value() const;
    void Set(uint32_t value);
    void SetBits(uint32_t bits);
    void ClearBits(uint32_t bits);
    // Clears bits as a write-1-to-clear acknowledge would; behaviours that can
    // refuse (a status that never clears) override it.
    virtual void Acknowledge(uint32_t bits);

    void SetNeverSettles(bool never);
    bool NeverSettles() const;

protected:
    struct State {
        std::mutex mutex;
        uint32_t value = 0;
        bool neverSettles = false;
        uint64_t generation = 0;               // bumped when a pending settle is superseded
        platform::ClockEventId pendingEvent = 0;
    };

    // Called with the state locked. WriteLocked returns the trigger bits for
    // OnTriggered, which runs after the lock is released (0: no call).
    virtual uint32_t ReadLocked(State& s);
    virtual uint32_t WriteLocked(State& s, uint32_t value, uint32_t mask) = 0;
    virtual void OnTriggered(uint32_t bits);
    virtual void OnNeverSettlesChanged(bool never);

    const std::shared_ptr<State>& SharedState() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

} // namespace ocq::sim
