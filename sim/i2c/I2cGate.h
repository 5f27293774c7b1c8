// A switch between an I2C bus and the devices behind it: a demodulator's
// repeater bit or a decoder's gate bit. The chip that owns the gate opens and
// closes it from its register writes; a device attached behind a closed gate
// does not see the bus and its address is not acknowledged.
#pragma once

#include <atomic>

namespace ocq::sim {

class I2cGate {
public:
    explicit I2cGate(bool open = false) : open_(open) {}
    void Open() { open_.store(true); }
    void Close() { open_.store(false); }
    void Set(bool open) { open_.store(open); }
    bool IsOpen() const { return open_.load(); }

private:
    std::atomic<bool> open_;
};

} // namespace ocq::sim
