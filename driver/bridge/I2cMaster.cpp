/*
 * Drives one I2C master block by polling its registers. The public transfers check status and
 * arguments, take the spin lock and call WritePhase or ReadTransfer, which are built from
 * SendAddress, TransmitWord and ReceiveByte. Those waits share m_status: when reads stay all ones
 * they set it to RES_DEVICE_REMOVED and may still return RES_OK, so the public methods read the
 * status again before they answer. Reset takes no lock, which lets a timed-out wait run it inside
 * a transfer that holds the lock. SetSpeed picks the mode whose dividers Reset then programs.
 */
#include "driver/bridge/I2cMaster.h"

#include "driver/bridge/I2cRegisters.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/registry/Registry.h"

namespace {

constexpr ULONG ALL_ONES = 0xFFFFFFFF;
constexpr USHORT POLL_STALL_US = 10;

// Status register bits.
constexpr ULONG STATUS_STATE_MASK = 0xF;
// Compared after masking with STATUS_STATE_MASK. An all-ones read masks to 0xF, so a card that has
// dropped off the bus does not look idle.
constexpr ULONG STATUS_IDLE = 0xD;
constexpr ULONG STATUS_DATA_HIGH = 0x008;
constexpr ULONG STATUS_TX_FULL = 0x800 | 0x080;
constexpr ULONG STATUS_TX_DONE = 0x040;
constexpr ULONG STATUS_RX_EMPTY = 0x400 | 0x010;

// Event (interrupt status) bits, polled. Any of EVENT_FAILED marks a refused
// address (0x02), a refused data byte (0x04) or a START the bus did not
// allow (0x40); the block ends the transfer with a STOP itself.
constexpr ULONG EVENT_ALL = 0x1FFF;
// Holds all the bits of EVENT_FAILED (0x46) plus 0x81, so the address wait ends on a refusal too
// and not only on the other outcomes.
constexpr ULONG EVENT_ADDRESS_DONE = 0xC7;
constexpr ULONG EVENT_FAILED = 0x46;
constexpr ULONG EVENT_ENABLES = 0xC7;

// Control register values.
constexpr ULONG CONTROL_HOLD = 0xCC;
// Reset writes this and then waits for the register to read CONTROL_RUN, that is, for the low bit
// to drop.
constexpr ULONG CONTROL_RESET = 0xC1;
constexpr ULONG CONTROL_RUN = 0xC0;
constexpr ULONG CONTROL_CLOCK_LOW = 0x40;
constexpr ULONG BUS_CLEAR_PULSES = 9;

// Command word bits.
constexpr ULONG COMMAND_START = 0x100;
constexpr ULONG COMMAND_STOP = 0x200;

constexpr ULONG IDLE_POLLS = 100;
constexpr ULONG CONTROL_POLLS = 100;
constexpr ULONG TX_FULL_POLLS = 10000;
// At 10 us a poll this allows about 900 ms; the waits of 10000 polls allow about 100 ms.
constexpr ULONG TX_DONE_POLLS = 90000;
constexpr ULONG RX_POLLS = 10000;
constexpr ULONG EVENT_POLLS = 10000;

struct Dividers {
    ULONG clockA, clockB, hold;
};

// Modes 2 and 3 use one set for both chip kinds. A mode outside 1 to 3 takes the default set, so
// an override of 7 gives the same dividers as mode 0.
Dividers DividersFor(ULONG mode, ULONG chipKind) {
    switch (mode) {
    case 1: return chipKind == I2C_CHIP_KIND_5631 ? Dividers{33, 71, 31} : Dividers{26, 33, 25};
    case 2: return {304, 325, 288};
    case 3: return {260, 337, 192};
    default: return chipKind == I2C_CHIP_KIND_5631 ? Dividers{208, 270, 124} : Dividers{104, 135, 96};
    }
}

} // namespace

CI2cMaster::CI2cMaster(CI2cRegisters* registers, ULONG chipKind, COsServicesBase* os)
    : m_regs(registers), m_os(os), m_chipKind(chipKind) {
    if (!m_regs || !m_os) {
        SetStatus(RES_INVALID_ARG);
        return;
    }
    m_lock = m_os->CreateSpinLock();
    m_delay = m_os->CreateDelay();
    // Both objects are requested before this test; if only one was made, the destructor still
    // deletes it.
    if (!m_lock || !m_delay) {
        SetStatus(RES_NO_MEMORY);
        return;
    }
    Reset(); // with speed mode 0; the master is usable whatever it returned
    SetStatus(RES_OK);

    // The override is read after the reset above, so the block keeps the mode 0 dividers until the
    // first SetSpeed. Without a registry object m_speedOverride stays at NO_SPEED_OVERRIDE.
    CRegistry* registry = m_os->CreateRegistry(nullptr);
    if (registry) {
        ULONG speed = NO_SPEED_OVERRIDE;
        registry->ReadDword("I2CBusSpeed", &speed, "Parameters", NO_SPEED_OVERRIDE);
        m_speedOverride = speed;
        delete registry;
    }
}

// Only the lock and the delay are owned here. The register file and the services belong to the
// caller, and the status leaves RES_OK before the lock is deleted because transfers test it before
// they use the lock.
CI2cMaster::~CI2cMaster() {
    m_regs = nullptr;
    m_os = nullptr;
    SetStatus(RES_NOT_INITIALIZED);
    delete m_lock;
    m_lock = nullptr;
    delete m_delay;
    m_delay = nullptr;
}

bool CI2cMaster::TripsAllOnes(ULONG value, ULONG* count) {
    if (value != ALL_ONES) return false;
    // With a limit of 10, ten all-ones reads are tolerated and the eleventh trips. A good value in
    // between does not set the count back.
    if (*count >= m_allOnesLimit) {
        SetStatus(RES_DEVICE_REMOVED);
        return true;
    }
    ++*count;
    return false;
}

void CI2cMaster::ProgramDividers() {
    const Dividers d = DividersFor(m_speedMode, m_chipKind);
    m_regs->ClockCountA.Write(d.clockA);
    m_regs->ClockCountB.Write(d.clockB);
    m_regs->HoldCount.Write(d.hold);
}

RESULT CI2cMaster::Reset() {
    // Plain resets stop here once the card is removed; ResetIfNeeded gets past by setting the
    // status to RES_OK first.
    if (Status() == RES_DEVICE_REMOVED) return RES_DEVICE_REMOVED;
    if (!m_regs || !m_delay) return Status();

    // Let a transfer in flight finish; not reaching idle is no failure.
    for (ULONG i = 0; i < IDLE_POLLS; ++i) {
        if ((m_regs->Status.Read() & STATUS_STATE_MASK) == STATUS_IDLE) break;
        m_delay->StallUs(POLL_STALL_US);
    }

    m_regs->Control.Write(CONTROL_HOLD);
    m_regs->EventEnableClear.Write(EVENT_ALL);
    m_regs->EventStatusClear.Write(EVENT_ALL);
    m_regs->Control.Write(CONTROL_RESET);
    bool running = false;
    // There is no stall between these reads, so the bound is a number of register reads and not a
    // time.
    for (ULONG i = 0; i < CONTROL_POLLS && !running; ++i) running = m_regs->Control.Read() == CONTROL_RUN;
    if (!running) return RES_NOT_INITIALIZED;

    // A device holding the data line low: clock it free.
    if ((m_regs->Status.Read() & STATUS_DATA_HIGH) == 0) {
        m_regs->Control.Write(CONTROL_RUN);
        m_delay->StallUs(POLL_STALL_US);
        // Nine clocks cover the eight data bits and the acknowledge of a byte a device may be
        // stuck in. Each pulse takes 20 us, and all nine are sent even if the line is released
        // earlier.
        for (ULONG i = 0; i < BUS_CLEAR_PULSES; ++i) {
            m_regs->Control.Write(CONTROL_CLOCK_LOW);
            m_delay->StallUs(POLL_STALL_US);
            m_regs->Control.Write(CONTROL_RUN);
            m_delay->StallUs(POLL_STALL_US);
        }
    }

    ProgramDividers();
    // Drops the events raised since the first clear, before the wanted ones are enabled.
    m_regs->EventEnableClear.Write(EVENT_ALL);
    m_regs->EventStatusClear.Write(EVENT_ALL);
    m_regs->EventEnableSet.Write(EVENT_ENABLES);

    if (m_regs->EventEnables.Read() != EVENT_ENABLES) return RES_NO_RESOURCE;
    if ((m_regs->Status.Read() & STATUS_STATE_MASK) != STATUS_IDLE) return RES_NO_RESOURCE;
    return RES_OK;
}

void CI2cMaster::ResetIfNeeded() {
    const ULONG previous = Status();
    if (previous != RES_OK && previous != RES_DEVICE_REMOVED) return;
    // Reset refuses to run in the removed state, so the status is lifted first and put back if the
    // reset fails.
    SetStatus(RES_OK);
    if (Reset() != RES_OK) SetStatus(previous);
}

void CI2cMaster::MarkRemoved() { SetStatus(RES_DEVICE_REMOVED); }

RESULT CI2cMaster::SetSpeed(ULONG mode) {
    if (!m_regs || !m_delay) return Status();
    // The override wins over the argument and skips the range check, which makes it the only way
    // to mode 3. A refused mode leaves m_speedMode and the block untouched.
    if (m_speedOverride != NO_SPEED_OVERRIDE) {
        m_speedMode = m_speedOverride;
    } else {
        if (mode > 2) return RES_INVALID_ARG;
        m_speedMode = mode;
    }
    return Reset();
}

// Waits for room, writes the word, then waits until it is sent. RES_OK can also mean that the
// all-ones rule tripped, so callers must not take it alone as proof that the word went out.
RESULT CI2cMaster::TransmitWord(ULONG word) {
    if (Status() == RES_DEVICE_REMOVED) return RES_DEVICE_REMOVED;
    ULONG allOnes = 0;
    ULONG s = m_regs->Status.Read();
    for (ULONG reads = 1; s & STATUS_TX_FULL; ++reads) {
        if (TripsAllOnes(s, &allOnes)) return RES_OK;
        if (reads >= TX_FULL_POLLS) {
            Reset();
            return RES_WRITE_FAILED;
        }
        m_delay->StallUs(POLL_STALL_US);
        s = m_regs->Status.Read();
    }

    m_regs->Transmit.Write(word);

    // The value read before the write counts: a word already reported sent
    // needs no further read.
    for (ULONG reads = 0; reads < TX_DONE_POLLS; ++reads) {
        if (TripsAllOnes(s, &allOnes)) return RES_OK;
        if (s & STATUS_TX_DONE) return RES_OK;
        m_delay->StallUs(POLL_STALL_US);
        s = m_regs->Status.Read();
    }
    // The loop tests a value before reading the next one, so its last read is tested only here.
    if (s & STATUS_TX_DONE) return RES_OK;
    Reset();
    return RES_WRITE_FAILED;
}

// On RES_OK after the all-ones rule tripped, *out has not been written; WriteRead then replaces
// the result.
RESULT CI2cMaster::ReceiveByte(UCHAR* out) {
    if (!out) return RES_INVALID_ARG;
    if (Status() == RES_DEVICE_REMOVED) return RES_DEVICE_REMOVED;
    ULONG allOnes = 0;
    ULONG s = m_regs->Status.Read();
    for (ULONG reads = 1; s & STATUS_RX_EMPTY; ++reads) {
        if (TripsAllOnes(s, &allOnes)) return RES_OK;
        if (reads >= RX_POLLS) {
            Reset();
            return RES_READ_FAILED;
        }
        m_delay->StallUs(POLL_STALL_US);
        s = m_regs->Status.Read();
    }
    *out = (UCHAR)(m_regs->Receive.Read() & 0xFF);
    return RES_OK;
}

RESULT CI2cMaster::SendAddress(ULONG addressByte) {
    // An event left from an earlier byte would otherwise be taken for this address's outcome.
    m_regs->EventStatusClear.Write(EVENT_ALL);
    if (TransmitWord(COMMAND_START | addressByte) != RES_OK) return RES_WRITE_FAILED;

    // The address byte's outcome; without an event in time the transfer goes on.
    ULONG allOnes = 0;
    ULONG event = 0;
    for (ULONG i = 0; i < EVENT_POLLS; ++i) {
        event = m_regs->EventStatus.Read();
        if (event == ALL_ONES) {
            if (TripsAllOnes(event, &allOnes)) return RES_DEVICE_REMOVED;
        } else if (event & EVENT_ADDRESS_DONE) {
            break;
        }
        m_delay->StallUs(POLL_STALL_US);
    }
    // Writes back just the bits that were read, so the refusal does not show up again in
    // ByteRefused.
    m_regs->EventStatusClear.Write(event);
    if (event != ALL_ONES && (event & EVENT_FAILED)) return RES_WRITE_FAILED;
    return RES_OK;
}

bool CI2cMaster::ByteRefused() {
    // The word has been sent, so its acknowledge is in: a refusal shows as a
    // failure event. All ones is a card gone, which the status waits handle.
    const ULONG event = m_regs->EventStatus.Read();
    if (event == ALL_ONES || (event & EVENT_FAILED) == 0) return false;
    m_regs->EventStatusClear.Write(event);
    return true;
}

// Without stop the bus stays claimed for the repeated START of a read. The STOP travels on the
// last byte, so a total of 0 would send none; the callers rule that out.
RESULT CI2cMaster::WritePhase(UCHAR address, const UCHAR* prefix, ULONG prefixLength, const UCHAR* data,
                              ULONG length, bool stop) {
    const RESULT addressed = SendAddress(address);
    if (addressed != RES_OK) return addressed;

    // A device that refuses a byte has not taken it: the transfer fails
    // there (the block has already ended it with a STOP), never goes on as
    // if the chip had the rest.
    const ULONG total = prefixLength + length;
    for (ULONG i = 0; i < total; ++i) {
        ULONG word = i < prefixLength ? prefix[i] : data[i - prefixLength];
        // With prefix 00 10 and data 77 the total is 3, and i = 2 picks data[0] and sends 0x277.
        if (stop && i + 1 == total) word |= COMMAND_STOP;
        if (TransmitWord(word) != RES_OK) return RES_WRITE_FAILED;
        if (ByteRefused()) return RES_WRITE_FAILED;
    }
    return RES_OK;
}

// Expects an even address, since adding 1 sets the read bit: 0xA0 becomes 0xA1. Failures of the
// read part, a receive time-out included, answer RES_WRITE_FAILED.
RESULT CI2cMaster::ReadTransfer(UCHAR address, const UCHAR* writeData, ULONG writeLength,
                                UCHAR* readBuffer, ULONG readLength) {
    if (writeLength != 0 && WritePhase(address, nullptr, 0, writeData, writeLength, false) != RES_OK) {
        return RES_READ_FAILED;
    }
    // A refused read address fails here rather than leaving the reads to
    // wait for bytes nobody sends.
    if (SendAddress((ULONG)(address + 1)) != RES_OK) return RES_WRITE_FAILED;
    // One word is sent for each byte wanted, and the last carries the STOP. Reading 3 bytes sends
    // 0, 0, 0x200; reading 1 skips this loop.
    for (ULONG i = 0; i + 1 < readLength; ++i) {
        if (TransmitWord(0) != RES_OK || ReceiveByte(&readBuffer[i]) != RES_OK) return RES_WRITE_FAILED;
    }
    if (TransmitWord(COMMAND_STOP) != RES_OK || ReceiveByte(&readBuffer[readLength - 1]) != RES_OK) {
        return RES_WRITE_FAILED;
    }
    return RES_OK;
}

RESULT CI2cMaster::Write(UCHAR deviceAddress, const UCHAR* data, ULONG length) {
    // Tested before the lock is touched, because m_lock is null when construction failed.
    const ULONG status = Status();
    if (status != RES_OK) return status;
    if (deviceAddress == 0 || !data || length == 0) return RES_INVALID_ARG;
    m_lock->Acquire();
    RESULT result = WritePhase(deviceAddress, nullptr, 0, data, length, true);
    // A master that found the card gone during the transfer cannot vouch for it.
    if (Status() == RES_DEVICE_REMOVED) result = RES_DEVICE_REMOVED;
    m_lock->Release();
    return result;
}

RESULT CI2cMaster::WriteWithPrefix(UCHAR deviceAddress, const UCHAR* prefix, ULONG prefixLength,
                                   const UCHAR* data, ULONG length) {
    const ULONG status = Status();
    if (status != RES_OK) return status;
    // A null prefix or null data is accepted when its own length is 0, as long as the other part
    // has bytes.
    if (deviceAddress == 0 || prefixLength + length == 0 || (!prefix && prefixLength) || (!data && length))
        return RES_INVALID_ARG;
    m_lock->Acquire();
    RESULT result = WritePhase(deviceAddress, prefix, prefixLength, data, length, true);
    if (Status() == RES_DEVICE_REMOVED) result = RES_DEVICE_REMOVED;
    m_lock->Release();
    return result;
}

RESULT CI2cMaster::WriteRead(UCHAR deviceAddress, const UCHAR* writeData, ULONG writeLength,
                             UCHAR* readBuffer, ULONG readLength) {
    const ULONG status = Status();
    if (status != RES_OK) return status;
    if (deviceAddress == 0 || (!writeData && writeLength != 0)) return RES_INVALID_ARG;
    if (!readBuffer || readLength == 0) return RES_INVALID_ARG;
    m_lock->Acquire();
    // After a failure the buffer may hold the bytes fetched up to that point.
    RESULT result = ReadTransfer(deviceAddress, writeData, writeLength, readBuffer, readLength);
    if (Status() == RES_DEVICE_REMOVED) result = RES_DEVICE_REMOVED;
    m_lock->Release();
    return result;
}
