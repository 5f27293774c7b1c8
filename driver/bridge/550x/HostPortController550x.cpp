/*
 * Carries reads and writes to chips on the parallel bus through windows that callers open with a
 * byte description and close again. Opening only checks and stores the description and may raise
 * the bus clock; the block's registers are programmed at the next access. Reads and writes meet in
 * Access, which holds the lock while Select prepares the block and one of the two protocols moves
 * the data. The open-window count drives the bus clock, and the remembered selection lets revision
 * 2 and later skip reprogramming. Closing the selected window or moving between power states 1 and
 * 2 drops that selection.
 */
#include "driver/bridge/550x/HostPortController550x.h"

#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/HostPortRegisters550x.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

// These limits keep the numbers inside their fields of the timing register built in Select: 511
// fills the nine bits from bit 20, and 255 fills bits 12 to 19 below them.
constexpr ULONG MAX_CYCLE = 511;
constexpr ULONG MIN_CYCLE = 4;
constexpr ULONG MAX_STROBE = 255;
constexpr ULONG CONTROL_FLAG = 0x2;
constexpr ULONG CONTROL_FRAMED = 0x5;
constexpr ULONG SHARED_HIGH_FIELD_SHIFT = 27;
constexpr ULONG SHARED_HIGH_FIELD_MASK = 0x1Fu << SHARED_HIGH_FIELD_SHIFT;
constexpr ULONG SHARED_BIT12 = 1u << 12;
constexpr ULONG SHARED_BIT13 = 1u << 13;
constexpr ULONG SHARED_BIT14 = 1u << 14;
constexpr ULONG CS_FIRST_PIN = 16;

// Framed-mode word codes, OR'ed with the window's marker.
constexpr ULONG WORD_WRITE = 0x9;
constexpr ULONG WORD_READ_SUB = 0x8;
constexpr ULONG WORD_READ = 0x10;
constexpr ULONG WORD_FILLER = 0x5;

// Odd windows tag their words with 0x200 and even ones with 0x100, so a write start (0x9) goes out
// as 0x109 on window 0 and 0x209 on window 1.
ULONG Marker(UCHAR index) { return (index & 1) ? 0x200u : 0x100u; }

// Bits outside the given set pass through unchanged, and an empty set changes nothing.
ULONG SetOrClear(ULONG value, ULONG bits, bool set) { return set ? (value | bits) : (value & ~bits); }

// Pairs 16-bit words into the 32-bit writes of framed mode: first word in
// bits 0-15, second in bits 16-31. Stops at the first failing write.
class CWordPairs {
public:
    CWordPairs(CHostPortRegisters550x* regs, ULONG base) : m_regs(regs), m_base(base) {}
    void Put(ULONG word) {
        // After a failed write further words are dropped, so a caller can put its whole sequence
        // and ask for the result once at the end.
        if (m_result != RES_OK) return;
        // The first word of a pair only waits here, so a sequence needs an even number of words or
        // its last one never reaches the bus. Example: 0x109 followed by 0x34 is written as
        // 0x00340109.
        if (!m_half) {
            m_pending = word & 0xFFFF;
            m_half = true;
            return;
        }
        m_half = false;
        m_result = m_regs->WindowWrite(m_base, m_pending | ((word & 0xFFFF) << 16));
    }
    RESULT Result() const { return m_result; }

private:
    CHostPortRegisters550x* m_regs;
    ULONG m_base;
    ULONG m_pending = 0;
    bool m_half = false;
    RESULT m_result = RES_OK;
};

} // namespace

// A revision below 2 is stored as 0, which makes Select reset the block for every access. The
// status turns to RES_OK only when the three given objects, the lock and the delay are all
// present; until then the public operations refuse to work.
CHostPortController550x::CHostPortController550x(CHostPortRegisters550x* registers, CGpio550x* gpio,
                                                 CClockUnit550x* clocks, COsServicesBase* os, ULONG revision)
    : m_revision(revision >= 2 ? revision : 0), m_regs(registers), m_gpio(gpio), m_clocks(clocks), m_os(os) {
    if (m_os) {
        m_lock = m_os->CreateSpinLock();
        m_delay = m_os->CreateDelay();
    }
    if (!m_regs || !m_gpio || !m_clocks || !m_lock || !m_delay) return;
    m_status = RES_OK;
    m_regs->Reset.Write(1);
    if (m_clocks->IsReady()) {
        // The current frequency must be read before the clock is lowered, or the idle value would
        // be remembered as the operating one. If the clock unit is not ready, the remembered value
        // stays 0 and later code does not try to raise the clock.
        m_clocks->GetClock(BUS_CLOCK, &m_operatingFrequency);
        m_clocks->SetClock(BUS_CLOCK, IDLE_FREQUENCY);
    }
}

CHostPortController550x::~CHostPortController550x() {
    // The lock and the delay were created by the constructor and are freed here; the registers,
    // GPIO, clock unit and OS services belong to the caller. Deleting a null pointer does nothing,
    // so a partly built object can be destroyed too.
    delete m_lock;
    delete m_delay;
    m_lock = nullptr;
    m_delay = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

// Gives null for an unknown type or an index past the type's count, such as small window 4.
// Callers must test for that before using the record.
CHostPortController550x::WindowRecord* CHostPortController550x::Record(UCHAR type, UCHAR index) {
    if (type == HOST_WINDOW_SMALL && index < SMALL_WINDOWS) return &m_small[index];
    if (type == HOST_WINDOW_LARGE && index < LARGE_WINDOWS) return &m_large[index];
    return nullptr;
}

RESULT CHostPortController550x::OpenWindow(const UCHAR* config) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!config) return RES_INVALID_ARG;
    const ULONG cycle = U16(config + HOST_WINDOW_CYCLE);
    const ULONG strobe = U16(config + HOST_WINDOW_STROBE);
    // The lower limit also serves the bookkeeping: InUse takes a cycle of 0 to mean a free slot,
    // so an open window must never have one.
    if (cycle < MIN_CYCLE || cycle > MAX_CYCLE) return RES_INVALID_ARG;
    // The cycle is at least 4 here, so the subtraction cannot wrap. A cycle of 20 allows strobes
    // up to 19; with a cycle of 400 the limit of 255 applies first.
    if (strobe > cycle - 1 || strobe > MAX_STROBE) return RES_INVALID_ARG;
    // The timing field gets four bits and the high field five; larger values would spill into
    // neighbouring bits or be cut off.
    if (config[HOST_WINDOW_TIMING_FIELD] >= 16 || config[HOST_WINDOW_HIGH_FIELD] >= 32) return RES_INVALID_ARG;

    // Looking for a free slot and claiming it must happen under one lock, or two openers could
    // both get the same window.
    m_lock->Acquire();
    WindowRecord* record = Record(config[HOST_WINDOW_TYPE], config[HOST_WINDOW_INDEX]);
    if (!record || InUse(*record)) {
        m_lock->Release();
        return RES_INVALID_ARG;
    }
    // The description is copied, so the caller need not keep its buffer after the call.
    for (ULONG i = 0; i < HOST_WINDOW_CONFIG_BYTES; ++i) record->Config[i] = config[i];
    // Only the step from 0 to 1 open windows raises the clock. An operating frequency of 0 means
    // none was recorded, and the clock is left alone.
    if (++m_openWindows == 1 && m_operatingFrequency) m_clocks->SetClock(BUS_CLOCK, m_operatingFrequency);
    m_lock->Release();
    return RES_OK;
}

RESULT CHostPortController550x::CloseWindow(UCHAR type, UCHAR index) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    m_lock->Acquire();
    WindowRecord* record = Record(type, index);
    if (!record || !InUse(*record)) {
        m_lock->Release();
        return RES_INVALID_ARG;
    }
    *record = WindowRecord{};
    // The record cleared above now has a cycle of 0 and counts as free; the number of open windows
    // has to follow it under the same lock.
    --m_openWindows;
    // A window opened again later may carry other settings: the block must
    // be reprogrammed for it, so it is no longer the selected one.
    if (m_selectedType == type && m_selectedIndex == index) m_selectedType = m_selectedIndex = HOST_WINDOW_NONE;
    if (m_openWindows == 0) {
        m_selectedType = m_selectedIndex = HOST_WINDOW_NONE;
        m_clocks->SetClock(BUS_CLOCK, IDLE_FREQUENCY);
    }
    m_lock->Release();
    return RES_OK;
}

// Resets the block and waits (bounded) for the reset to finish.
RESULT CHostPortController550x::ResetBlock() {
    // The stall comes before each read, so the block gets at least a microsecond even on the first
    // poll. A block that stays in reset costs 20 stalls and ends in RES_TIMEOUT.
    m_regs->Reset.Write(1);
    for (ULONG i = 0; i < RESET_POLLS; ++i) {
        m_delay->StallUs(1);
        if (m_regs->Reset.Read() == 0) return RES_OK;
    }
    return RES_TIMEOUT;
}

// Programs the block for the window and gives its base. Called under the lock.
RESULT CHostPortController550x::Select(UCHAR type, UCHAR index, ULONG* base) {
    WindowRecord* record = Record(type, index);
    if (!record || !InUse(*record)) return RES_INVALID_ARG;
    // The base is worked out ahead of the shortcut for an already selected window, because that
    // return needs it too. Small window 2 starts at 0x10000 + 2 * 0x800 = 0x11000.
    const UCHAR* c = record->Config;
    *base = type == HOST_WINDOW_SMALL ? SMALL_BASE + SMALL_SIZE * index : LARGE_BASE + LARGE_SIZE * index;
    if (m_revision == 0) {
        // Early chips lose the window settings between accesses: reset and
        // reprogram every time, and never program a block that did not reset.
        RESULT result = ResetBlock();
        if (result != RES_OK) {
            m_selectedType = m_selectedIndex = HOST_WINDOW_NONE;
            return result;
        }
    } else if (m_selectedType == type && m_selectedIndex == index) {
        // Nothing is written here; m_mode still fits, since it was set when this same window was
        // programmed.
        return RES_OK;
    }
    // Access reads this after Select returns to choose between register and framed mode.
    m_mode = c[HOST_WINDOW_FRAMED];

    ULONG control = 0;
    if (c[HOST_WINDOW_CONTROL_2]) control |= CONTROL_FLAG;
    if (c[HOST_WINDOW_FRAMED]) control |= CONTROL_FRAMED;
    (type == HOST_WINDOW_SMALL ? m_regs->SmallControl : m_regs->LargeControl).Write(control);

    const ULONG field = c[HOST_WINDOW_TIMING_FIELD];
    const ULONG csMask = c[HOST_WINDOW_CS_MASK];
    // The cycle lands at bit 20, the strobe at 12, the timing field at 8 and the chip selects at
    // 0. Cycle 20, strobe 5, field 3 and mask 0x02 give 0x01405302.
    const ULONG timing =
        ((((U16(c + HOST_WINDOW_CYCLE) << 8) | U16(c + HOST_WINDOW_STROBE)) << 4 | field) << 8) | csMask;
    (type == HOST_WINDOW_SMALL ? m_regs->SmallTiming : m_regs->LargeTiming).Write(index, timing);

    // The register is read first because this window changes only some of its bits; the rest must
    // be written back as found.
    ULONG shared = m_regs->SharedConfig.Read();
    if (m_revision >= 2) {
        shared = SetOrClear(shared, field << 15, c[HOST_WINDOW_FIELD_AT_15] != 0);
        // Unlike the flags, this field is cleared and then filled, so a value of 0 also replaces
        // what was there.
        shared = (shared & ~SHARED_HIGH_FIELD_MASK) | ((ULONG)c[HOST_WINDOW_HIGH_FIELD] << SHARED_HIGH_FIELD_SHIFT);
    }
    // Only the bits present in the mask or field are set or cleared: mask 0x02 concerns bit 1, and
    // field 3 moved up by 8 concerns bits 8 and 9.
    shared = SetOrClear(shared, csMask, c[HOST_WINDOW_CS_BITS] != 0);
    shared = SetOrClear(shared, field << 8, c[HOST_WINDOW_FIELD_AT_8] != 0);
    shared = SetOrClear(shared, SHARED_BIT12, c[HOST_WINDOW_BIT12] != 0);
    shared = SetOrClear(shared, SHARED_BIT13, c[HOST_WINDOW_BIT13] != 0);
    shared = SetOrClear(shared, SHARED_BIT14, c[HOST_WINDOW_BIT14] != 0);
    m_regs->SharedConfig.Write(shared);

    m_regs->Config3C.Write(U16(c + HOST_WINDOW_CONFIG_3C));

    // Mask bit 1 becomes bit 17, the pin the GPIO block calls 17. The pins are handed to the host
    // interface and then made outputs (direction 0).
    const ULONG pins = csMask << CS_FIRST_PIN;
    m_gpio->WriteFunctionSelect(pins, pins);
    m_gpio->WriteDirection(pins, 0, 0);

    // Remembered only once the programming is complete, because later accesses rely on it to skip
    // all of the above.
    m_selectedType = type;
    m_selectedIndex = index;
    return RES_OK;
}

RESULT CHostPortController550x::RegisterAccess(bool reading, UCHAR type, ULONG base, const UCHAR* subAddress,
                                               ULONG subAddressLength, const UCHAR* out, UCHAR* in,
                                               ULONG dataLength) {
    if (subAddressLength != 1 && subAddressLength != 2 && subAddressLength != 4) return RES_INVALID_ARG;
    if (dataLength != 4) return RES_INVALID_ARG;
    ULONG offset = 0;
    // The first byte is the lowest: 0xFC, 0x07 gives 0x7FC, the last 32-bit place in a small
    // window.
    for (ULONG i = 0; i < subAddressLength; ++i) offset |= (ULONG)subAddress[i] << (8 * i);
    const ULONG size = type == HOST_WINDOW_SMALL ? SMALL_SIZE : LARGE_SIZE;
    // A 32-bit access must stay inside its window: an unaligned offset would
    // reach past the window's end into the next one.
    if (offset >= size || (offset & 3)) return RES_INVALID_ARG;
    if (reading) {
        ULONG value = 0;
        RESULT result = m_regs->WindowRead(base + offset, &value);
        if (result != RES_OK) return result;
        // The lowest byte comes first, so 0x12345678 is returned as 0x78, 0x56, 0x34, 0x12; the
        // write path below builds its value the same way.
        for (ULONG i = 0; i < 4; ++i) in[i] = (UCHAR)(value >> (8 * i));
        return RES_OK;
    }
    ULONG value = 0;
    for (ULONG i = 0; i < 4; ++i) value |= (ULONG)out[i] << (8 * i);
    return m_regs->WindowWrite(base + offset, value);
}

RESULT CHostPortController550x::FramedWrite(UCHAR index, ULONG base, const UCHAR* subAddress,
                                            ULONG subAddressLength, const UCHAR* data, ULONG dataLength) {
    if (subAddressLength != 2 || dataLength == 0) return RES_INVALID_ARG;
    // Start word, two sub-address words and n data words make n + 3, which is even only for odd n.
    // Four data bytes give seven words, and the filler makes eight, sent as four 32-bit writes.
    const ULONG marker = Marker(index);
    CWordPairs words(m_regs, base);
    // A filler first keeps the word count even.
    if ((dataLength & 1) == 0) words.Put(marker | WORD_FILLER);
    words.Put(marker | WORD_WRITE);
    words.Put(subAddress[0]);
    words.Put(subAddress[1]);
    for (ULONG i = 0; i < dataLength; ++i) words.Put(data[i]);
    return words.Result();
}

RESULT CHostPortController550x::FramedRead(UCHAR index, ULONG base, const UCHAR* subAddress,
                                           ULONG subAddressLength, UCHAR* data, ULONG dataLength) {
    if ((subAddressLength != 0 && subAddressLength != 2) || dataLength == 0) return RES_INVALID_ARG;
    const ULONG marker = Marker(index);
    CWordPairs words(m_regs, base);
    // Filler and start word form one pair and the sub-address adds none or two words, so the
    // header is even in both cases.
    words.Put(marker | WORD_FILLER);
    words.Put(marker | (subAddressLength ? WORD_READ_SUB : WORD_READ));
    for (ULONG i = 0; i < subAddressLength; ++i) words.Put(subAddress[i]);
    // No value is read unless the whole header went out.
    if (words.Result() != RES_OK) return words.Result();
    // Each 32-bit read carries two bytes, in bits 0-7 and 16-23. An odd length reads one value
    // more than half and drops its upper byte: three bytes take two reads.
    for (ULONG i = 0; i < dataLength; i += 2) {
        ULONG value = 0;
        RESULT result = m_regs->WindowRead(base, &value);
        if (result != RES_OK) return result;
        data[i] = (UCHAR)value;
        if (i + 1 < dataLength) data[i + 1] = (UCHAR)(value >> 16);
    }
    return RES_OK;
}

RESULT CHostPortController550x::Access(bool reading, UCHAR type, UCHAR index, const UCHAR* subAddress,
                                       ULONG subAddressLength, const UCHAR* out, UCHAR* in, ULONG dataLength) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // Only the buffer of the current direction is tested. Zero lengths pass here and are judged by
    // the mode's own method.
    if ((subAddressLength && !subAddress) || (dataLength && !(reading ? (const void*)in : (const void*)out))) {
        return RES_INVALID_ARG;
    }
    // The lock covers both the selection and the transfer; otherwise another caller could
    // reprogram the block for its window in between.
    m_lock->Acquire();
    WindowRecord* record = Record(type, index);
    if (!record || !InUse(*record)) {
        m_lock->Release();
        // A window that is not open gives a different code for a read than for a write, and
        // callers can depend on the difference.
        return reading ? RES_NOT_INITIALIZED : RES_INVALID_ARG;
    }
    ULONG base = 0;
    RESULT result = Select(type, index, &base);
    if (result == RES_OK) {
        if (m_mode == 0) {
            result = RegisterAccess(reading, type, base, subAddress, subAddressLength, out, in, dataLength);
        } else if (reading) {
            result = FramedRead(index, base, subAddress, subAddressLength, in, dataLength);
        } else {
            result = FramedWrite(index, base, subAddress, subAddressLength, out, dataLength);
        }
    }
    m_lock->Release();
    return result;
}

RESULT CHostPortController550x::WindowWrite(UCHAR type, UCHAR index, const UCHAR* subAddress,
                                            ULONG subAddressLength, const UCHAR* data, ULONG dataLength) {
    return Access(false, type, index, subAddress, subAddressLength, data, nullptr, dataLength);
}

RESULT CHostPortController550x::WindowRead(UCHAR type, UCHAR index, const UCHAR* subAddress,
                                           ULONG subAddressLength, UCHAR* data, ULONG dataLength) {
    return Access(true, type, index, subAddress, subAddressLength, nullptr, data, dataLength);
}

RESULT CHostPortController550x::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    switch (state) {
    case 0:
    // States 0 and 3 are just recorded. The work below is tied to going from 1 to 2 or from 2 to
    // 1, so reaching 1 from the initial 0 does nothing more either.
    case 3:
        break;
    case 1:
        if (m_powerState == 2) {
            ULONG current = 0;
            // On waking, an open window needs the working clock back. With none open, the clock is
            // lowered only if it is found at the operating frequency.
            if (m_openWindows) {
                if (m_operatingFrequency) m_clocks->SetClock(BUS_CLOCK, m_operatingFrequency);
            } else if (m_clocks->GetClock(BUS_CLOCK, &current) == RES_OK && current == m_operatingFrequency) {
                m_clocks->SetClock(BUS_CLOCK, IDLE_FREQUENCY);
            }
            m_regs->Reset.Write(1);
            // The reset leaves the block without this window's settings, so the next access has to
            // program them again.
            m_selectedType = m_selectedIndex = HOST_WINDOW_NONE;
        }
        break;
    case 2:
        if (m_powerState == 1) {
            ULONG current = 0;
            // A clock running at any other frequency than the recorded one is left as it is.
            if (m_clocks->GetClock(BUS_CLOCK, &current) == RES_OK && current == m_operatingFrequency) {
                m_clocks->SetClock(BUS_CLOCK, IDLE_FREQUENCY);
            }
            m_selectedType = m_selectedIndex = HOST_WINDOW_NONE;
        }
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    // Stored last, since the cases above compare against the previous state; an unsupported state
    // returns before this and changes nothing.
    m_powerState = state;
    return RES_OK;
}
