// A chip that drives a transport-stream input of the bridge with its own
// data (an MPEG encoder): while it is attached the input takes its bytes
// from the feed instead of its own packet source, at the feed's rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ocq::sim {

class StreamFeed {
public:
    virtual ~StreamFeed() = default;
    // Appends the next `bytes` bytes that arrive at the input; false when
    // nothing arrives now (the input fills no buffer).
    virtual bool Produce(size_t bytes, std::vector<uint8_t>& out) = 0;
    // The rate the bytes arrive at in bit/s; 0 while nothing arrives.
    virtual uint64_t BitRate() const = 0;
};

} // namespace ocq::sim
