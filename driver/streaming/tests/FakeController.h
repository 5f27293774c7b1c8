// An interrupt controller for the streaming tests: the card's pending
// vectors are its status word. Service takes and clears them, counts an
// event for every handler registered on a pending vector and calls the
// handler's Service at once; Deferred hands at most two events per handler
// to its Deferred. Table changes keep apart from the ISR (the interrupt's
// synchronisation) and from the DPC (a spin lock), as the bridge's
// controllers do.
#pragma once

#include "driver/bridge/InterruptController.h"
#include "platform/nt.h"

#include <atomic>
#include <vector>

namespace ocq::streaming_test {

class FakeController : public CInterruptController {
public:
    FakeController() {
        KeInitializeSpinLock(&lock_);
        entries_.reserve(64);
    }

    void SetInterrupt(PKINTERRUPT interrupt) { interrupt_ = interrupt; }
    // The card's side: a vector fired.
    void Pend(ULONG vector) { pending_.fetch_or(1ull << (vector & 63)); }
    bool AnyPending() const { return pending_.load() != 0; }

    RESULT Service(PVOID, ULONG) override {
        uint64_t fired = pending_.exchange(0);
        if (!fired) return RES_WRONG_STATE; // not ours
        for (Entry& e : entries_) {
            if (!(fired & (1ull << (e.vector & 63)))) continue;
            e.pending->fetch_add(1);
            ULONG vector = e.vector;
            e.handler->Service(&vector, sizeof(vector));
        }
        ++services;
        return RES_QUEUE_DPC;
    }
    RESULT Deferred(PVOID, ULONG) override {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        for (Entry& e : entries_) {
            for (int n = 0; n < 2; ++n) {
                int count = e.pending->load();
                if (count == 0 || !e.pending->compare_exchange_strong(count, count - 1)) break;
                ULONG vector = e.vector;
                e.handler->Deferred(&vector, sizeof(vector));
            }
        }
        KeReleaseSpinLock(&lock_, old);
        ++deferreds;
        return RES_OK;
    }
    RESULT RegisterHandler(ULONG vector, ULONG mode, CInterruptHandler* handler) override {
        if (!handler || vector >= 64) return RES_INVALID_ARG;
        Change change{this, true, vector, handler};
        Apply(&change);
        lastMode = mode;
        ++registrations;
        return RES_OK;
    }
    void UnregisterHandler(ULONG vector, CInterruptHandler* handler) override {
        Change change{this, false, vector, handler};
        Apply(&change);
        ++unregistrations;
    }
    RESULT SetPowerState(ULONG) override { return RES_OK; }

    size_t HandlerCount() const { return entries_.size(); }
    std::atomic<int> services{0}, deferreds{0}, registrations{0}, unregistrations{0};
    ULONG lastMode = 0;

private:
    struct Entry {
        ULONG vector;
        CInterruptHandler* handler;
        std::shared_ptr<std::atomic<int>> pending;
    };
    struct Change {
        FakeController* self;
        bool add;
        ULONG vector;
        CInterruptHandler* handler;
    };
    static BOOLEAN ApplyLocked(PVOID context) {
        auto* c = static_cast<Change*>(context);
        auto& entries = c->self->entries_;
        if (c->add) {
            entries.push_back({c->vector, c->handler, std::make_shared<std::atomic<int>>(0)});
        } else {
            for (size_t i = 0; i < entries.size();) {
                if (entries[i].vector == c->vector && entries[i].handler == c->handler)
                    entries.erase(entries.begin() + (long)i);
                else
                    ++i;
            }
        }
        return TRUE;
    }
    void Apply(Change* change) {
        KIRQL old;
        KeAcquireSpinLock(&lock_, &old);
        if (interrupt_)
            KeSynchronizeExecution(interrupt_, ApplyLocked, change);
        else
            ApplyLocked(change);
        KeReleaseSpinLock(&lock_, old);
    }

    KSPIN_LOCK lock_;
    PKINTERRUPT interrupt_ = nullptr;
    std::vector<Entry> entries_;
    std::atomic<uint64_t> pending_{0};
};

} // namespace ocq::streaming_test
