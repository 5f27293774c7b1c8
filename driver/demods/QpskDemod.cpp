/*
 * Drives two variants of a satellite demodulator through one shared core, with the differences
 * held in a table per variant: chip id, reset timing, set-up writes and poll counts. The
 * constructor decodes the configuration and, when bus, GPIO and delay object exist, runs
 * Initialize, which pulses reset, checks the id and writes the set-up. Register traffic passes
 * through ReadRegisters and WriteRegisters, where register mode 1 changes or drops sub-addresses.
 * ReadRegister and WriteBlock also keep m_copy, a shadow of register values from which DiSEqC
 * sending builds its control byte. DiSEqC calls wait for the transmitter to be idle before
 * touching it.
 */
#include "driver/demods/QpskDemod.h"

#include "driver/bridge/Gpio.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/tuning/BusResult.h"

namespace {


constexpr ULONG kCrystal4MHz = 4000000;
constexpr UCHAR kCrystalCode4MHz = 0x2F;
constexpr UCHAR kCrystalCodeOther = 0x0B;
constexpr LONG kIdlePollMs = 10;
constexpr LONG kDiseqcSettleMs = 20;
constexpr LONG kDiseqcRepeatGapMs = 70;
constexpr LONG kGateSettleMs = 10;
constexpr LONG kRestartSettleMs = 10;
constexpr UCHAR kRepeatFraming = 0x01;  // 0xE0 becomes 0xE1 on repeats
constexpr UCHAR kFramingByte = 0xE0;
constexpr UCHAR kStandby = 0x08;
constexpr UCHAR kRepeater = 0x10;
constexpr UCHAR kLnbLineOff = 0x20;
constexpr UCHAR kStatusCarrier = 0x01;
constexpr UCHAR kStatusLocked = 0x10;
constexpr UCHAR kErrorStateMask = 0x30;
constexpr UCHAR kErrorStateValid = 0x20;
constexpr ULONG kQualityFull = 100;
constexpr ULONG kErrorsPerQualityStep = 1000;
// 100 x 1000 = 100000 errors, the count at which quality reaches 0.
constexpr ULONG kErrorCountFloor = kQualityFull * kErrorsPerQualityStep;
// Rates past this would overflow the rate word's 64-bit arithmetic; no
// satellite carrier comes near it.
constexpr ULONGLONG kMaxSymbolRateKsps = 1000000;
// Register mode 1: sub-addresses the chip does not take.
constexpr UCHAR kSubAddressFlag = 0x80;
// In mode 1, accesses to 0x3A-0x3C and to 0x55 upwards are dropped but reported as success, so the
// set-up tables can be run unchanged in either mode.
constexpr UCHAR kSkippedFirst = 0x3A;
constexpr UCHAR kSkippedLast = 0x3C;
constexpr UCHAR kSkippedFrom = 0x55;
constexpr ULONG kMaxModeTransfer = 32;

// Milliseconds to hold each level, starting with the active one. The number of steps must stay
// even, or the pulse would end with the line still active and the chip held in reset.
constexpr ULONG kResetA[] = {0, 50, 100, 100};
constexpr ULONG kResetB[] = {100, 100};

// X (the crystal code) goes in front of the data of the step that has it.
constexpr QpskSetupStep kSetupA[] = {
    {0x00, 6, {0x01, 0x94, 0x00, 0xE4, 0x43, 0x0B}, 0, false},
    {0x11, 2, {0xA1, 0xA1}, 0, false},
    {0x17, 1, {0x70}, 0, false},
    {0x19, 2, {0x40, 0x61}, 0, false},
    {0x55, 1, {0x2C}, 0, false},
    {0x3A, 1, {0x01}, 0, true},
    {0x55, 1, {0x0C}, 0, false},
    {0x20, 1, {0x81}, 0, false},
    {0x31, 1, {0x56}, 0, false},
    {0x34, 2, {0x78, 0x00}, 0, false},
    {0x3F, 3, {0x0A, 0x64, 0x4F}, 0, false},
    {0x56, 1, {0xC4}, 0, false},
    {0x57, 1, {0x08}, 0, false},
    {0x58, 1, {0x61}, 0, false},
    {0x58, 1, {0x60}, 0, false},
};

// A step writes consecutive registers from its first one: {0x11, 2, {0xA1, 0x81}} sets 0x11 and
// 0x12. The step at 0x3A has the crystal code put in front, so 0x3A receives the code and 0x3B
// receives 0x08. It stands between the two writes to 0x55, and that order must be kept. The last
// two steps pause for 50 and 100 ms.
constexpr QpskSetupStep kSetupB[] = {
    {0x00, 6, {0x01, 0x94, 0x00, 0xE4, 0x43, 0x0B}, 0, false},
    {0x11, 2, {0xA1, 0x81}, 0, false},
    {0x17, 1, {0xA0}, 0, false},
    {0x19, 2, {0x40, 0x61}, 0, false},
    {0x20, 1, {0x01}, 0, false},
    {0x34, 2, {0x78, 0x00}, 0, false},
    {0x55, 1, {0x2C}, 0, false},
    {0x3A, 1, {0x08}, 0, true},
    {0x55, 1, {0x0C}, 0, false},
    {0x3F, 3, {0x0A, 0x64, 0x4F}, 0, false},
    {0x3C, 1, {0x80}, 0, false},
    {0x56, 2, {0x21, 0x21}, 50, false},
    {0x56, 2, {0x20, 0x20}, 100, false},
};

#define QPSK_COUNT(a) (ULONG)(sizeof(a) / sizeof((a)[0]))
// 127 and 0 are the pin numbers that mean no reset line. 20 and 40 are the idle polls, about 200
// and 400 ms at 10 ms each.
const QpskDemodVariant kVariantA = {QPSK_CHIP_ID_A, 127, kResetA, QPSK_COUNT(kResetA), kSetupA,
                                    QPSK_COUNT(kSetupA), 20, true, false};
const QpskDemodVariant kVariantB = {QPSK_CHIP_ID_B, 0, kResetB, QPSK_COUNT(kResetB), kSetupB,
                                    QPSK_COUNT(kSetupB), 40, false, true};
#undef QPSK_COUNT

// The decimation code by sample ratio: the first row whose bound exceeds
// the ratio.
struct DecimationRow {
    // An exclusive bound in tenths of a sample per symbol, so 45 means 4.5. Rows must stay in
    // ascending order because the first match wins.
    ULONGLONG below;
    // The low three bits are the power of two by which SetSymbolRate scales the rate word.
    UCHAR code;
};
constexpr DecimationRow kDecimation[] = {
    {45, 0x00}, {60, 0x80}, {90, 0x01}, {120, 0x81}, {180, 0x02},
    {240, 0x82}, {360, 0x03}, {480, 0x83}, {720, 0x04},
};
// Used for ratios of 720 and above, which no row covers.
constexpr UCHAR kDecimationTop = 0x84;
constexpr ULONGLONG kLowRatio = 30;
// Ten times finer than the final word, which leaves one decimal digit for rounding.
constexpr ULONGLONG kRateScale = 20971520000ULL;  // 2^21 x 10,000

// Code-rate nibbles (bit 3 clear); other rates set bit 3 (automatic).
struct CodeRateRow {
    UCHAR rate;
    UCHAR nibble;
};
constexpr CodeRateRow kCodeRates[] = {{1, 0x0}, {2, 0x1}, {3, 0x2}, {6, 0x4}, {8, 0x6}};
constexpr UCHAR kCodeRateAuto = 0x08;

} // namespace

// Null configurations are allowed and leave the members at their defaults. Without a bus, GPIO or
// delay object the chip is not touched.
CQpskDemod::CQpskDemod(const QpskDemodVariant& variant, const FrontEndConfig* frontEnd,
                       const QpskDemodConfig* config, CSerialBus* bus, CGpio* gpio,
                       COsServicesBase* osServices)
    : m_variant(variant), m_bus(bus), m_gpio(gpio), m_os(osServices) {
    if (config) m_config = *config;
    if (frontEnd) m_address = frontEnd->DigitalDemodAddress;
    // Derived here as well as in Initialize, so that a symbol rate set
    // before a successful Initialize never divides by zero.
    m_sampleClock = m_config.CrystalHz * (m_config.CrystalHz == kCrystal4MHz ? 24 : 6);
    // Bits 0-6 are the pin and bit 7 is the level that asserts reset: 0x87 means pin 7, active
    // high.
    m_resetPin = (UCHAR)(m_config.ResetLine & 0x7F);
    m_resetLevel = (m_config.ResetLine & 0x80) != 0;
    // Forced to 0 for a variant without register modes, so a configured mode cannot alter its
    // sub-addresses.
    m_registerMode = m_variant.UsesRegisterMode ? m_config.RegisterMode : 0;
    if (m_os) m_delay = m_os->CreateDelay();
    if (m_bus && m_gpio && m_os && m_delay) Initialize();
}

// The delay object made in the constructor is owned here; the bus, GPIO and services are not.
CQpskDemod::~CQpskDemod() { delete m_delay; }

void CQpskDemod::Sleep(LONG ms) {
    if (m_delay && ms > 0) m_delay->SleepMs(ms);
}

// Mode 1 sends bit 7 set in the sub-address, so 0x0B goes out as 0x8B. A skipped sub-address
// returns success and leaves data untouched, which is why read-modify-write callers start their
// value at 0.
RESULT CQpskDemod::ReadRegisters(UCHAR address, const UCHAR* subAddress, ULONG subLength, UCHAR* data,
                                 ULONG length) {
    if (!m_bus) return RES_NOT_INITIALIZED;
    if (!subAddress || subLength == 0 || !data) return RES_INVALID_ARG;
    if (m_registerMode != 1) return m_bus->WriteRead(address, subAddress, subLength, data, length);
    const UCHAR sub = (UCHAR)(subAddress[0] & ~kSubAddressFlag);
    if ((sub >= kSkippedFirst && sub <= kSkippedLast) || sub >= kSkippedFrom) return RES_OK;
    const UCHAR flagged = (UCHAR)(sub | kSubAddressFlag);
    return m_bus->WriteRead(address, &flagged, 1, data, length);
}

RESULT CQpskDemod::WriteRegisters(UCHAR address, const UCHAR* buffer, ULONG length) {
    if (!m_bus) return RES_NOT_INITIALIZED;
    if (!buffer || length == 0) return RES_INVALID_ARG;
    if (m_registerMode != 1) return m_bus->Write(address, buffer, length);
    const UCHAR sub = (UCHAR)(buffer[0] & ~kSubAddressFlag);
    if ((sub >= kSkippedFirst && sub <= kSkippedLast) || sub >= kSkippedFrom) return RES_OK;
    // The flagged sub-address needs a copy of the caller's const buffer, and this bound keeps that
    // copy inside the 32-byte array.
    if (length > kMaxModeTransfer) return RES_INVALID_ARG;
    UCHAR flagged[kMaxModeTransfer];
    RtlCopyMemory(flagged, buffer, length);
    flagged[0] = (UCHAR)(sub | kSubAddressFlag);
    return m_bus->Write(address, flagged, length);
}

RESULT CQpskDemod::ReadRegister(UCHAR reg, UCHAR* value) {
    const RESULT result = ReadRegisters(m_address, &reg, 1, value, 1);
    if (!IsBusFailureAboveNine(result)) m_copy[reg] = *value;
    return result;
}

// Writes count consecutive registers from first in a single transfer. The count limit protects the
// stack buffer, so a longer set-up step or message would be refused. The shadow changes after a
// successful write, and its index wraps at 256.
RESULT CQpskDemod::WriteBlock(UCHAR first, const UCHAR* data, UCHAR count) {
    UCHAR buffer[1 + QPSK_DISEQC_MAX_BYTES];
    if (count == 0 || count > QPSK_DISEQC_MAX_BYTES) return RES_INVALID_ARG;
    buffer[0] = first;
    RtlCopyMemory(buffer + 1, data, count);
    const RESULT result = WriteRegisters(m_address, buffer, 1 + (ULONG)count);
    if (!IsBusFailureAboveNine(result))
        for (UCHAR i = 0; i < count; ++i) m_copy[(UCHAR)(first + i)] = data[i];
    return result;
}

// Bits in set win over the same bits in clear, because they are ORed in last.
RESULT CQpskDemod::ModifyRegister(UCHAR reg, UCHAR clear, UCHAR set) {
    UCHAR value = 0;
    RESULT result = ReadRegister(reg, &value);
    if (IsBusFailureAboveNine(result)) return result;
    result = WriteRegister(reg, (UCHAR)((value & ~clear) | set));
    return IsBusFailureAboveNine(result) ? result : RES_OK;
}

void CQpskDemod::ResetPulse() {
    if (!m_gpio || m_resetPin == m_variant.NoResetPin) return;
    if (m_variant.UsesRegisterMode && m_registerMode == 1) return;
    // Pins past the first bank have no direction bit in bank 0.
    const ULONG mask = m_resetPin < 32 ? 1UL << m_resetPin : 0;
    m_gpio->WriteDirection(mask, 0, 0);
    for (ULONG step = 0; step < m_variant.ResetSteps; ++step) {
        // Even steps drive the active level and odd steps the inactive one. Variant B thus holds
        // reset for 100 ms and then waits 100 ms with the line released.
        const bool level = (step % 2 == 0) ? m_resetLevel : !m_resetLevel;
        m_gpio->SetPin(m_resetPin, level ? 1 : 0);
        Sleep((LONG)m_variant.ResetSequence[step]);
    }
}

// The id is read after the pulse and before the set-up, so a different chip at this address gets
// RES_NOT_SUPPORTED and none of the set-up writes. It can be run again at any time, as
// SetPowerState does.
RESULT CQpskDemod::Initialize() {
    ResetPulse();
    UCHAR id = 0;
    RESULT result = ReadRegister(QPSK_REG_CHIP_ID, &id);
    if (IsBusFailureAboveNine(result)) return result;
    if (id != m_variant.ChipId) return RES_NOT_SUPPORTED;
    const UCHAR crystalCode = m_config.CrystalHz == kCrystal4MHz ? kCrystalCode4MHz : kCrystalCodeOther;
    for (ULONG i = 0; i < m_variant.SetupSteps; ++i) {
        const QpskSetupStep& step = m_variant.Setup[i];
        // One byte more than the step's data, to make room for the crystal code in front.
        UCHAR data[1 + sizeof(step.Data)];
        UCHAR count = 0;
        if (step.WithCrystalCode) data[count++] = crystalCode;
        for (UCHAR b = 0; b < step.Count; ++b) data[count++] = step.Data[b];
        result = WriteBlock(step.Register, data, count);
        if (IsBusFailureAboveNine(result)) return result;
        Sleep(step.SleepMs);
    }
    m_sampleClock = m_config.CrystalHz * (m_config.CrystalHz == kCrystal4MHz ? 24 : 6);
    if (m_variant.LnbOffAfterInitialize) SetSupplyLine(false);
    return RES_OK;
}

// A rate of 0 succeeds without a write. With a 96 MHz clock, 27500 ksps gives ratio 34, so code
// 0x00 and the normal filter values. 5000 ksps gives ratio 192, so code 0x82 and a scaling of 2^2.
RESULT CQpskDemod::SetSymbolRate(ULONG ksps) {
    if (ksps == 0) return RES_OK;
    const ULONGLONG f = m_sampleClock;
    if (f == 0 || ksps > kMaxSymbolRateKsps) return RES_INVALID_ARG;
    const ULONGLONG sps = 1000ULL * ksps;
    const ULONGLONG ratio = (10 * f) / sps;
    UCHAR code = kDecimationTop;
    for (const DecimationRow& row : kDecimation)
        if (ratio < row.below) {
            code = row.code;
            break;
        }
    // Fewer than 3.0 samples per symbol, at 96 MHz a rate above 32000 ksps, takes the other set of
    // filter values.
    const bool low = ratio < kLowRatio;
    const struct {
        UCHAR reg;
        UCHAR value;
    } writes[] = {{QPSK_REG_FILTER_COEFF_A, (UCHAR)(low ? 0x63 : 0x43)},
                  {QPSK_REG_FILTER_COEFF_B, (UCHAR)(low ? 0x4F : 0x43)},
                  {QPSK_REG_DECIMATION, code},
                  {QPSK_REG_FILTER, (UCHAR)(low ? 0x89 : 0x81)}};
    for (const auto& w : writes) {
        const RESULT result = WriteRegister(w.reg, w.value);
        if (IsBusFailureAboveNine(result)) return result;
    }
    const ULONG d = code & 7;
    // This is rate x 2^d x 2^21 / clock, rounded by adding 5 before the last division. For 27500
    // ksps at 96 MHz: 6007466 + 5, divided by 10, gives 600747 = 0x092AAB, sent as AB 2A 09.
    const LONGLONG word = ((LONGLONG)((ULONGLONG)ksps << d) * (LONGLONG)kRateScale / (LONGLONG)f + 5) / 10;
    // 32 samples-per-symbol units after decimation, rounded by adding half the divisor: 27500 ksps
    // at 96 MHz gives 112, and 5000 ksps with d = 2 gives 154.
    const UCHAR q = (UCHAR)((sps / 2 + ((f * 32) >> d)) / sps);
    const UCHAR block[4] = {(UCHAR)word, (UCHAR)(word >> 8), (UCHAR)(word >> 16), q};
    const RESULT result = WriteBlock(QPSK_REG_SYMBOL_RATE, block, sizeof(block));
    return IsBusFailureAboveNine(result) ? result : RES_OK;
}

RESULT CQpskDemod::SetCodeRate(UCHAR rate) {
    UCHAR value = 0;
    RESULT result = ReadRegister(QPSK_REG_CODE_RATE, &value);
    if (IsBusFailureAboveNine(result)) return result;
    // A rate without a row keeps the low three bits and sets bit 3, so 0x34 becomes 0x3C. Rate 3
    // would make it 0x32. The upper nibble is kept in both cases.
    UCHAR nibble = (UCHAR)((value & 0x07) | kCodeRateAuto);
    for (const CodeRateRow& row : kCodeRates)
        if (row.rate == rate) nibble = row.nibble;
    result = WriteRegister(QPSK_REG_CODE_RATE, (UCHAR)((value & 0xF0) | nibble));
    return IsBusFailureAboveNine(result) ? result : RES_OK;
}

// Bit 0 of the status register means idle. A bus failure ends the wait at once, but the callers
// here turn every result other than RES_OK into RES_TIMEOUT. Without a delay object the polls run
// back to back.
RESULT CQpskDemod::WaitDiseqcIdle() {
    for (ULONG poll = 0; poll < m_variant.IdlePolls; ++poll) {
        UCHAR status = 0;
        const RESULT result = ReadRegister(QPSK_REG_DISEQC_STATUS, &status);
        if (IsBusFailureAboveNine(result)) return result;
        if (status & 0x01) return RES_OK;
        Sleep(kIdlePollMs);
    }
    return RES_TIMEOUT;
}

// Replaces the whole control register, including length and burst bits. That is why
// SendDiseqcMessage reads the old value before calling this.
RESULT CQpskDemod::SetTone(bool on) {
    if (WaitDiseqcIdle() != RES_OK) return RES_TIMEOUT;
    const RESULT result =
        WriteRegister(QPSK_REG_DISEQC_CONTROL, (UCHAR)(QPSK_DISEQC_ALWAYS | (on ? QPSK_DISEQC_TONE : 0)));
    return IsBusFailureAboveNine(result) ? result : RES_OK;
}

RESULT CQpskDemod::SendMessageBytes(const UCHAR* bytes, UCHAR length) {
    return WriteBlock(QPSK_REG_DISEQC_BUFFER, bytes, length);
}

RESULT CQpskDemod::SendDiseqcMessage(UCHAR repeats, UCHAR burst, UCHAR length, const UCHAR* bytes) {
    if (!bytes || length == 0 || length > QPSK_DISEQC_MAX_BYTES || repeats > QPSK_DISEQC_MAX_REPEATS)
        return RES_INVALID_ARG;
    if (WaitDiseqcIdle() != RES_OK) return RES_TIMEOUT;
    UCHAR saved = 0;
    RESULT result = ReadRegister(QPSK_REG_DISEQC_CONTROL, &saved);
    if (IsBusFailureAboveNine(result)) return result;
    result = SetTone(false);
    if (result != RES_OK) return result;
    result = TransmitMessage(repeats, burst, length, bytes);
    Sleep(kDiseqcSettleMs);
    // The control value found comes back, after a failed transmission too:
    // otherwise the tone the caller set would stay off until the next switch
    // command. The transmission's failure is the one reported.
    const RESULT restored = WriteRegister(QPSK_REG_DISEQC_CONTROL, saved);
    if (result != RES_OK) return result;
    return IsBusFailureAboveNine(restored) ? restored : RES_OK;
}

// Sends the message repeats + 1 times: with repeats = 2 the loop runs for 2, 1 and 0, and a tone
// burst is added to the last transmission alone. The caller must have checked the length and
// switched the tone off.
RESULT CQpskDemod::TransmitMessage(UCHAR repeats, UCHAR burst, UCHAR length, const UCHAR* bytes) {
    Sleep(kDiseqcSettleMs);
    // Repeats change the framing byte: they go out from a copy.
    UCHAR message[QPSK_DISEQC_MAX_BYTES];
    RtlCopyMemory(message, bytes, length);
    RESULT result = SendMessageBytes(message, length);
    if (IsBusFailureAboveNine(result)) return result;
    for (UCHAR remaining = repeats;; --remaining) {
        // The length field in bits 4-6 holds length - 1, so 3 bytes are coded as 2 and 8 bytes as
        // 7.
        UCHAR control = (UCHAR)((m_copy[QPSK_REG_DISEQC_CONTROL] & 0x8F) |
                                (((length - 1) & 7) << QPSK_DISEQC_LENGTH_SHIFT));
        // Burst 1 sets the burst bit alone, burst 2 sets the second bit with it, and other values
        // send none.
        if (remaining == 0 && burst == 1)
            control = (UCHAR)((control & ~QPSK_DISEQC_BURST_B) | QPSK_DISEQC_BURST);
        else if (remaining == 0 && burst == 2)
            control |= QPSK_DISEQC_BURST | QPSK_DISEQC_BURST_B;
        else
            control = (UCHAR)(control & ~QPSK_DISEQC_BURST);
        result = WriteRegister(QPSK_REG_DISEQC_CONTROL, (UCHAR)(control | QPSK_DISEQC_START));
        if (IsBusFailureAboveNine(result)) return result;
        if (WaitDiseqcIdle() != RES_OK) return RES_TIMEOUT;
        if (remaining == 0) return RES_OK;
        // The gap comes after the previous transmission is idle and before the buffer is refilled,
        // so a message still going out is not overwritten. ORing in the repeat bit makes further
        // repeats keep 0xE1.
        Sleep(kDiseqcRepeatGapMs);
        message[0] |= kRepeatFraming;
        result = SendMessageBytes(message, length);
        if (IsBusFailureAboveNine(result)) return result;
    }
}

// Sends the framing byte and the word, high byte first, without repeats: 0x1038F000 goes out as E0
// 10 38 F0 00.
RESULT CQpskDemod::SendDiseqcWord(ULONG word) {
    if (WaitDiseqcIdle() != RES_OK) return RES_TIMEOUT;
    UCHAR saved = 0;
    RESULT result = ReadRegister(QPSK_REG_DISEQC_CONTROL, &saved);
    if (IsBusFailureAboveNine(result)) return result;
    const UCHAR message[5] = {kFramingByte, (UCHAR)(word >> 24), (UCHAR)(word >> 16), (UCHAR)(word >> 8),
                              (UCHAR)word};
    result = SendMessageBytes(message, sizeof(message));
    if (IsBusFailureAboveNine(result)) return result;
    // Length 5, no burst, start.
    result = WriteRegister(QPSK_REG_DISEQC_CONTROL, (UCHAR)((m_copy[QPSK_REG_DISEQC_CONTROL] & 0xCB) | 0x48));
    if (IsBusFailureAboveNine(result)) return result;
    if (WaitDiseqcIdle() != RES_OK) return RES_TIMEOUT;
    Sleep(kDiseqcSettleMs);
    result = WriteRegister(QPSK_REG_DISEQC_CONTROL, saved);
    return IsBusFailureAboveNine(result) ? result : RES_OK;
}

RESULT CQpskDemod::RestartAcquisition() {
    const UCHAR restart[2] = {0x80, 0x00};
    RESULT result = WriteBlock(QPSK_REG_RESTART, restart, sizeof(restart));
    if (IsBusFailureAboveNine(result)) return result;
    result = WriteRegister(QPSK_REG_ACQUISITION, 0x94);
    if (IsBusFailureAboveNine(result)) return result;
    // Clears the whole register, so a restart also closes the I2C gate and ends standby.
    result = WriteRegister(QPSK_REG_CONTROL, 0x00);
    if (IsBusFailureAboveNine(result)) return result;
    Sleep(kRestartSettleMs);
    return RES_OK;
}

// Closing waits 10 ms first, so traffic behind the gate can finish before the path is cut. Both
// directions wait again afterwards to let the switch settle.
RESULT CQpskDemod::SetI2cGate(bool open) {
    UCHAR value = 0;
    RESULT result = ReadRegister(QPSK_REG_CONTROL, &value);
    if (IsBusFailureAboveNine(result)) return result;
    if (open) {
        value |= kRepeater;
    } else {
        Sleep(kGateSettleMs);
        value = (UCHAR)(value & ~kRepeater);
    }
    result = WriteRegister(QPSK_REG_CONTROL, value);
    if (IsBusFailureAboveNine(result)) return result;
    Sleep(kGateSettleMs);
    return RES_OK;
}

// The status register is read before kind is examined, so on a dead bus even an unknown kind
// returns the bus failure.
RESULT CQpskDemod::GetStatus(ULONG kind, ULONG* out) {
    if (!out) return RES_NULL_ARG;
    UCHAR status = 0;
    RESULT result = ReadRegister(QPSK_REG_STATUS, &status);
    if (IsBusFailureAboveNine(result)) return result;
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT: *out = status & kStatusCarrier; return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH: *out = (status & kStatusCarrier) ? kQualityFull : 0; return RES_OK;
    case FE_STATUS_LOCKED: *out = (status & kStatusLocked) ? 1 : 0; return RES_OK;
    case FE_STATUS_QUALITY: break;
    default: return RES_WRONG_STATE;
    }
    if (!(status & kStatusLocked)) {
        *out = 0;
        return RES_OK;
    }
    UCHAR count[3] = {};
    const UCHAR first = QPSK_REG_ERROR_COUNT;
    result = ReadRegisters(m_address, &first, 1, count, sizeof(count));
    if (IsBusFailureAboveNine(result)) return result;
    UCHAR state = 0;
    result = ReadRegister(QPSK_REG_ERROR_STATE, &state);
    if (IsBusFailureAboveNine(result)) return result;
    // A 20-bit count, low byte first; the upper nibble of the third byte is masked off.
    const ULONG errors = count[0] | ((ULONG)count[1] << 8) | ((ULONG)(count[2] & 0x0F) << 16);
    // No valid count, or more errors than the scale holds: 0.
    if ((state & kErrorStateMask) != kErrorStateValid || errors > kErrorCountFloor)
        *out = 0;
    else
        *out = kQualityFull - errors / kErrorsPerQualityStep;
    return RES_OK;
}

CQpskDemodA::CQpskDemodA(const FrontEndConfig* frontEnd, const QpskDemodConfig* config, CSerialBus* bus,
                         CGpio* gpio, COsServicesBase* osServices)
    : CQpskDemod(kVariantA, frontEnd, config, bus, gpio, osServices) {}

// Mode 2 sets bit 7 and clears bit 6, and mode 3 sets both. Other modes clear bit 7 and leave bit
// 6 as it was.
RESULT CQpskDemodA::SetSpectralMode(UCHAR mode) {
    UCHAR value = 0;
    RESULT result = ReadRegister(QPSK_REG_INVERSION, &value);
    if (IsBusFailureAboveNine(result)) return result;
    if (mode == 2)
        value = (UCHAR)((value | 0x80) & ~0x40);
    else if (mode == 3)
        value |= 0xC0;
    else
        value = (UCHAR)(value & ~0x80);
    result = WriteRegister(QPSK_REG_INVERSION, value);
    return IsBusFailureAboveNine(result) ? result : RES_OK;
}

RESULT CQpskDemodA::ReadStatusRegister(UCHAR* out) {
    if (!out) return RES_NULL_ARG;
    const RESULT result = ReadRegister(QPSK_REG_STATUS, out);
    return IsBusFailureAboveNine(result) ? result : RES_OK;
}

RESULT CQpskDemodA::SetLnbPower(bool on, ULONG) { return SetSupplyLine(on); }

// The line bit is inverted: set means off. The write is skipped unless the read returned RES_OK,
// so the register's other bits are not overwritten from a value that was not read.
RESULT CQpskDemod::SetSupplyLine(bool on) {
    if (!m_bus) return RES_NOT_INITIALIZED;
    UCHAR value = 0;
    const RESULT result = ReadRegister(QPSK_REG_LINES, &value);
    if (result != RES_OK) return result;
    value = on ? (UCHAR)(value & ~kLnbLineOff) : (UCHAR)(value | kLnbLineOff);
    return WriteRegister(QPSK_REG_LINES, value);
}

// State 0 goes through the complete Initialize, including the reset pulse. States 1 to 3 share one
// standby bit, and higher values succeed without touching the chip.
RESULT CQpskDemodA::SetPowerState(ULONG state) {
    if (state == 0) return Initialize();
    if (state <= 3) return ModifyRegister(QPSK_REG_CONTROL, 0, kStandby);
    return RES_OK;
}

CQpskDemodB::CQpskDemodB(const FrontEndConfig* frontEnd, const QpskDemodConfig* config, CSerialBus* bus,
                         CGpio* gpio, COsServicesBase* osServices)
    : CQpskDemod(kVariantB, frontEnd, config, bus, gpio, osServices) {}
