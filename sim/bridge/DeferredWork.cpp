#include "sim/bridge/DeferredWork.h"

#include "platform/device/Clock.h"

namespace ocq::sim {

namespace {

// The due time of the deferred work running on this thread (the clock's event
// thread), 0 outside deferred work.
thread_local uint64_t t_runningDueNs = 0;

} // namespace

DeferredWork::DeferredWork() : token_(std::make_shared<Token>()) {}

DeferredWork::~DeferredWork() {
    std::lock_guard lock(token_->mutex);
    token_->alive = false;
}

void DeferredWork::After(uint64_t delayNs, std::function<void()> work) {
    std::shared_ptr<Token> token = token_;
    const uint64_t dueNs = (t_runningDueNs != 0 ? t_runningDueNs : platform::ClockNowNs()) + delayNs;
    platform::ClockScheduleEvent(dueNs, [token, dueNs, work = std::move(work)] {
        std::lock_guard lock(token->mutex);
        if (token->alive) {
            const uint64_t outer = t_runningDueNs;
            t_runningDueNs = dueNs;
            work();
            t_runningDueNs = outer;
        }
    });
}

} // namespace ocq::sim
