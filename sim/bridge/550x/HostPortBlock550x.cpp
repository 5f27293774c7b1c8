/*
 * Turns accesses to the small windows into bus cycles against a model chip. Each access first
 * passes Reaches, which weighs the chip's wiring, the bus clock, the window's settings and the
 * GPIO state; if it fails, the chip only counts a miss. The chip then acts as a set of 32-bit
 * registers or as a decoder of 16-bit words, whose reads and writes share one address. The
 * configuration block drives nothing itself: its stored words matter when Reaches reads them.
 */
#include "sim/bridge/550x/HostPortBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SelfClearingRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {
constexpr uint16_t kMarkerBits = 0x300;
constexpr uint8_t kWriteStart = 0x09;
constexpr uint8_t kReadFromSub = 0x08;
constexpr uint8_t kReadOn = 0x10;
constexpr uint8_t kFiller = 0x05;

uint16_t MarkerOf(unsigned window) { return window % 2 ? 0x200 : 0x100; }
} // namespace

void HostBusChip::Wire(const Wiring& wiring) {
    std::lock_guard lock(mutex_);
    wiring_ = wiring;
    wired_ = true;
}

// out may be null, and is left untouched when no chip is wired.
bool HostBusChip::Wired(Wiring* out) const {
    std::lock_guard lock(mutex_);
    if (wired_ && out) *out = wiring_;
    return wired_;
}

void HostBusChip::Write(unsigned window, uint32_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    // Logged before decoding, so a framed write away from the window base shows in the log
    // although it has no effect.
    log_.push_back({true, window, offset, value});
    if (wiring_.mode == Mode::Register) {
        registers_[offset] = value;
        return;
    }
    // Framed: only the window base carries words, two per write.
    if (offset != 0) return;
    // The low half goes first. Through window 0, writing 0x00340109 and then 0x00AB0012 gives the
    // words 0x109, 0x034, 0x012 and 0x0AB, which store 0xAB at address 0x1234.
    FramedWord(window, (uint16_t)(value & 0xFFFF));
    FramedWord(window, (uint16_t)(value >> 16));
}

void HostBusChip::FramedWord(unsigned window, uint16_t word) {
    if (word & kMarkerBits) {
        // A command of another window's marker is not for this chip's
        // decoder: it drops what it was doing.
        const uint8_t code = (uint8_t)word;
        // A word with both marker bits set matches neither window parity, so it also ends the
        // sequence.
        if ((word & kMarkerBits) != MarkerOf(window)) {
            framed_ = Framed::Idle;
        } else if (code == kWriteStart) {
            framed_ = Framed::WriteSub0;
        } else if (code == kReadFromSub) {
            framed_ = Framed::ReadSub0;
        } else if (code == kReadOn) {
            // Stops the intake of data bytes but keeps address_, so reads go on from where the
            // last access left it.
            framed_ = Framed::Idle;
        } else if (code != kFiller) {
            // Filler is the one code that leaves the state alone, so it can pad a sequence to
            // whole 32-bit writes; an unknown code ends the sequence.
            framed_ = Framed::Idle;
        }
        return;
    }
    const uint8_t byte = (uint8_t)word;
    switch (framed_) {
    // Plain assignment clears the old high byte, which the next step relies on when it ORs in the
    // new one.
    case Framed::WriteSub0: address_ = byte; framed_ = Framed::WriteSub1; break;
    case Framed::WriteSub1: address_ |= (uint16_t)(byte << 8); framed_ = Framed::WriteData; break;
    // The state stays here until a command word arrives, so a burst can be of any length; the
    // 16-bit address wraps from 0xFFFF to 0.
    case Framed::WriteData: bytes_[address_++] = byte; break;
    case Framed::ReadSub0: address_ = byte; framed_ = Framed::ReadSub1; break;
    // Back to Idle because the address is all a read needs: Read looks at address_, not at the
    // decoder state.
    case Framed::ReadSub1: address_ |= (uint16_t)(byte << 8); framed_ = Framed::Idle; break;
    case Framed::Idle: break; // a data word out of sequence is ignored
    }
}

uint32_t HostBusChip::Read(unsigned window, uint32_t offset) {
    std::lock_guard lock(mutex_);
    uint32_t value = 0;
    if (wiring_.mode == Mode::Framed) {
        if (offset == 0) {
            auto byteAt = [this](uint16_t a) -> uint32_t {
                auto it = bytes_.find(a);
                return it == bytes_.end() ? 0 : it->second;
            };
            // Bytes 0x12 and 0x34 at consecutive addresses read as 0x00340012; a byte never
            // written counts as 0.
            value = byteAt(address_) | byteAt((uint16_t)(address_ + 1)) << 16;
            address_ = (uint16_t)(address_ + 2);
        }
    } else if (auto answer = answers_.find(offset); answer != answers_.end()) {
        // A fixed answer outranks the stored register, so a write to that offset is kept but does
        // not show in later reads.
        value = answer->second;
    } else if (auto it = registers_.find(offset); it != registers_.end()) {
        value = it->second;
    }
    log_.push_back({false, window, offset, value});
    return value;
}

void HostBusChip::Answer(uint32_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    answers_[offset] = value;
}

void HostBusChip::SetBytes(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    for (uint8_t b : bytes) bytes_[address++] = b;
}

std::vector<uint8_t> HostBusChip::Bytes(uint16_t address, size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        // The cast wraps the address past 0xFFFF just as SetBytes and framed writes do.
        auto it = bytes_.find((uint16_t)(address + i));
        out.push_back(it == bytes_.end() ? 0 : it->second);
    }
    return out;
}

std::vector<HostBusChip::Access> HostBusChip::Accesses() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<uint32_t> HostBusChip::Writes() const {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> values;
    for (const auto& a : log_) {
        if (a.write) values.push_back(a.value);
    }
    return values;
}

void HostBusChip::CountMissed() {
    std::lock_guard lock(mutex_);
    ++missed_;
}

unsigned HostBusChip::Missed() const {
    std::lock_guard lock(mutex_);
    return missed_;
}

HostPortBlock550x::HostPortBlock550x() : RegisterMapBlock("host-port-550x") {
    Add<StorageRegister>(kSmallControl);
    Add<StorageRegister>(kLargeControl);
    for (uint32_t i = 0; i < 4; ++i) Add<StorageRegister>(kSmallTiming + 4 * i);
    for (uint32_t i = 0; i < 8; ++i) Add<StorageRegister>(kLargeTiming + 4 * i);
    Add<StorageRegister>(kShared);
    Add<StorageRegister>(kConfig3C);
    // The handler only counts the reset; the control and timing words keep their values.
    Add<SelfClearingRegister>(kReset, 1u, [this](uint32_t) {
        std::lock_guard lock(mutex_);
        ++resets_;
    });
    Add<ReadOnlyRegister>(kModuleId, 0xA00F0100u);
}

void HostPortBlock550x::SetNeverReady(bool never) {
    Reg(kReset).SetNeverSettles(never);
    if (!never) Reg(kReset).ClearBits(1);
}

unsigned HostPortBlock550x::Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

HostPortBlock550x::WindowSettings HostPortBlock550x::SmallWindow(unsigned n) const {
    // The modulo keeps the index within the four small timing words. A timing word of 0x00A05001
    // gives cycle 10, strobe 5 and chip select bit 0, which is GPIO pin 16.
    const uint32_t timing = Reg(kSmallTiming + 4 * (n % 4)).Value();
    WindowSettings settings;
    // Both bits must be set, and the one control word puts all small windows in the same mode.
    settings.framed = (Reg(kSmallControl).Value() & kFramedBits) == kFramedBits;
    settings.cycle = (timing >> 20) & 0x1FF;
    settings.strobe = (timing >> 12) & 0xFF;
    settings.chipSelects = timing & 0xFF;
    return settings;
}

// Keeps references to the chip and the three blocks, so they must outlive this page.
HostPortWindowBlock550x::HostPortWindowBlock550x(unsigned page, HostBusChip& chip, const HostPortBlock550x& config,
                                                 const GpioBlock550x& gpio, const ClockGenBlock550x& clocks)
    : RegisterBlock("host-port-windows-" + std::to_string(page)),
      page_(page),
      chip_(chip),
      config_(config),
      gpio_(gpio),
      clocks_(clocks) {}

// Evaluated afresh on each access, so a change of clock, pin or timing counts from the next one.
bool HostPortWindowBlock550x::Reaches(unsigned window) const {
    HostBusChip::Wiring wiring;
    if (!chip_.Wired(&wiring)) return false;
    // The bus clock: clock 4 parked at the unit's lowest rates runs no cycle.
    if (clocks_.Frequency(HostPortBlock550x::kBusClock) < ClockGenBlock550x::kCaptureMinimum) return false;
    const HostPortBlock550x::WindowSettings settings = config_.SmallWindow(window);
    // Bounds the pin before it is used in shifts: pins 16 to 23 map to select bits 0 to 7.
    if (wiring.csPin < HostPortBlock550x::kFirstCsPin || wiring.csPin >= HostPortBlock550x::kFirstCsPin + 8) return false;
    const uint32_t pin = 1u << wiring.csPin;
    // The window's cycle asserts the chip's select, on a pin the interface
    // owns (function select) and drives (direction 0: output).
    if (!(settings.chipSelects & (1u << (wiring.csPin - HostPortBlock550x::kFirstCsPin)))) return false;
    if (!(gpio_.FunctionSelect() & pin) || (gpio_.Direction() & pin)) return false;
    // The strobe must also fall inside the cycle: cycle 10 with strobe 10 fails even for a chip
    // content with a strobe of 5.
    if (settings.cycle < wiring.minCycle || settings.strobe < wiring.minStrobe || settings.strobe >= settings.cycle)
        return false;
    return settings.framed == (wiring.mode == HostBusChip::Mode::Framed);
}

uint32_t HostPortWindowBlock550x::Read32(uint32_t offset) {
    // Page 1 at offset 0x804 is window 3, and the chip sees offset 4.
    const unsigned window = 2 * page_ + offset / kSmallSize;
    if (!Reaches(window)) {
        chip_.CountMissed();
        return 0;
    }
    return chip_.Read(window, offset % kSmallSize);
}

// Lanes outside the mask reach the chip as 0 and are not merged with what it holds, so a narrow
// write in register mode replaces the whole 32-bit register.
void HostPortWindowBlock550x::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    const unsigned window = 2 * page_ + alignedOffset / kSmallSize;
    if (!Reaches(window)) {
        chip_.CountMissed();
        return;
    }
    // The parallel bus carries whole 32-bit words; narrow writes keep their lanes only.
    chip_.Write(window, alignedOffset % kSmallSize, value & laneMask);
}

} // namespace ocq::sim
