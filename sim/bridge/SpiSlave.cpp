/*
 * Keeps the open transaction's bytes apart from the finished ones: a select starts an empty list,
 * exchanges append to it and a deselect adds it to the log, all under one mutex.
 */
#include "sim/bridge/SpiSlave.h"

namespace ocq::sim {

void SpiSlave::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void SpiSlave::Select() {
    std::lock_guard lock(mutex_);
    if (!selected_) {
        selected_ = true;
        current_.clear();
    }
}

void SpiSlave::Deselect() {
    std::lock_guard lock(mutex_);
    if (selected_) {
        selected_ = false;
        done_.push_back(current_);
        current_.clear();
    }
}

uint8_t SpiSlave::Exchange(uint8_t mosi) {
    std::lock_guard lock(mutex_);
    if (!selected_) {
        ++stray_;
        return 0xFF;
    }
    // Asked before mosi is stored, so the first byte's answer comes from an empty list. The mutex
    // is held and not recursive: a responder must not call back into this slave.
    const uint8_t miso = responder_ ? responder_(current_) : 0xFF;
    current_.push_back(mosi);
    return miso;
}

bool SpiSlave::Selected() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

std::vector<std::vector<uint8_t>> SpiSlave::Transactions() const {
    std::lock_guard lock(mutex_);
    return done_;
}

size_t SpiSlave::StrayBytes() const {
    std::lock_guard lock(mutex_);
    return stray_;
}

void SpiSlave::ClearLog() {
    std::lock_guard lock(mutex_);
    done_.clear();
    stray_ = 0;
}

} // namespace ocq::sim
