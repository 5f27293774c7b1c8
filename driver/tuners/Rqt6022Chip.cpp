/*
 * Runs the tuner through a shadow of its registers: a change is made in the shadow and then sent,
 * and a full read-back replaces the shadow. At start-up the chip measures its RF filters, and the
 * measurements plus table corrections become one straight line per frequency band. A tune writes
 * the fields of the selected mode row, has the chip calibrate at the channel centre and then
 * writes a value interpolated on the band's line. InitializeChip has to come before the first
 * tune, because it turns on the waiting for results and so lets the bands be computed.
 */
#include "driver/tuners/Rqt6022Chip.h"

#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

constexpr RESULT FIRST_FAILING_READ = 9;    // ReadRegister: statuses 1-8 count as success
constexpr ULONG READY_POLLS = 19;
constexpr ULONG RESET_SETTLE_MS = 100;
constexpr ULONG STARTUP_CAL_TOTAL_MS = 1500, STARTUP_CAL_STEP_MS = 50;
constexpr ULONG RF_CAL_TOTAL_MS = 50, RF_CAL_STEP_MS = 5;
constexpr UCHAR STARTUP_CAL_COMMAND = 0x3B;
constexpr UCHAR RF_CAL_COMMAND = 0x41;
constexpr UCHAR RAW_MEASURE_VALUE = 0x65;
constexpr UCHAR RESET_SEQUENCE_FIRST = 0x02, RESET_SEQUENCE_SECOND = 0x03, RESET_SEQUENCE_END = 0x00;
constexpr ULONG UPPER_BAND_FROM_HZ = 291000000;
constexpr ULONG IF_STEP_HZ = 50000;
constexpr ULONG MHZ = 1000000;

constexpr UCHAR BIT(ULONG n) { return (UCHAR)(1u << n); }

// Register 0x06 bits 0-3 of each power mode.
constexpr UCHAR POWER_BITS[] = {0x0, 0x8, 0xC, 0xE, 0xF};

// The start-up's register changes, each written at once: value = (value AND
// NOT clear) OR set.
struct StartupChange {
    UCHAR Register;
    UCHAR Clear;
    UCHAR Set;
};
// Applied from first to last, and some registers occur more than once, each time as a separate
// write. As an example of the rule, register 0x30 holding 0xB2 keeps 0x80 after the clear mask
// 0x32 and becomes 0xCD with the set mask 0x4D.
constexpr StartupChange STARTUP_CHANGES[] = {
    {RQT6022_REG_36, 0x02, 0x00}, {RQT6022_REG_24, 0x20, 0x40}, {RQT6022_REG_2E, 0xC0, 0x40},
    {RQT6022_REG_0E, 0x00, 0xC0}, {RQT6022_REG_11, 0x20, 0x40}, {RQT6022_REG_30, 0x32, 0x4D},
    {RQT6022_REG_25, 0x00, 0x60}, {RQT6022_REG_0E, 0x00, 0x20}, {RQT6022_REG_22, 0x00, 0x1C},
    {RQT6022_REG_1E, 0x00, 0xC0}, {RQT6022_REG_1E, 0x00, 0x38}, {RQT6022_REG_1F, 0x80, 0x00},
    {RQT6022_REG_1F, 0x20, 0x00}, {RQT6022_REG_22, 0x00, 0x20}, {RQT6022_REG_37, 0xC0, 0x40},
    {RQT6022_REG_RF_CAL_CONTROL, 0x80, 0x00},
};

// The band of a frequency: the fixed edges between the calibration points'
// bands, the selected candidates of points 1, 4, 7 and 10 elsewhere.
constexpr ULONG BAND_1_END_HZ = 145700000;
constexpr ULONG BAND_3_END_HZ = 367400000;
constexpr ULONG BAND_5_END_HZ = 625000000;

} // namespace

CRqt6022Chip::CRqt6022Chip()
    : m_abort(0), m_bus(nullptr), m_address(0), m_regs{}, m_powerMode(0), m_modeIndex(0),
      m_rfFrequency(0), m_ifFrequency(0), m_calFrequencies(nullptr), m_points{}, m_bands{},
      m_chipResetRequest(0), m_calibrationValid(0), m_waitForReady(0), m_programmable(0) {
    // Each band stores only its lower calibration point; the upper one is taken as Point + 1
    // wherever the band is used.
    for (ULONG i = 0; i < RQT6022_CAL_POINTS; ++i) m_points[i].Point = (UCHAR)i;
    for (ULONG j = 0; j < RQT6022_CAL_BANDS; ++j) {
        m_bands[j].Band = (UCHAR)j;
        m_bands[j].Point = RQT6022_BAND_POINTS[j];
    }
}

CRqt6022Chip::~CRqt6022Chip() {
    FreeMemory(m_calFrequencies);
    m_calFrequencies = nullptr;
    // The bus belongs to the caller and is only forgotten here.
    m_bus = nullptr;
}

void CRqt6022Chip::BindChip(CSerialBus* bus, UCHAR address) {
    m_bus = bus;
    m_address = address;
}

bool CRqt6022Chip::IdentifyChip() {
    if (ReadRegister(RQT6022_REG_ID_HIGH) != RES_OK) return false;
    if (ReadRegister(RQT6022_REG_ID_LOW) != RES_OK) return false;
    // Bit 7 of the high byte is masked off, so the comparison covers 15 bits.
    const ULONG identity =
        ((ULONG)(m_regs[RQT6022_REG_ID_HIGH] & 0x7F) << 8) | m_regs[RQT6022_REG_ID_LOW];
    return identity == RQT6022_IDENTITY;
}

bool CRqt6022Chip::MakeCalibrationFrequencies() {
    // A second call keeps the copy already made.
    if (m_calFrequencies) return true;
    m_calFrequencies =
        static_cast<Rqt6022CalFrequencyRow*>(AllocZeroed(sizeof(RQT6022_CAL_FREQ_TABLE)));
    if (!m_calFrequencies) return false;
    RtlCopyMemory(m_calFrequencies, RQT6022_CAL_FREQ_TABLE, sizeof(RQT6022_CAL_FREQ_TABLE));
    return true;
}

void CRqt6022Chip::RequestAbort() { InterlockedExchange(&m_abort, 1); }

// The exchange reads and clears in one step, so a request is reported by exactly one access.
// Several requests made before that access count as one.
bool CRqt6022Chip::TakeAbort() { return InterlockedExchange(&m_abort, 0) != 0; }

void CRqt6022Chip::SelectMode(ULONG modeIndex) {
    // An unknown row leaves both the mode and the IF as they were.
    if (modeIndex >= RQT6022_MODE_COUNT) return;
    m_modeIndex = modeIndex;
    const LONG* row = RQT6022_MODE_TABLE[modeIndex];
    m_ifFrequency = (ULONG)(row[RQT6022_MODE_IF] - row[RQT6022_MODE_CENTRE_OFFSET]);
}

// --- register access -----------------------------------------------------------

RESULT CRqt6022Chip::WriteRegisters(ULONG first, ULONG count) {
    // Comparing with the remaining room avoids the sum first + count, which could wrap. With first
    // 0x42 two registers remain, so a count of 3 is refused.
    if (first > RQT6022_REGISTER_COUNT || count > RQT6022_REGISTER_COUNT - first)
        return RES_INVALID_ARG;
    // Taken before the gate opens, so this way out has nothing to close.
    if (TakeAbort()) return RES_ABORTED;
    if (!m_bus) return RES_NULL_ARG;
    const RESULT opened = SetI2cGate(true);
    if (opened != RES_OK) return opened;
    UCHAR message[RQT6022_REGISTER_COUNT + 1];
    message[0] = (UCHAR)first;
    for (ULONG i = 0; i < count; ++i) message[1 + i] = m_regs[first + i];
    const RESULT written = m_bus->Write(m_address, message, count + 1);
    const RESULT closed = SetI2cGate(false);
    // The gate is closed after a failed write too, and the write's own failure is the one
    // reported.
    return written != RES_OK ? written : closed;
}

RESULT CRqt6022Chip::ReadRegister(ULONG r) {
    if (r >= RQT6022_REGISTER_COUNT) return RES_INVALID_ARG;
    if (!m_bus) return RES_NULL_ARG;
    const RESULT opened = SetI2cGate(true);
    if (opened != RES_OK) return opened;
    // The gate is already open at this point, so an abort has to close it before leaving.
    if (TakeAbort()) {
        SetI2cGate(false);
        return RES_ABORTED;
    }
    const UCHAR subAddress = (UCHAR)r;
    UCHAR value = 0;
    const RESULT read = m_bus->WriteRead(m_address, &subAddress, 1, &value, 1);
    const RESULT closed = SetI2cGate(false);
    if (read >= FIRST_FAILING_READ) return read;
    if (closed != RES_OK) return closed;
    // Higher registers are read from the chip, but their value is dropped and the shadow keeps its
    // old one.
    if (r <= RQT6022_REG_STATUS) m_regs[r] = value;
    return RES_OK;
}

RESULT CRqt6022Chip::ReadAllRegisters() {
    if (TakeAbort()) return RES_ABORTED;
    if (!m_bus) return RES_NULL_ARG;
    const RESULT opened = SetI2cGate(true);
    if (opened != RES_OK) return opened;
    const UCHAR subAddress = RQT6022_REG_ID_HIGH;
    UCHAR buffer[RQT6022_REGISTER_COUNT] = {};
    const RESULT read = m_bus->WriteRead(m_address, &subAddress, 1, buffer, RQT6022_REGISTER_COUNT);
    const RESULT closed = SetI2cGate(false);
    // Unlike ReadRegister, this accepts no bus status other than RES_OK. The local buffer keeps a
    // partial answer out of the shadow.
    if (read != RES_OK) return read;
    if (closed != RES_OK) return closed;
    RtlCopyMemory(m_regs, buffer, sizeof(m_regs));
    return RES_OK;
}

// The shadow changes before the transfer. If the write fails or is aborted, the shadow is ahead of
// the chip until the next successful ReadAllRegisters.
RESULT CRqt6022Chip::Update(UCHAR reg, UCHAR clear, UCHAR set) {
    m_regs[reg] = (UCHAR)((m_regs[reg] & ~clear) | set);
    return WriteRegisters(reg, 1);
}

// Neither opens the gate nor looks at a pending abort; the callers put the gate around it.
void CRqt6022Chip::RawWrite(UCHAR reg, UCHAR value) {
    const UCHAR message[2] = {reg, value};
    m_bus->Write(m_address, message, sizeof(message));
}

// The registers may differ from the shadow afterwards, so InitCalibration reads them all back
// right after this. Clearing the request makes one time-out cause one reset.
void CRqt6022Chip::ResetChip() {
    SetI2cGate(true);
    RawWrite(RQT6022_REG_RAW_RESET, RESET_SEQUENCE_FIRST);
    RawWrite(RQT6022_REG_RAW_RESET, RESET_SEQUENCE_SECOND);
    WaitMs(RESET_SETTLE_MS);
    RawWrite(RQT6022_REG_RAW_RESET, RESET_SEQUENCE_END);
    m_chipResetRequest = 0;
    SetI2cGate(false);
}

// --- power and start-up ----------------------------------------------------------

RESULT CRqt6022Chip::SetPowerMode(ULONG mode) {
    if (!m_programmable) return RES_NULL_ARG;
    if (mode >= ARRAYSIZE(POWER_BITS)) return RQT6022_BAD_POWER_MODE;
    // Only an abort stops here. After any other read failure the masks below work on the shadow as
    // it stands.
    if (ReadAllRegisters() == RES_ABORTED) return RES_ABORTED;
    RESULT r;
    // Going down, the bits in the spur register and 0x0E change before the power bits; going to
    // full power, the spur bit is set after them. Mode 2, for example, puts 0xC in the low nibble
    // of the power register and keeps the high nibble.
    if (mode > RQT6022_POWER_ON) {
        if ((r = Update(RQT6022_REG_SPUR, BIT(6), 0)) != RES_OK) return r;
        if ((r = Update(RQT6022_REG_0E, 0x01, 0x02)) != RES_OK) return r;
    }
    if ((r = Update(RQT6022_REG_POWER, 0x0F, POWER_BITS[mode])) != RES_OK) return r;
    if (mode == RQT6022_POWER_ON && (r = Update(RQT6022_REG_SPUR, 0, BIT(6))) != RES_OK) return r;
    // Recorded only after all writes succeeded, so a failure leaves the previous mode on record.
    m_powerMode = mode;
    return RES_OK;
}

RESULT CRqt6022Chip::TriggerCalibration(ULONG code) {
    if (!m_programmable) return RES_NULL_ARG;
    // Bit 7 goes out together with the code; callers hand the same code to WaitCalibration to
    // recognise its echo in the status register.
    const UCHAR bits = (UCHAR)(0x80 | (code & RQT6022_STATUS_CODE_MASK));
    const RESULT r = Update(RQT6022_REG_CAL_TRIGGER, 0, bits);
    // The chip takes the trigger as a one-shot command.
    if (r == RES_OK) m_regs[RQT6022_REG_CAL_TRIGGER] &= (UCHAR)~bits;
    return r;
}

RESULT CRqt6022Chip::WaitCalibration(ULONG totalMs, ULONG stepMs, ULONG expected) {
    if (stepMs == 0) return RES_INVALID_ARG;
    // The last count is used up without a poll: 1500 ms in steps of 50 gives 30 counts and at most
    // 29 polls. A total below two steps times out without reading the status at all.
    ULONG n = totalMs / stepMs;
    bool echoSeen = false;
    while (n > 0) {
        if (--n == 0) break;
        const bool readOk = ReadRegister(RQT6022_REG_STATUS) == RES_OK;
        const UCHAR status = m_regs[RQT6022_REG_STATUS];
        // The code echo ends the wait one poll after it was seen.
        if (readOk && ((status & RQT6022_STATUS_DONE) || echoSeen)) break;
        if (readOk && (status & RQT6022_STATUS_CODE_MASK) == expected) echoSeen = true;
        WaitMs(stepMs);
        // A failed read still waits one step and then leaves with n above 0, so the caller gets
        // RES_OK and not the time-out.
        if (!readOk) break;
    }
    return n > 0 ? RES_OK : RQT6022_CALIBRATION_TIMEOUT;
}

RESULT CRqt6022Chip::InitCalibration() {
    if (!m_programmable) return RES_NULL_ARG;
    // At most 19 polls, about 95 ms with the default step. Running out of polls or failing to read
    // is no error; the sequence simply goes on.
    if (m_waitForReady) {
        for (ULONG poll = 0; poll < READY_POLLS; ++poll) {
            if (ReadRegister(RQT6022_REG_STATUS) != RES_OK) break;
            if (m_regs[RQT6022_REG_STATUS] & RQT6022_STATUS_READY) break;
            WaitReadyStep();
        }
    }
    // The reset has to precede the read-back, since the changes below are built on the values
    // read.
    if (m_chipResetRequest) ResetChip();
    if (ReadAllRegisters() == RES_ABORTED) return RES_ABORTED;

    RESULT r;
    for (const StartupChange& change : STARTUP_CHANGES)
        if ((r = Update(change.Register, change.Clear, change.Set)) != RES_OK) return r;

    SetI2cGate(true);
    RawWrite(RQT6022_REG_RAW_MEASURE, RAW_MEASURE_VALUE);
    SetI2cGate(false);
    m_calibrationValid = 1;

    if ((r = TriggerCalibration(RQT6022_CAL_CODE_STARTUP)) != RES_OK) return r;
    if ((r = SetPowerMode(RQT6022_POWER_ON)) != RES_OK) return r;
    // Command and start bit are neighbours and travel in one transfer. The start bit is then
    // cleared in the shadow whatever the result, so a later write from the shadow does not start
    // another calibration.
    m_regs[RQT6022_REG_CAL_COMMAND] = STARTUP_CAL_COMMAND;
    m_regs[RQT6022_REG_CAL_START] = 0x01;
    r = WriteRegisters(RQT6022_REG_CAL_COMMAND, 2);
    m_regs[RQT6022_REG_CAL_START] = 0x00;
    if (r != RES_OK) return r;

    // Without waiting there are no finished measurements to read, so the band table is left as it
    // is.
    if (!m_waitForReady) return RES_OK;
    r = WaitCalibration(STARTUP_CAL_TOTAL_MS, STARTUP_CAL_STEP_MS, RQT6022_CAL_CODE_STARTUP);
    if (r == RQT6022_CALIBRATION_TIMEOUT) {
        // The reset is only noted here; the next InitCalibration carries it out before its
        // register changes.
        if (ResetRevision()) m_chipResetRequest = 1;
        return r;
    }
    return m_calibrationValid ? ComputeRfCalibration() : RES_OK;
}

RESULT CRqt6022Chip::InitializeChip() {
    if (!m_programmable) return RES_NULL_ARG;
    // These fields steer the sequence below: with m_waitForReady at 0, InitCalibration would
    // neither wait for the chip nor compute the bands.
    m_modeIndex = RQT6022_MODE_DVBT_7MHZ;
    m_powerMode = RQT6022_POWER_STANDBY_OPTIONED;
    m_waitForReady = 1;
    m_calibrationValid = 1;
    SetPowerMode(RQT6022_POWER_ON);
    const RESULT calibrated = InitCalibration();
    // Brings in the revision for the test below, whatever the calibration did. The second attempt
    // starts with the chip reset that the time-out requested.
    ReadRegister(RQT6022_REG_REVISION);
    if (calibrated == RQT6022_CALIBRATION_TIMEOUT && m_waitForReady && ResetRevision())
        InitCalibration();

    RESULT r;
    if ((r = Update(RQT6022_REG_0C, BIT(7), 0)) != RES_OK) return r;
    if ((r = Update(RQT6022_REG_1B, 0xC0, 0x40)) != RES_OK) return r;
    if ((r = Update(RQT6022_REG_0C, BIT(6), 0)) != RES_OK) return r;
    SetPowerMode(RQT6022_POWER_IDLE);
    return RES_OK;
}

// --- RF filter calibration --------------------------------------------------------

ULONG CRqt6022Chip::SelectedFrequency(ULONG point) const {
    if (!m_calFrequencies || point >= RQT6022_CAL_POINTS) return 0;
    // Two points share a register: the even point uses bits 4-5, the odd one bits 0-1. Point 5 is
    // thus picked by bits 0-1 of the third selection register.
    const UCHAR reg = m_regs[RQT6022_REG_CAL_SELECT + point / 2];
    const ULONG selector = (point % 2 == 0 ? reg >> 4 : reg) & 0x3;
    return m_calFrequencies[point].CandidatesHz[selector];
}

RESULT CRqt6022Chip::GetCalibrationFrequencies(ULONG k, ULONG* fA, ULONG* fB) const {
    if (!fA || !fB) return RES_NULL_ARG;
    const bool valid = k + 1 < RQT6022_CAL_POINTS;
    *fA = valid ? SelectedFrequency(k) : 0;
    *fB = valid ? SelectedFrequency(k + 1) : 0;
    return RES_OK;
}

RESULT CRqt6022Chip::ComputeRfCalibration() {
    if (!m_programmable) return RES_NULL_ARG;
    // The measured values and the candidate selectors both come from the shadow, so it has to be
    // fresh before any band is computed.
    const RESULT r = ReadAllRegisters();
    if (r != RES_OK) return r;
    for (ULONG i = 0; i < RQT6022_CAL_POINTS; ++i) {
        // The measurement is a signed 7-bit number: 63 stays 63, 64 becomes -64 and 127 becomes
        // -1.
        const LONG v = m_regs[RQT6022_REG_MEASURED + i] & 0x7F;
        m_points[i].Measured = (CHAR)(v > 63 ? v - 128 : v);
    }
    for (Rqt6022CalBand& band : m_bands) {
        const ULONG k = band.Point;
        ULONG fA = 0, fB = 0;
        GetCalibrationFrequencies(k, &fA, &fB);
        const ULONG selector = (ULONG)m_points[k].Selector & 0x3;
        // The table copy is used without a check, so a driver may mark itself programmable only
        // after MakeCalibrationFrequencies succeeded.
        const LONG low = m_calFrequencies[k].Corrections[selector] + m_points[k].Measured;
        const LONG high = m_calFrequencies[k + 1].Corrections[selector] + m_points[k + 1].Measured;
        const LONG spanKhz = (LONG)((fB - fA) / 1000);
        band.Offset = low;
        // The factor of a million keeps the fraction in integer arithmetic. From 10 to 16 over
        // 100000 kHz the slope is 6 * 1000000 / 100000 = 60. A span of zero gives a flat line at
        // the offset.
        band.Slope = spanKhz != 0 ? (high - low) * (LONG)MHZ / spanKhz : 0;
    }
    return RES_OK;
}

RESULT CRqt6022Chip::ApplyRfCalibration(ULONG frequencyHz) {
    if (!m_programmable) return RES_NULL_ARG;
    // The band edges below depend on selector bits in the registers, hence the fresh read.
    RESULT r = ReadAllRegisters();
    if (r != RES_OK) return r;
    const ULONG f = frequencyHz;
    ULONG band;
    // The edges are tested in rising order and the first match wins; a frequency exactly on an
    // edge belongs to the band above it.
    if (f < SelectedFrequency(1)) band = 0;
    else if (f < BAND_1_END_HZ) band = 1;
    else if (f < SelectedFrequency(4)) band = 2;
    else if (f < BAND_3_END_HZ) band = 3;
    else if (f < SelectedFrequency(7)) band = 4;
    else if (f < BAND_5_END_HZ) band = 5;
    else if (f < SelectedFrequency(10)) band = 6;
    else band = 7;

    ULONG fLow = 0, fHigh = 0;
    GetCalibrationFrequencies(m_bands[band].Point, &fLow, &fHigh);
    // In 64 bits: the slope times a span of several hundred MHz leaves 32 bits.
    const LONG64 stepsKhz = ((LONG64)f - (LONG64)fLow) / 1000;
    // With slope 60 and offset 10, a frequency 50 MHz above the lower point gives 50000 * 60 /
    // 1000000 + 10 = 13. Below that point the steps are negative and the line is extended
    // downwards; the limits then fit the result into one register byte.
    LONG64 value = stepsKhz * m_bands[band].Slope / (LONG64)MHZ + m_bands[band].Offset;
    if (value < 0) value = 0;
    if (value > 255) value = 255;

    // Bit 7, which the start-up clears, is set before the value is written.
    if ((r = Update(RQT6022_REG_RF_CAL_CONTROL, 0, 0x80)) != RES_OK) return r;
    m_regs[RQT6022_REG_RF_CAL_VALUE] = (UCHAR)value;
    if ((r = WriteRegisters(RQT6022_REG_RF_CAL_VALUE, 1)) != RES_OK) return r;
    if ((r = Update(RQT6022_REG_2E, 0x3F, 0)) != RES_OK) return r;
    return Update(RQT6022_REG_RF_CAL_CONTROL, 0x03, 0);
}

RESULT CRqt6022Chip::CalibrateAt(ULONG frequencyHz) {
    if (!m_programmable) return RES_NULL_ARG;
    RESULT r;
    if ((r = TriggerCalibration(RQT6022_CAL_CODE_RF)) != RES_OK) return r;
    if ((r = SetPowerMode(RQT6022_POWER_ON)) != RES_OK) return r;

    // Filled in after SetPowerMode, because its read-back would overwrite fields not yet sent. The
    // kHz value takes 20 bits: 666000 is 0xA2990, giving nibble 0xA and bytes 0x29 and 0x90. The
    // upper nibble of the first register is kept.
    const ULONG khz = frequencyHz / 1000;
    m_regs[RQT6022_REG_FREQ_HIGH] = (UCHAR)((m_regs[RQT6022_REG_FREQ_HIGH] & 0xF0) | ((khz >> 16) & 0x0F));
    m_regs[RQT6022_REG_FREQ_MID] = (UCHAR)(khz >> 8);
    m_regs[RQT6022_REG_FREQ_LOW] = (UCHAR)khz;
    if ((r = WriteRegisters(RQT6022_REG_FREQ_HIGH, 3)) != RES_OK) return r;
    m_regs[RQT6022_REG_CAL_COMMAND] = RF_CAL_COMMAND;
    m_regs[RQT6022_REG_CAL_START] = 0x01;
    r = WriteRegisters(RQT6022_REG_CAL_COMMAND, 2);
    m_regs[RQT6022_REG_CAL_START] = 0x00;
    if (r != RES_OK) return r;

    if (!m_waitForReady) return RES_OK;
    // Ten counts of 5 ms, so at most nine polls.
    r = WaitCalibration(RF_CAL_TOTAL_MS, RF_CAL_STEP_MS, RQT6022_CAL_CODE_RF);
    if (r == RQT6022_CALIBRATION_TIMEOUT) {
        // Makes the InitCalibration that SetRfFrequency runs after this time-out begin with a chip
        // reset.
        if (ResetRevision()) m_chipResetRequest = 1;
        return r;
    }
    return m_calibrationValid ? ApplyRfCalibration(frequencyHz) : RES_OK;
}

// --- the RF programming of a tune ----------------------------------------------------

UCHAR CRqt6022Chip::SpurBit(ULONG frequencyHz) {
    // In 64 bits because the next multiple of 16 MHz above the highest ULONG frequencies no longer
    // fits in 32.
    const ULONG64 f = frequencyHz;
    if (f < 72 * MHZ) return 1;
    if (f < 104 * MHZ) return 0;
    if (f <= 120 * MHZ) return 1;
    // 1 when the nearest multiple of 16 MHz (ties going down) is even.
    const ULONG64 step = 16 * MHZ;
    // At 130 MHz k is 8 and the distances are 2 and 14 MHz, so multiple 8 is nearest and the bit
    // is 1. At 140 MHz multiple 9 is nearer and the bit is 0. The tie at 136 MHz goes to 8 and
    // gives 1.
    const ULONG64 k = f / step;
    return (UCHAR)(f - k * step <= (k + 1) * step - f ? 1 - (k & 1) : (k & 1));
}

RESULT CRqt6022Chip::SetRfFrequency(ULONG frequencyHz) {
    if (!m_programmable || !m_bus) return RES_NULL_ARG;
    m_rfFrequency = frequencyHz;
    const LONG* w = RQT6022_MODE_TABLE[m_modeIndex];
    // Shifts the row's word into the masked bits, leaves the other bits alone and sends the
    // register at once. A word of 2 with mask 0x18 and shift 3 sets 0x10.
    auto field = [this](UCHAR reg, UCHAR mask, ULONG shift, LONG word) {
        m_regs[reg] = (UCHAR)((m_regs[reg] & ~mask) | (((ULONG)word << shift) & mask));
        return WriteRegisters(reg, 1);
    };

    // Only the two writes whose failure ends the tune are checked.
    RESULT r = field(RQT6022_REG_13, 0x07, 0, w[RQT6022_MODE_13_LOW]);
    if (r != RES_OK) return r;
    field(RQT6022_REG_13, 0x18, 3, w[RQT6022_MODE_13_MID]);
    field(RQT6022_REG_12, 0x07, 0, w[RQT6022_MODE_12]);
    field(RQT6022_REG_13, 0x20, 5, w[RQT6022_MODE_13_BIT5]);
    r = field(RQT6022_REG_23, 0x02, 1, w[RQT6022_MODE_13_HIGH] != 0 ? 1 : 0);
    if (r != RES_OK) return r;
    // The same word is split over two registers: non-zero sets bit 1 of 0x23, and the word less
    // one goes to the top bits here. A word of 3 gives 0x80; a word of 0 gives 0xC0 with the other
    // bit clear.
    field(RQT6022_REG_13, 0xC0, 6, (w[RQT6022_MODE_13_HIGH] - 1) & 3);
    field(RQT6022_REG_23, 0x01, 0, w[RQT6022_MODE_23_BIT0]);
    field(RQT6022_REG_0C, 0x0F, 0, w[RQT6022_MODE_0C]);
    field(RQT6022_REG_0D, 0x1F, 0, w[RQT6022_MODE_0D]);
    field(RQT6022_REG_0F, 0x07, 0,
          frequencyHz < UPPER_BAND_FROM_HZ ? w[RQT6022_MODE_0F_LOW_BAND] : w[RQT6022_MODE_0F_HIGH_BAND]);
    field(RQT6022_REG_10, 0x0F, 0, w[RQT6022_MODE_10]);
    field(RQT6022_REG_11, 0x0F, 0, w[RQT6022_MODE_11_LOW]);
    field(RQT6022_REG_0F, 0x80, 7, w[RQT6022_MODE_0F_BIT7]);
    field(RQT6022_REG_0F, 0x60, 5, w[RQT6022_MODE_0F_BITS56]);
    field(RQT6022_REG_0F, 0x08, 3, w[RQT6022_MODE_0F_BIT3]);
    field(RQT6022_REG_11, 0x10, 4, w[RQT6022_MODE_11_BIT4]);
    field(RQT6022_REG_0E, 0x03, 0, w[RQT6022_MODE_0E]);
    field(RQT6022_REG_0E, 0x0C, 0, w[RQT6022_MODE_0E]);
    field(RQT6022_REG_1B, 0x20, 5, w[RQT6022_MODE_1B_BIT5]);

    // The register counts 50 kHz steps, so a difference of 5 MHz is stored as 100. It is the same
    // difference that SelectMode reports as the IF.
    m_regs[RQT6022_REG_IF] =
        (UCHAR)((w[RQT6022_MODE_IF] - w[RQT6022_MODE_CENTRE_OFFSET]) / (LONG)IF_STEP_HZ);
    if ((r = WriteRegisters(RQT6022_REG_IF, 1)) != RES_OK) return r;

    if (ResetRevision()) {
        // An action other than 1 or 2 leaves register 0x25 untouched, and failures of these writes
        // do not end the tune.
        if (w[RQT6022_MODE_25_ACTION] == 1) {
            Update(RQT6022_REG_25, 0, BIT(7));
            Update(RQT6022_REG_25, 0, BIT(3));
            Update(RQT6022_REG_25, 0x03, 0);
        } else if (w[RQT6022_MODE_25_ACTION] == 2) {
            Update(RQT6022_REG_25, BIT(7), 0);
            Update(RQT6022_REG_25, BIT(3), 0);
        }
    }

    const ULONG centre = (ULONG)((LONG)frequencyHz + w[RQT6022_MODE_CENTRE_OFFSET]);
    r = CalibrateAt(centre);
    // One recovery only: the start-up sequence is repeated and the calibration tried again, and a
    // second time-out is returned to the caller.
    if (r == RQT6022_CALIBRATION_TIMEOUT && m_waitForReady && ResetRevision()) {
        if ((r = InitCalibration()) != RES_OK) return r;
        if ((r = CalibrateAt(centre)) != RES_OK) return r;
    }

    // This has to be the last step: CalibrateAt goes through SetPowerMode, which sets bit 6 at
    // full power and would overwrite the choice. The bit follows the requested frequency, not the
    // shifted centre.
    m_regs[RQT6022_REG_SPUR] = (UCHAR)((m_regs[RQT6022_REG_SPUR] & ~BIT(6)) | (SpurBit(frequencyHz) << 6));
    return WriteRegisters(RQT6022_REG_SPUR, 1);
}
