/*
 * Builds a remote-control frame as a list of carrier levels, one per unit time, and converts it to
 * signed run lengths. EncodeIrFrame picks the RC-5 or RC-6 builder, which appends its parts in
 * sending order, and then trims the dark ends. IrFramePulses takes the finished frame and merges
 * equal neighbouring levels into one duration.
 */
#include "sim/infrared/IrFrameEncoder.h"

#include <cstddef>

namespace ocq::sim {

namespace {

constexpr uint32_t kRc5PeriodUs = 113778;
constexpr uint32_t kRc6PeriodUs = 107000;
constexpr uint32_t kRc6Mode0 = 0;
constexpr uint32_t kRc6Mode6 = 6;

// count bits of value, most significant first, each as two half bits: mark
// then space for a 1 when oneIsMarkFirst, else space then mark.
void PutBits(std::vector<uint8_t>& levels, uint32_t value, unsigned count, bool oneIsMarkFirst) {
    // Value bits above count are not sent: command 0x63 in 6 bits goes out as 0x23. The test
    // before the decrement lets the unsigned index reach 0 and stop there.
    for (unsigned i = count; i-- > 0;) {
        const bool bit = ((value >> i) & 1u) != 0;
        const uint8_t first = bit == oneIsMarkFirst ? 1 : 0;
        levels.push_back(first);
        levels.push_back(first ^ 1u);
    }
}

void PutLevel(std::vector<uint8_t>& levels, uint8_t level, unsigned units) {
    levels.insert(levels.end(), units, level);
}

// The light starts with the first mark and ends with the last.
void TrimSpaces(std::vector<uint8_t>& levels) {
    while (!levels.empty() && levels.back() == 0) levels.pop_back();
    // An all-space list has already been emptied from the back, so lead stays 0 and the erase does
    // nothing.
    std::size_t lead = 0;
    while (lead < levels.size() && levels[lead] == 0) ++lead;
    levels.erase(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(lead));
}

IrFrame EncodeRc5(const IrKeyCode& key) {
    IrFrame frame{kRc5UnitUs, {}};
    // Bit 6 of the command travels inverted in the second start bit. Commands 0x23 and 0x63 send
    // the same six low bits and differ only here: field 1 for the first, 0 for the second.
    const uint32_t field = (key.command & 0x40u) ? 0 : 1;
    PutBits(frame.levels, 1, 1, false);
    PutBits(frame.levels, field, 1, false);
    PutBits(frame.levels, key.toggle ? 1 : 0, 1, false);
    PutBits(frame.levels, key.address, 5, false);
    PutBits(frame.levels, key.command, 6, false);
    return frame;
}

IrFrame EncodeRc6(const IrKeyCode& key) {
    IrFrame frame{kRc6UnitUs, {}};
    const bool mode6 = key.protocol == IrProtocol::Rc6Mode6Long;
    PutLevel(frame.levels, 1, 6);
    PutLevel(frame.levels, 0, 2);
    PutBits(frame.levels, 1, 1, true);
    PutBits(frame.levels, mode6 ? kRc6Mode6 : kRc6Mode0, 3, true);
    // The trailer bit takes two units per half.
    const bool trailer = mode6 ? false : key.toggle;
    // PutBits gives one unit per half, so the double-width bit is laid down directly: mark then
    // space for a 1, as in the other RC-6 bits.
    PutLevel(frame.levels, trailer ? 1 : 0, 2);
    PutLevel(frame.levels, trailer ? 0 : 1, 2);
    if (mode6) {
        PutBits(frame.levels, 1, 1, true); // long form
        PutBits(frame.levels, key.customer, 15, true);
        PutBits(frame.levels, key.toggle ? 1 : 0, 1, true);
        PutBits(frame.levels, key.address, 7, true);
        PutBits(frame.levels, key.command, 8, true);
    } else {
        PutBits(frame.levels, key.address, 8, true);
        PutBits(frame.levels, key.command, 8, true);
    }
    return frame;
}

} // namespace

IrFrame EncodeIrFrame(const IrKeyCode& key) {
    // Whatever is not RC-5 takes the RC-6 path, where a protocol other than the mode 6 long form
    // is sent as mode 0.
    IrFrame frame = key.protocol == IrProtocol::Rc5 ? EncodeRc5(key) : EncodeRc6(key);
    TrimSpaces(frame.levels);
    return frame;
}

std::vector<int32_t> IrFramePulses(const IrFrame& frame) {
    std::vector<int32_t> pulses;
    // Runs join across bit borders: in mode 6 the two-unit trailer mark and the first half of the
    // long-form bit make three units, 3 * 444 = 1332 us. An empty frame gives no pulses.
    for (std::size_t i = 0; i < frame.levels.size();) {
        std::size_t run = i;
        while (run < frame.levels.size() && frame.levels[run] == frame.levels[i]) ++run;
        const int32_t length = static_cast<int32_t>((run - i) * frame.unitUs);
        pulses.push_back(frame.levels[i] ? length : -length);
        i = run;
    }
    return pulses;
}

uint32_t IrFramePeriodUs(IrProtocol protocol) { return protocol == IrProtocol::Rc5 ? kRc5PeriodUs : kRc6PeriodUs; }

} // namespace ocq::sim
