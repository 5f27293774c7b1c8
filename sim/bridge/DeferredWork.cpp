#include "sim/bridge/DeferredWork.h"

#include "platform/device/Clock.h"

namespace ocq::sim {

DeferredWork::DeferredWork() : token_(std::make_shared<Token>()) {}

DeferredWork::~DeferredWork() {
    std::lock_guard lock(token_->mutex);
    token_->alive = false;
}

void DeferredWork::After(uint64_t delayNs, std::function<void()> work) {
    std::shared_ptr<Token> token = token_;
    platform::ClockScheduleEvent(platform::ClockNowNs() + delayNs, [token, work = std::move(work)] {
        std::lock_guard lock(token->mutex);
        if (token->alive) {
            work();
        }
    });
}

} // namespace ocq::sim
