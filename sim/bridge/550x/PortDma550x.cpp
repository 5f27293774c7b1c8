#include "sim/bridge/550x/PortDma550x.h"

#include <algorithm>

#include "platform/device/PhysicalMemory.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"

namespace ocq::sim {

PortDma550x::PortDma550x(unsigned port, BufferAddressBlock550x& sets, PageTableBlock550x& tables, Raise raise)
    : port_(port), sets_(sets), tables_(tables), raise_(std::move(raise)) {}

bool PortDma550x::Write(uint32_t deviceBase, uint32_t position, const uint8_t* data, size_t length) {
    const unsigned buffer = sets_.CurrentBuffer(port_);
    uint32_t address = deviceBase + sets_.Offset(port_, buffer) + position;
    bool ok = true;
    while (length > 0) {
        const size_t chunk = std::min<size_t>(length, 0x1000 - (address & 0xFFF));
        uint64_t bus = 0;
        if (!tables_.Translate(address, buffer, &bus) || !platform::PhysWrite(bus, data, chunk)) {
            ++faults_;
            ok = false;
        }
        address += (uint32_t)chunk;
        data += chunk;
        length -= chunk;
    }
    return ok;
}

void PortDma550x::Complete() {
    sets_.SetCurrentBuffer(port_, (sets_.CurrentBuffer(port_) + 1) & 7);
    ++completed_;
    if (raise_) raise_(port_);
}

} // namespace ocq::sim
