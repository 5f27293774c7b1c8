/*
 * Moves a port's data into host memory page by page. WriteBytes presents its bytes as a single
 * line and goes through WriteLines, which translates device addresses in batches and hands the bus
 * addresses to the line writer. Complete is a separate call for after the write: it advances the
 * buffer index that the next WriteLines reads.
 */
#include "sim/bridge/550x/PortDma550x.h"

#include <algorithm>

#include "platform/device/PhysicalMemory.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"

namespace ocq::sim {

PortDma550x::PortDma550x(unsigned port, BufferAddressBlock550x& sets, PageTableBlock550x& tables, Raise raise)
    : port_(port), sets_(sets), tables_(tables), raise_(std::move(raise)) {}

// The clock is tested first, so a write refused for a stopped clock is not counted as a stall.
bool PortDma550x::Moves() {
    if (!ClockRunning()) return false;
    if (tables_.UnitReady(port_)) return true;
    ++stalls_;
    return false;
}

bool PortDma550x::WriteBytes(uint32_t deviceBase, std::vector<uint8_t>& bytes) {
    if (bytes.size() > UINT32_MAX) return false;
    const auto length = static_cast<uint32_t>(bytes.size());
    // The bytes are already in the line buffer, so there is nothing to make.
    const LineDmaWriter::MakeLine asTheyStand = [](void*, uint32_t, uint8_t*) {};
    LineDmaWriter writer({1, length, length}, bytes, asTheyStand, nullptr);
    return WriteLines(deviceBase, writer);
}

bool PortDma550x::WriteLines(uint32_t deviceBase, LineDmaWriter& writer) {
    if (!Moves()) return false;
    const unsigned buffer = sets_.CurrentBuffer(port_);
    const uint32_t start = deviceBase + sets_.Offset(port_, buffer);
    uint64_t pages[512];
    // Hands the writer the pages of `length` bytes from device address
    // `address` on: piece(bus or nullptr, offset into the range, length).
    const auto walk = [&](uint32_t address, uint64_t length, const auto& piece) {
        unsigned fetched = 0, next = 0;
        for (uint64_t done = 0; done < length;) {
            const uint32_t chunk = (uint32_t)std::min<uint64_t>(length - done, 0x1000 - (address & 0xFFF));
            // After a failed fetch both counters are 0, so this page is passed on as nullptr and
            // the next page tries a fetch again.
            if (next == fetched) {
                // Counts the pages touched, partial ones included: 0x1200 bytes from page offset
                // 0xF00 give 3, walked as pieces of 0x100, 0x1000 and 0x100.
                const uint64_t left = ((address & 0xFFF) + (length - done) + 0xFFF) / 0x1000;
                fetched = tables_.TranslatePages(address, buffer, (unsigned)std::min<uint64_t>(left, 512), pages);
                next = 0;
            }
            piece(next < fetched ? &pages[next] : nullptr, done, chunk, address & 0xFFF);
            if (next < fetched) ++next;
            address += chunk;
            done += chunk;
        }
    };
    uint64_t unreached = 0;
    if (writer.Disjoint()) {
        walk(start, writer.SpanBytes(), [&](const uint64_t* page, uint64_t offset, uint32_t length, uint32_t within) {
            if (page)
                writer.AddPage(*page | within, offset, length);
            else
                writer.SkipPage(offset, length);
        });
    } else {
        for (uint32_t line = 0; line < writer.Lines(); ++line)
            walk(start + line * writer.Pitch(), writer.BytesPerLine(),
                 [&](const uint64_t* page, uint64_t offset, uint32_t length, uint32_t within) {
                     if (page)
                         writer.AddLinePiece(*page | within, line, (uint32_t)offset, length);
                     else
                         ++unreached;
                 });
    }
    const uint64_t faults = writer.Finish() + unreached;
    faults_ += faults;
    return faults == 0;
}

// Tests clock and unit again, because a caller may come here after a dropped write. The index
// wraps from 7 to 0 and moves before the vector is raised, so the callback already finds the next
// buffer current.
void PortDma550x::Complete() {
    if (!ClockRunning() || !tables_.UnitReady(port_)) return;
    sets_.SetCurrentBuffer(port_, (sets_.CurrentBuffer(port_) + 1) & 7);
    ++completed_;
    if (raise_) raise_(port_);
}

} // namespace ocq::sim
