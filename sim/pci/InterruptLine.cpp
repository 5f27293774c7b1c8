#include "sim/pci/InterruptLine.h"

#include <utility>

namespace ocq::sim {

void InterruptLine::SetListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    if (listener_) {
        listener_(level_);
    }
}

bool InterruptLine::Level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void InterruptLine::SetAsserted(bool asserted) {
    std::lock_guard lock(mutex_);
    asserted_ = asserted;
    UpdateLocked();
}

bool InterruptLine::IsAsserted() const {
    std::lock_guard lock(mutex_);
    return asserted_;
}

void InterruptLine::SetMasked(bool masked) {
    std::lock_guard lock(mutex_);
    masked_ = masked;
    UpdateLocked();
}

bool InterruptLine::IsMasked() const {
    std::lock_guard lock(mutex_);
    return masked_;
}

uint64_t InterruptLine::RisingEdges() const {
    std::lock_guard lock(mutex_);
    return risingEdges_;
}

// Called with the lock held; the lock is recursive so that a listener that
// runs the ISR on this thread may deassert the line from inside.
void InterruptLine::UpdateLocked() {
    const bool level = asserted_ && !masked_;
    if (level == level_) {
        return;
    }
    level_ = level;
    if (level) {
        ++risingEdges_;
    }
    if (listener_) {
        listener_(level);
    }
}

} // namespace ocq::sim
