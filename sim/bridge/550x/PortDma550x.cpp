#include "sim/bridge/550x/PortDma550x.h"

#include <algorithm>

#include "platform/device/PhysicalMemory.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"

namespace ocq::sim {

PortDma550x::PortDma550x(unsigned port, BufferAddressBlock550x& sets, PageTableBlock550x& tables, Raise raise)
    : port_(port), sets_(sets), tables_(tables), raise_(std::move(raise)) {}

bool PortDma550x::Write(uint32_t deviceBase, uint32_t position, const uint8_t* data, size_t length) {
    if (!ClockRunning()) return false;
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

bool PortDma550x::WriteRun(uint32_t deviceBase, uint32_t position, uint64_t length, const Fill& fill) {
    const unsigned buffer = sets_.CurrentBuffer(port_);
    uint32_t address = deviceBase + sets_.Offset(port_, buffer) + position;
    bool ok = true;
    // Each page's bytes are produced straight into the page.
    struct Piece {
        const Fill* fill;
        uint64_t done;
    } piece{&fill, 0};
    const platform::PhysFillPiece produce = [](void* context, void* out, size_t at, size_t n) {
        auto* p = static_cast<Piece*>(context);
        (*p->fill)(p->done + at, static_cast<uint8_t*>(out), n);
    };
    // The run's table entries, fetched a burst at a time.
    uint64_t pages[512];
    unsigned fetched = 0, next = 0;
    for (uint64_t done = 0; done < length;) {
        const size_t chunk = (size_t)std::min<uint64_t>(length - done, 0x1000 - (address & 0xFFF));
        if (next == fetched) {
            const uint64_t left = ((address & 0xFFF) + (length - done) + 0xFFF) / 0x1000;
            fetched = tables_.TranslatePages(address, buffer, (unsigned)std::min<uint64_t>(left, 512), pages);
            next = 0;
        }
        piece.done = done;
        if (next == fetched || !platform::PhysFill(pages[next] | (address & 0xFFF), chunk, produce, &piece)) {
            ++faults_;
            ok = false;
        }
        if (next < fetched) ++next;
        address += (uint32_t)chunk;
        done += chunk;
    }
    return ok;
}

void PortDma550x::Complete() {
    if (!ClockRunning()) return;
    sets_.SetCurrentBuffer(port_, (sets_.CurrentBuffer(port_) + 1) & 7);
    ++completed_;
    if (raise_) raise_(port_);
}

} // namespace ocq::sim
