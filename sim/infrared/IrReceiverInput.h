// What a remote control shines at: an infrared receiver of a chip model.
// The pulse train starts at the current clock time (+ us carrier on, - us
// carrier off); the carrier fills the marks.
#pragma once

#include <cstdint>
#include <vector>

namespace ocq::sim {

class IrReceiverInput {
public:
    virtual ~IrReceiverInput() = default;
    virtual void Illuminate(const std::vector<int32_t>& microseconds, uint32_t carrierHz) = 0;
};

} // namespace ocq::sim
