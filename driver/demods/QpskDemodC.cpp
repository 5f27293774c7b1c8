/*
 * Drives two satellite chips through I2C registers: a QPSK demodulator that is reset, set up,
 * measured and used to send DiSEqC messages, and a tuner chip that gets a fixed set-up. Waits are
 * skipped when there is no delay object. RestartErrorCount and GetQuality share the start of the
 * measuring window and the last figure, so each call shapes what the next one returns. Both
 * Initialize methods let a few decisive transfers end them and drop the results of the others.
 */
#include "driver/demods/QpskDemodC.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsTimer.h"

namespace {

constexpr LONG kClockSettleMs = 1;
constexpr LONG kResetSettleMs = 10;
constexpr LONG kFinalPauseMs = 2;
constexpr UCHAR kIndirectDefault = 0x32;
constexpr UCHAR kIndexMask = 0xE0;
constexpr unsigned kIndexShift = 5;
// Time in 100 ns units per millisecond.
constexpr LONGLONG kTicksPerMs = 10000;
// The accepted window: 199 ms returns the stored figure, 200 to 300 ms is measured, 301 ms starts
// over.
constexpr LONGLONG kWindowMinMs = 200;
constexpr LONGLONG kWindowMaxMs = 300;
constexpr LONG kWindowMs = 200;
constexpr UCHAR kStatusLock = 0x02;
constexpr ULONG kQualityFull = 100;
constexpr LONGLONG kRatioClean = 2;
constexpr LONGLONG kRatioWorst = 100;
constexpr LONG kDiseqcPollMs = 10;
constexpr ULONG kDiseqcPolls = 40;
constexpr LONG kDiseqcGapMs = 70;
constexpr UCHAR kBandBits = 0x07;
// Covers band, start and length in bits 0-5, so a start leaves bits 6 and 7 as they are.
constexpr UCHAR kStartMask = 0x3F;
constexpr UCHAR kRepeatFraming = 0x01;
constexpr LONG kAuxResetMs = 500;
constexpr LONG kAuxSettleMs = 10;

// Code rates by the status register's field: numerator and denominator.
struct CodeRate {
    LONGLONG numerator;
    LONGLONG denominator;
};
// Indexed by status bits 4-6, so the order is fixed: field 2 is 3/4. GetQuality refuses fields 6
// and 7, which have no entry.
constexpr CodeRate kCodeRates[] = {{1, 2}, {2, 3}, {3, 4}, {5, 6}, {6, 7}, {7, 8}};

struct RegisterValue {
    UCHAR reg;
    UCHAR value;
};
constexpr RegisterValue kSetup[] = {{0x22, 0xB6}, {0x23, 0x73}, {0x1A, 0x00}, {0x19, 0xBF},
                                    {0x27, 0xA4}, {0x29, 0xAA}, {0x2B, 0x00}, {0x2A, 0xFF}};

} // namespace

void CRegisterChip::Sleep(LONG ms) {
    if (m_delay) m_delay->SleepMs(ms);
}

// The base class and the final pause use the same borrowed delay object, so it must outlive the
// use of this chip.
CQpskDemodC::CQpskDemodC(UCHAR address, COsDelay* delay, CSerialBus* bus, COsTimer* timer)
    : CRegisterChip(address, delay, bus), m_timer(timer), m_finalDelay(delay) {}

// Gives 0 without a timer. Elapsed time then stays 0, below the window's minimum, and GetQuality
// keeps returning the initial 0.
ULONGLONG CQpskDemodC::Now() {
    ULONGLONG now = 0;
    if (m_timer) m_timer->GetTime100ns(&now);
    return now;
}

RESULT CQpskDemodC::Initialize() {
    const I2cChipAddress chip = Chip();
    // Doubles as a presence check: if it fails, nothing has been written yet.
    RESULT result = I2cReadRegister(chip, QPSK_C_REG_IDENTIFICATION, &m_identification);
    if (result != RES_OK) return result;
    I2cWriteRegister(chip, QPSK_C_REG_CLOCK, 0x8C);
    Sleep(kClockSettleMs);
    // The last transfer that can fail the set-up; later results do not change the RES_OK at the
    // end.
    result = I2cWriteRegister(chip, QPSK_C_REG_RESET, 0x80);
    if (result != RES_OK) return result;
    Sleep(kResetSettleMs);
    I2cReadRegister(chip, QPSK_C_REG_IDENTIFICATION, &m_identification);
    I2cWriteRegister(chip, QPSK_C_REG_INDEX, 0x00);
    I2cWriteRegister(chip, QPSK_C_REG_SETUP, 0x32);
    // Indirect register 0 takes the value register's reading with bit 4
    // cleared (0x32 when the reading fails).
    UCHAR value = kIndirectDefault;
    UCHAR index = 0;
    UCHAR reading = 0;
    // The index must select indirect register 0 before 0x55 is read, hence the order of the
    // conditions. A failure at any step leaves the default in place.
    if (I2cReadRegister(chip, QPSK_C_REG_INDEX, &index) == RES_OK &&
        I2cWriteRegister(chip, QPSK_C_REG_INDEX, (UCHAR)(index & ~kIndexMask)) == RES_OK &&
        I2cReadRegister(chip, QPSK_C_REG_INDIRECT, &reading) == RES_OK)
        value = reading;
    SetIndirectRegister(0, (UCHAR)(value & ~0x10));
    for (const RegisterValue& step : kSetup) I2cWriteRegister(chip, step.reg, step.value);
    // Value first, then mask: 0x30 under 0x78 sets bits 4 and 5 and clears bits 3 and 6.
    I2cModifyRegister(chip, QPSK_C_REG_CONTROL, 0x30, 0x78);
    I2cModifyRegister(chip, QPSK_C_REG_REPEATER, 0x00, 0x80);
    // Bit 6 is clear in 0xA0, so the tuner chip stays cut off until the repeater is opened.
    I2cWriteRegister(chip, QPSK_C_REG_REPEATER, 0xA0);
    SetIndirectRegister(4, 0xB0);
    if (m_finalDelay) m_finalDelay->SleepMs(kFinalPauseMs);
    return RES_OK;
}

// Keeps the low five bits of the index register: 0x1F with index 5 becomes 0xBF. Three index bits
// count, so 8 addresses register 0. A failed selection must stop here, or the value would land in
// whichever register was selected before.
void CQpskDemodC::SetIndirectRegister(UCHAR index, UCHAR value) {
    const I2cChipAddress chip = Chip();
    UCHAR current = 0;
    if (I2cReadRegister(chip, QPSK_C_REG_INDEX, &current) != RES_OK) return;
    const UCHAR selected = (UCHAR)((current & ~kIndexMask) | ((index & 7) << kIndexShift));
    if (I2cWriteRegister(chip, QPSK_C_REG_INDEX, selected) != RES_OK) return;
    I2cWriteRegister(chip, QPSK_C_REG_INDIRECT, value);
}

RESULT CQpskDemodC::RestartErrorCount() {
    const I2cChipAddress chip = Chip();
    // If this write fails, the old window and the old figure stay in force.
    const RESULT result = I2cWriteRegister(chip, QPSK_C_REG_ERROR_RESTART, 0x01);
    if (result != RES_OK) return result;
    UCHAR unused = 0;
    I2cReadRegister(chip, QPSK_C_REG_ERROR_COUNT, &unused);
    m_windowStart = Now();
    m_lastQuality = 0;
    return RES_OK;
}

ULONG CQpskDemodC::GetQuality() {
    const I2cChipAddress chip = Chip();
    UCHAR status = 0;
    // Lock is tested before the window, so a lost signal gives 0 even while a better figure is
    // stored.
    if (I2cReadRegister(chip, QPSK_C_REG_STATUS, &status) != RES_OK || !(status & kStatusLock)) return 0;
    LONGLONG elapsedMs = (LONGLONG)(Now() - m_windowStart) / kTicksPerMs;
    // The window start is not moved here, so frequent polling still reaches a measurement.
    if (elapsedMs < kWindowMinMs) return m_lastQuality;
    if (elapsedMs > kWindowMaxMs) {
        // A stale window: count afresh over 200 ms.
        m_windowStart = Now();
        m_lastQuality = 0;
        Sleep(kWindowMs);
        elapsedMs = (LONGLONG)(Now() - m_windowStart) / kTicksPerMs;
    }
    // Keeps a clock that did not advance from causing a division by zero below.
    if (elapsedMs <= 0) return m_lastQuality;
    UCHAR count[3] = {};
    UCHAR rate[2] = {};
    if (I2cReadRegisters(chip, QPSK_C_REG_ERROR_COUNT, count, sizeof(count)) != RES_OK ||
        I2cReadRegisters(chip, QPSK_C_REG_SYMBOL_RATE, rate, sizeof(rate)) != RES_OK)
        return 0;
    const LONGLONG errors = ((LONGLONG)count[0] << 16) | ((LONGLONG)count[1] << 8) | count[2];
    // Bytes 107 and 54 give 27,392 + 108 = 27,500.
    const LONGLONG ksps = 256 * (LONGLONG)rate[0] + ((LONGLONG)rate[1] * 1000) / 500;
    if (ksps == 0) return 0;
    const ULONG field = (status >> 4) & 7;
    if (field >= sizeof(kCodeRates) / sizeof(kCodeRates[0])) return 0;
    const CodeRate& code = kCodeRates[field];
    // Moved only once the readings are usable. After a failed read the old start stays and the
    // window ages towards the stale limit.
    m_windowStart = Now();
    // Multiplies first because the division drops the fraction. Rate 3/4, 51,563 errors, 250 ms
    // and 27,500 give 2,062,520,000 / 41,250,000 = 50, so quality 50. A ratio of 2 still counts as
    // 100, while 3 gives 97.
    const LONGLONG ratio = (code.denominator * errors * 10000) / (2 * elapsedMs * code.numerator * ksps);
    if (ratio <= kRatioClean)
        m_lastQuality = kQualityFull;
    else if (ratio > kRatioWorst)
        m_lastQuality = 0;
    else
        m_lastQuality = (ULONG)(kQualityFull - ratio);
    return m_lastQuality;
}

RESULT CQpskDemodC::SendDiseqcMessage(UCHAR count, const UCHAR* bytes, UCHAR length) {
    // With count 0 the bytes are not touched, so a null pointer is accepted then.
    if (count != 0 && (!bytes || length == 0 || length > QPSK_C_DISEQC_MAX_BYTES)) return RES_INVALID_ARG;
    const I2cChipAddress chip = Chip();
    UCHAR control = 0;
    // Saved before the first start write, which overwrites these bits; a failed read saves 0.
    const UCHAR band = I2cReadRegister(chip, QPSK_C_REG_DISEQC_CONTROL, &control) == RES_OK
                           ? (UCHAR)(control & kBandBits)
                           : 0;
    RESULT result = RES_OK;
    UCHAR message[QPSK_C_DISEQC_MAX_BYTES] = {};
    if (count != 0) RtlCopyMemory(message, bytes, length);
    for (UCHAR sent = 0; sent < count; ++sent) {
        // Loaded again for each transmission, ahead of the start bit, because the first byte
        // changes after the first pass.
        result = I2cWriteRegisters(chip, QPSK_C_REG_DISEQC_FIFO, message, length);
        if (result != RES_OK) break;
        // Four bytes give (3 << 3) | 4 = 0x1C; a register holding 0x41 becomes 0x5C, with band bit
        // 0 off during the message.
        result = I2cModifyRegister(chip, QPSK_C_REG_DISEQC_CONTROL,
                                   (UCHAR)(((length - 1) << 3) | QPSK_C_DISEQC_BUSY), kStartMask);
        if (result != RES_OK) break;
        // The busy bit, bounded: a transmitter that never finishes stops
        // the sending.
        bool idle = false;
        for (ULONG poll = 0; poll < kDiseqcPolls && !idle; ++poll) {
            UCHAR busy = 0;
            result = I2cReadRegister(chip, QPSK_C_REG_DISEQC_CONTROL, &busy);
            if (result != RES_OK) break;
            idle = !(busy & QPSK_C_DISEQC_BUSY);
            if (!idle) Sleep(kDiseqcPollMs);
        }
        if (result == RES_OK && !idle) {
            result = RES_TIMEOUT;
            break;
        }
        // The gap also follows the last transmission, so the band bits return 70 ms after it.
        Sleep(kDiseqcGapMs);
        // Turns 0xE0 into 0xE1; further passes change nothing.
        message[0] |= kRepeatFraming;
    }
    // Reached after success, timeout and failure alike. Its own result is not reported.
    I2cModifyRegister(chip, QPSK_C_REG_DISEQC_CONTROL, band, kBandBits);
    return result;
}

RESULT CType46AuxChip::Initialize() {
    const I2cChipAddress chip = Chip();
    I2cWriteRegister(chip, TYPE46_AUX_REG_RESET, 0x40);
    Sleep(kAuxResetMs);
    // A failure of the first write goes unnoticed until here, so a chip that does not answer costs
    // the full 500 ms.
    if (I2cModifyRegister(chip, TYPE46_AUX_REG_RESET, 0x00, 0x80) != RES_OK) return RES_NOT_INITIALIZED;
    Sleep(kAuxSettleMs);
    I2cModifyRegister(chip, TYPE46_AUX_REG_SETUP_B, 0x00, 0x02);
    I2cWriteRegister(chip, TYPE46_AUX_REG_SETUP_A, 0x2A);
    I2cWriteRegister(chip, TYPE46_AUX_REG_SETUP_C, 0x0A);
    I2cWriteRegister(chip, TYPE46_AUX_REG_SETUP_D, 0x18);
    const UCHAR frequency[2] = {0x05, 0xFD};
    I2cWriteRegisters(chip, TYPE46_AUX_REG_FREQUENCY, frequency, sizeof(frequency));
    UCHAR status = 0;
    // The value is dropped; the read only shows whether the chip answers after set-up.
    return I2cReadRegister(chip, TYPE46_AUX_REG_STATUS, &status);
}
