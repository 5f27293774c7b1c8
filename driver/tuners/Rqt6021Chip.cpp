/*
 * Drives a tuner chip over a serial bus by way of a register shadow, m_regs: methods edit the
 * shadow, then WriteRegisters sends a range of it through the I2C gate. BindChip must supply the
 * bus before register access works, and MakeCalibrationBands must run before a calibrating
 * InitializeChip. Calibration compares measured tracking values with a table and leaves offsets
 * and slopes in m_calBands, with the temperature in m_calTemperature. SetRfFrequency combines
 * these with a fresh temperature reading, applies the standard and programs the synthesiser. An
 * abort request is a shared flag that the next register access consumes and reports as
 * RES_ABORTED.
 */
#include "driver/tuners/Rqt6021Chip.h"

#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/tuners/Rqt6021Synthesizer.h"

namespace {

constexpr ULONG MHZ = 1000000;

// Register values of the start-up programming.
constexpr UCHAR START_IMAGE[RQT6021_REGISTER_COUNT - 1] = {   // registers 0x01..0x26
    0x08, 0x80, 0xC6, 0xDF, 0x16, 0x60, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xFC, 0x01, 0x84, 0x41, 0x01, 0x84, 0x40, 0x07, 0x00, 0x00, 0x96,
    0x33, 0xC1, 0x00, 0x8F, 0x00, 0x00, 0x8C, 0x00, 0x20, 0xB3, 0x48, 0xB0,
};
constexpr UCHAR START_SEQUENCE[] = {0x00, 0x03, 0x43, 0x4C};   // register 0x20, one by one
// InitializeChip copies these into the shadow first. Its next write starts one register lower, at
// RQT6021_REG_RF_FILTER, which still holds its START_IMAGE value.
constexpr UCHAR SYNTH_IMAGE[] = {                              // registers 0x05..0x0F
    0x1F, 0x66, 0x81, 0xCC, 0x6C, 0x00, 0x00, 0xC5, 0x77, 0x08, 0x00,
};

// One pass of the synthesiser start-up: registers 0x07..0x0A first (those
// marked kept stay as they are), then a second group of single registers
// (none when the count is 0).
struct StartRegister {
    UCHAR Register;
    UCHAR Value;
};
struct StartPass {
    UCHAR First[4];
    // True leaves the shadow value alone, so the matching First entry is a filler. In the third
    // pass register 0x08 keeps the 0x98 that the second pass's second group put there.
    bool FirstKept[4];
    StartRegister Second[7];
    // Unfilled Second entries are zero and would name register 0, so loops must stop at this count
    // and not at the array size.
    ULONG SecondCount;
};

constexpr StartPass START_PASSES[3] = {
    {{0x85, 0xCB, 0x66, 0x70}, {false, false, false, false},
     {{0x07, 0x82}, {0x08, 0xA8}, {0x0A, 0x00}, {0x0C, 0xA1}, {0x0D, 0x73}, {0x0E, 0x1A}}, 6},
    {{0x86, 0xA8, 0x66, 0xA0}, {false, false, false, false},
     {{0x07, 0x83}, {0x08, 0x98}, {0x09, 0x65}, {0x0A, 0x00}, {0x0C, 0x91}, {0x0D, 0x71},
      {0x0E, 0xCD}}, 7},
    {{0x87, 0x00, 0x65, 0x50}, {false, true, false, false}, {}, 0},
};

constexpr ULONG SHORT_WAIT_MS = 5;
constexpr ULONG START_SETTLE_MS = 30;
constexpr ULONG POWER_MODE_SETTLE_MS = 20;
constexpr ULONG CAL_START_MS = 200;
constexpr ULONG MEASURE_SETTLE_MS = 10;
constexpr ULONG MEASURE_MS = 60;
constexpr ULONG THERMO_SETTLE_MS = 10;
constexpr ULONG SECAM_L_SETTLE_MS = 1000;
constexpr ULONG PLL_LOAD_MS = 1;
constexpr ULONG RF_SETTLE_MS = 20;

// Only bits 0 to 7 survive the cast. The complement of the result is an int, which is why the
// callers cast masks back to UCHAR.
constexpr UCHAR BIT(ULONG n) { return (UCHAR)(1u << n); }

bool IsSecamL(ULONG code) { return code == RQT6021_CODE_SECAM_L || code == RQT6021_CODE_SECAM_L1; }

// Bits 5-7 of register 0x05 for a power mode.
bool PowerModeBits(ULONG mode, UCHAR* bits) {
    switch (mode) {
    case RQT6021_POWER_ON: *bits = 0x00; return true;
    case RQT6021_POWER_STANDBY_1: *bits = 0xE0; return true;
    case RQT6021_POWER_STANDBY_2: *bits = 0xC0; return true;
    case RQT6021_POWER_IDLE: *bits = 0x80; return true;
    case RQT6021_POWER_MODE_4: *bits = 0xA0; return true;
    // An unknown mode leaves the output untouched, and SetPowerMode then refuses it before
    // changing any state.
    default: return false;
    }
}

} // namespace

// With no bus bound, valid register accesses return RES_NULL_ARG. With no calibration bands,
// tracking values come from the table alone.
CRqt6021Chip::CRqt6021Chip()
    : m_abort(0), m_bus(nullptr), m_address(0), m_regs{}, m_powerMode(0), m_standardCode(0),
      m_previousCode(0), m_rfFrequency(0), m_ifFrequency(0), m_ifLevel(0), m_calTemperature(0),
      m_reg3Bit6Source(0), m_calBands(nullptr), m_config{} {}

// The calibration bands are owned here and freed; the bus is merely forgotten, as it belongs to
// the caller.
CRqt6021Chip::~CRqt6021Chip() {
    FreeMemory(m_calBands);
    m_calBands = nullptr;
    m_bus = nullptr;
}

// The configuration is copied, so the caller's structure need not outlive the call. A null config
// keeps the settings already held.
void CRqt6021Chip::BindChip(CSerialBus* bus, UCHAR address, const TunerConfig* config) {
    m_bus = bus;
    m_address = address;
    if (config) m_config = *config;
}

// Makes a writable copy of the constant band table, because calibration stores points, offsets and
// slopes in the rows. A repeated call keeps the existing copy; copying again would wipe the
// calibration results.
bool CRqt6021Chip::MakeCalibrationBands() {
    if (m_calBands) return true;
    m_calBands = static_cast<Rqt6021CalBandRow*>(AllocZeroed(sizeof(RQT6021_CAL_BAND_TABLE)));
    if (!m_calBands) return false;
    RtlCopyMemory(m_calBands, RQT6021_CAL_BAND_TABLE, sizeof(RQT6021_CAL_BAND_TABLE));
    return true;
}

// Sets the flag and returns at once. The running operation notices it at its next register access,
// or between two bands in CalibrateRf.
void CRqt6021Chip::RequestAbort() { InterlockedExchange(&m_abort, 1); }

// Reads and clears the flag in one atomic step, so one request stops one access and the next
// access goes ahead. A caller therefore has to pass RES_ABORTED up to end the whole operation.
bool CRqt6021Chip::TakeAbort() { return InterlockedExchange(&m_abort, 0) != 0; }

// --- register access -----------------------------------------------------------

RESULT CRqt6021Chip::WriteRegisters(ULONG first, ULONG count) {
    // Comparing count with the room left avoids an overflow in first + count. There are 39
    // registers, so first 0x24 with count 3 just fits (39 - 36 = 3) and count 4 is refused.
    if (first > RQT6021_REGISTER_COUNT || count > RQT6021_REGISTER_COUNT - first)
        return RES_INVALID_ARG;
    if (TakeAbort()) return RES_ABORTED;
    if (!m_bus) return RES_NULL_ARG;
    // Bit 6 is rebuilt from m_reg3Bit6Source on each write, whatever the shadow held or a read
    // brought in. It reaches the chip only when the range includes this register.
    m_regs[RQT6021_REG_BAND] = (UCHAR)((m_regs[RQT6021_REG_BAND] & ~BIT(6)) |
                                       (m_reg3Bit6Source ? BIT(6) : 0));
    RESULT result = SetI2cGate(true);
    if (result != RES_OK) return result;
    UCHAR message[RQT6021_REGISTER_COUNT + 1];
    // The message is the first register number followed by the values, hence the extra byte in the
    // buffer and in the length.
    message[0] = (UCHAR)first;
    for (ULONG i = 0; i < count; ++i) message[1 + i] = m_regs[first + i];
    const RESULT written = m_bus->Write(m_address, message, count + 1);
    // The gate is closed even after a failed transfer. The transfer's own error is reported in
    // preference to the one from closing.
    const RESULT closed = SetI2cGate(false);
    return written != RES_OK ? written : closed;
}

// Reads the full register set in one transfer without sending a register number, so the buffer
// must hold RQT6021_REGISTER_COUNT bytes.
RESULT CRqt6021Chip::ReadAll(UCHAR* buffer) {
    if (TakeAbort()) return RES_ABORTED;
    if (!m_bus) return RES_NULL_ARG;
    RESULT result = SetI2cGate(true);
    if (result != RES_OK) return result;
    const RESULT read = m_bus->WriteRead(m_address, nullptr, 0, buffer, RQT6021_REGISTER_COUNT);
    const RESULT closed = SetI2cGate(false);
    return read != RES_OK ? read : closed;
}

// Refreshes the shadow up to RQT6021_REG_MAIN_PLL_N0 and leaves the higher registers as last set.
// Unsent edits in the refreshed part are lost; a failed read changes nothing in the shadow.
RESULT CRqt6021Chip::ReadStatusRegisters() {
    UCHAR buffer[RQT6021_REGISTER_COUNT] = {};
    const RESULT result = ReadAll(buffer);
    if (result != RES_OK) return result;
    for (ULONG i = 0; i <= RQT6021_REG_MAIN_PLL_N0; ++i) m_regs[i] = buffer[i];
    return RES_OK;
}

// The transfer covers the whole chip, but just the requested register is taken over, so unsent
// edits to other registers in the shadow survive.
RESULT CRqt6021Chip::ReadRegister(ULONG index) {
    if (index >= RQT6021_REGISTER_COUNT) return RES_INVALID_ARG;
    UCHAR buffer[RQT6021_REGISTER_COUNT] = {};
    const RESULT result = ReadAll(buffer);
    if (result != RES_OK) return result;
    m_regs[index] = buffer[index];
    return RES_OK;
}

// --- start-up, power and standard ------------------------------------------------

RESULT CRqt6021Chip::InitializeChip(bool calibrate) {
    m_powerMode = RQT6021_POWER_IDLE;
    m_standardCode = RQT6021_CODE_DVBT_7MHZ;
    // Naming SECAM L as the previous standard makes the next SetRfFrequency run its SECAM
    // switching block even for another standard, which puts those path registers into a known
    // state.
    m_previousCode = RQT6021_CODE_SECAM_L;
    m_rfFrequency = 500000000;
    m_ifFrequency = 6750000;
    // The calibration bands keep their results across a start-up without
    // calibration (every wake): so does the temperature they were measured
    // at, or every later tune would correct by the whole temperature.
    if (calibrate) m_calTemperature = 0;
    // Must be set before the first write: with 0 here, WriteRegisters would turn the 0xC6 of
    // register 0x03 into 0x86.
    m_reg3Bit6Source = 1;

    for (ULONG i = 0; i < ARRAYSIZE(START_IMAGE); ++i) m_regs[1 + i] = START_IMAGE[i];
    RESULT r = WriteRegisters(RQT6021_REG_THERMOMETER, ARRAYSIZE(START_IMAGE));
    if (r != RES_OK) return r;

    // Each value needs its own write, since the shadow holds one value per register and a single
    // write would send just the last.
    for (UCHAR value : START_SEQUENCE) {
        m_regs[RQT6021_REG_START] = value;
        r = WriteRegisters(RQT6021_REG_START, 1);
        if (r != RES_OK) return r;
    }

    for (ULONG i = 0; i < ARRAYSIZE(SYNTH_IMAGE); ++i)
        m_regs[RQT6021_REG_POWER_STANDARD + i] = SYNTH_IMAGE[i];
    r = WriteRegisters(RQT6021_REG_RF_FILTER, RQT6021_REG_MAIN_PLL_N0 - RQT6021_REG_RF_FILTER + 1);
    if (r != RES_OK) return r;
    WaitMs(SHORT_WAIT_MS);
    r = WriteRegisters(RQT6021_REG_BAND, 1);
    if (r != RES_OK) return r;
    WaitMs(SHORT_WAIT_MS);

    // A pass loads the first group, sends up to the calibration PLL registers, rewrites the RF
    // filter register and waits. It then does the same with the second group, this time up to the
    // main PLL registers and ending with the band register.
    for (ULONG p = 0; p < ARRAYSIZE(START_PASSES); ++p) {
        const StartPass& pass = START_PASSES[p];
        for (ULONG i = 0; i < 4; ++i)
            if (!pass.FirstKept[i]) m_regs[RQT6021_REG_RF_BAND + i] = pass.First[i];
        r = WriteRegisters(RQT6021_REG_POWER_STANDARD, RQT6021_REG_CAL_PLL_N0 - RQT6021_REG_POWER_STANDARD + 1);
        if (r != RES_OK) return r;
        WaitMs(SHORT_WAIT_MS);
        r = WriteRegisters(RQT6021_REG_RF_FILTER, 1);
        if (r != RES_OK) return r;
        WaitMs(START_SETTLE_MS);
        // The third pass ends here, having no second group to send.
        if (pass.SecondCount == 0) continue;
        // The registers listed in a second group must lie inside the range written next, or their
        // new values would stay in the shadow.
        for (ULONG i = 0; i < pass.SecondCount; ++i)
            m_regs[pass.Second[i].Register] = pass.Second[i].Value;
        r = WriteRegisters(RQT6021_REG_POWER_STANDARD, RQT6021_REG_MAIN_PLL_N0 - RQT6021_REG_POWER_STANDARD + 1);
        if (r != RES_OK) return r;
        WaitMs(SHORT_WAIT_MS);
        r = WriteRegisters(RQT6021_REG_BAND, 1);
        if (r != RES_OK) return r;
        WaitMs(SHORT_WAIT_MS);
    }

    m_regs[RQT6021_REG_IF_LEVEL] = 0x64;
    r = WriteRegisters(RQT6021_REG_IF_LEVEL, 1);
    if (r != RES_OK) return r;
    r = WriteRegisters(RQT6021_REG_BAND, 1);
    if (r != RES_OK) return r;

    // Needs the bands from MakeCalibrationBands; without them CalibrateRf returns RES_NULL_ARG and
    // the start-up ends with that error.
    if (calibrate) {
        r = CalibrateRf();
        if (r != RES_OK) return r;
    }

    m_regs[RQT6021_REG_SECAM_PATH] &= (UCHAR)~BIT(5);
    r = WriteRegisters(RQT6021_REG_SECAM_PATH, 1);
    if (r != RES_OK) return r;
    m_regs[RQT6021_REG_CAL_CONTROL] &= 0x7C;
    r = WriteRegisters(RQT6021_REG_CAL_CONTROL, 1);
    if (r != RES_OK) return r;
    // This and the REG_26 change below undo the bits CalibrateRf prepared. Both go out in the
    // closing three-register write.
    m_regs[RQT6021_REG_24] |= 0x03;
    SetPowerMode(RQT6021_POWER_IDLE);
    m_regs[RQT6021_REG_26] &= 0xF9;
    return WriteRegisters(RQT6021_REG_24, 3);
}

// Replaces bits 5 to 7 and keeps the low five, which SetStandard and the tuning code use. For
// example 0x1F becomes 0x9F in idle mode. The mode and the shadow change before the write, so they
// hold the new mode even if it fails.
RESULT CRqt6021Chip::SetPowerMode(ULONG mode) {
    UCHAR bits = 0;
    if (!PowerModeBits(mode, &bits)) return RES_NOT_SUPPORTED;
    m_powerMode = mode;
    m_regs[RQT6021_REG_POWER_STANDARD] = (UCHAR)((m_regs[RQT6021_REG_POWER_STANDARD] & 0x1F) | bits);
    const RESULT r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 1);
    if (r != RES_OK) return r;
    WaitMs(POWER_MODE_SETTLE_MS);
    return RES_OK;
}

// Rejects codes without a valid table row before touching any state. After that the shadow,
// m_standardCode and m_ifFrequency are updated first and written out second, so a bus error leaves
// them at the new standard.
RESULT CRqt6021Chip::SetStandard(ULONG code) {
    if (code >= RQT6021_CODE_COUNT || !RQT6021_STANDARD_TABLE[code].Valid) return RES_NOT_SUPPORTED;
    const Rqt6021StandardRow& row = RQT6021_STANDARD_TABLE[code];
    const bool kind1 = m_config.AnalogDemodKind == TUNER_ANALOG_DEMOD_KIND1;
    m_ifFrequency = code == RQT6021_CODE_FM && kind1 ? RQT6021_FM_IF_KIND1_HZ : row.IfHz;
    UCHAR& reg5 = m_regs[RQT6021_REG_POWER_STANDARD];
    reg5 = (UCHAR)((reg5 & row.Reg5Keep) | row.Reg5Set);
    UCHAR& reg6 = m_regs[RQT6021_REG_IF_LEVEL];
    const bool fmBit = code == RQT6021_CODE_FM && m_config.FmOption != 1 && !kind1;
    // Bits 2 to 4 carry the IF level and bit 7 the FM choice; the other bits stay. A level of 5
    // gives 5 << 2 = 0x14.
    reg6 = (UCHAR)((reg6 & ~(BIT(7) | 0x1C)) | (fmBit ? BIT(7) : 0) | ((m_ifLevel & 7) << 2));
    // Bit 7 of the main PLL band register tells digital from analog. ProgramMainSynthesizer keeps
    // this bit when it replaces the rest of the byte, so the choice survives retuning.
    if (Rqt6021_IsAnalogCode(code)) {
        m_regs[RQT6021_REG_MAIN_PLL_BAND] &= (UCHAR)~BIT(7);
        m_regs[RQT6021_REG_IF_FILTER] = 0x2C;
    } else {
        m_regs[RQT6021_REG_MAIN_PLL_BAND] |= BIT(7);
        m_regs[RQT6021_REG_IF_FILTER] = 0x37;
    }
    m_standardCode = code;
    // Two registers go out together: the power/standard register and the IF level register after
    // it.
    RESULT r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 2);
    if (r != RES_OK) return r;
    r = WriteRegisters(RQT6021_REG_MAIN_PLL_BAND, 1);
    if (r != RES_OK) return r;
    return WriteRegisters(RQT6021_REG_IF_FILTER, 1);
}

// Differs from SetStandard in taking the IF straight from the table, with no FM exception, and in
// clearing bit 7 of the IF level register for every code, as the mask 0x63 keeps just bits 0, 1, 5
// and 6.
RESULT CRqt6021Chip::ApplyStandardRegisters(ULONG code) {
    if (code >= RQT6021_CODE_COUNT || !RQT6021_STANDARD_TABLE[code].Valid) return RES_NOT_SUPPORTED;
    const Rqt6021StandardRow& row = RQT6021_STANDARD_TABLE[code];
    UCHAR& reg5 = m_regs[RQT6021_REG_POWER_STANDARD];
    reg5 = (UCHAR)((reg5 & row.Reg5Keep) | row.Reg5Set);
    UCHAR& reg6 = m_regs[RQT6021_REG_IF_LEVEL];
    reg6 = (UCHAR)((reg6 & 0x63) | ((m_ifLevel & 7) << 2));
    if (Rqt6021_IsAnalogCode(code)) {
        m_regs[RQT6021_REG_MAIN_PLL_BAND] &= (UCHAR)~BIT(7);
        m_regs[RQT6021_REG_IF_FILTER] = 0x2C;
    } else {
        m_regs[RQT6021_REG_MAIN_PLL_BAND] |= BIT(7);
        m_regs[RQT6021_REG_IF_FILTER] = 0x37;
    }
    m_standardCode = code;
    m_ifFrequency = row.IfHz;
    RESULT r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 2);
    if (r != RES_OK) return r;
    r = WriteRegisters(RQT6021_REG_MAIN_PLL_BAND, 1);
    if (r != RES_OK) return r;
    return WriteRegisters(RQT6021_REG_IF_FILTER, 1);
}

// Levels wrap to 0..7, so 9 becomes 1 and is stored as 0x04. The level is remembered because
// SetStandard rebuilds these bits from m_ifLevel.
RESULT CRqt6021Chip::ApplyIfLevel(ULONG level) {
    m_ifLevel = level & 7;
    m_regs[RQT6021_REG_IF_LEVEL] = (UCHAR)((m_regs[RQT6021_REG_IF_LEVEL] & ~0x1C) | (m_ifLevel << 2));
    return WriteRegisters(RQT6021_REG_IF_LEVEL, 1);
}

// --- synthesisers and RF ----------------------------------------------------------

RESULT CRqt6021Chip::ProgramMainSynthesizer(ULONG frequencyHz) {
    // Changes the shadow only; the caller must write the main PLL registers afterwards. Bit 7 of
    // the band byte is preserved for the standard.
    const Rqt6021PllRow& row = Rqt6021_Row(RQT6021_MAIN_PLL_TABLE, frequencyHz);
    m_regs[RQT6021_REG_MAIN_PLL_BAND] =
        (UCHAR)((row.BandByte & 0x77) | (m_regs[RQT6021_REG_MAIN_PLL_BAND] & 0x80));
    Rqt6021_SetDivider(m_regs, RQT6021_REG_MAIN_PLL_BAND, row, frequencyHz);
    return RES_OK;
}

// Like the main synthesiser's version, this prepares the shadow and leaves the bus write to the
// caller.
RESULT CRqt6021Chip::ProgramCalSynthesizer(ULONG frequencyHz) {
    Rqt6021_ProgramCalSynthesizer(m_regs, Rqt6021_Row(RQT6021_CAL_PLL_TABLE, frequencyHz), frequencyHz);
    return RES_OK;
}

// Packs the band code into bits 5 to 7 and the filter value into bits 0 to 4: band 5 with filter
// 0x12 gives 0xA0 | 0x12 = 0xB2. Shadow only, so a write must follow.
void CRqt6021Chip::SetRfFilterBits(ULONG frequencyHz) {
    const ULONG band = Rqt6021_Row(RQT6021_CAL_BAND_TABLE, frequencyHz).BandCode;
    const UCHAR filter = Rqt6021_Row(RQT6021_REG4_TABLE, frequencyHz).Value;
    m_regs[RQT6021_REG_RF_FILTER] = (UCHAR)(((band & 7) << 5) | (filter & 0x1F));
}

// Returns the table value plus an interpolated deviation. With a deviation of 4 at the first point
// and a slope of 60000, a frequency 50 MHz higher gets 50 * 60000 / 1000000 + 4 = 7 added. The
// result may leave the byte range, so SetRfFrequency clamps it. An uncalibrated band, with its
// first point 0, gives the plain table value.
LONG CRqt6021Chip::CalibratedTrackingValue(ULONG frequencyHz) const {
    LONG value = Rqt6021_Row(RQT6021_RFCAL_TABLE, frequencyHz).Value;
    if (!m_calBands) return value;
    const Rqt6021CalBandRow& band = m_calBands[Rqt6021_RowIndex(RQT6021_CAL_BAND_TABLE, frequencyHz)];
    if (band.Point[0] == 0) return value;
    // Signed MHz distance to the point, times the slope in value per 10^6
    // MHz (64-bit in between, so no slope can overflow the product).
    const LONG f = (LONG)frequencyHz;
    LONGLONG d;
    // Without a third point there is no upper segment, so the lower line serves the whole band.
    // With a single point its slope is 0 and the offset is constant.
    if (band.Point[2] == 0 || frequencyHz < band.Point[1])
        d = (LONGLONG)((f - (LONG)band.Point[0]) / (LONG)MHZ) * band.SlopeBelow / (LONG)MHZ +
            band.OffsetAtPoint1;
    else
        d = (LONGLONG)((f - (LONG)band.Point[1]) / (LONG)MHZ) * band.SlopeAbove / (LONG)MHZ +
            band.OffsetAtPoint2;
    return value + (LONG)d;
}

// Tunes in a fixed order: check that the chip is still set up, power on, correct the tracking
// value for temperature, apply the standard, switch the SECAM path, then program and load the
// synthesiser. The later steps rely on the m_ifFrequency and register bits left by the earlier
// ones.
RESULT CRqt6021Chip::SetRfFrequency(ULONG frequencyHz) {
    if (!m_bus) return RES_NULL_ARG;
    m_rfFrequency = frequencyHz;

    RESULT r = ReadStatusRegisters();
    // Just an abort ends the tune here. After another read failure the shadow is unchanged, so the
    // test below sees the last known band register.
    if (r == RES_ABORTED) return r;
    if ((m_regs[RQT6021_REG_BAND] & BIT(3)) == 0) {
        // The chip lost its set-up (power loss or reset): start it over.
        const ULONG code = m_standardCode;
        InitializeChip(true);
        // InitializeChip replaces the frequency and standard with its own defaults, so the
        // requested frequency and the saved code are put back.
        m_rfFrequency = frequencyHz;
        SetStandard(code);
        m_regs[RQT6021_REG_IF_LEVEL] =
            (UCHAR)((m_regs[RQT6021_REG_IF_LEVEL] & ~0x1C) | ((m_ifLevel & 7) << 2));
        WriteRegisters(RQT6021_REG_IF_LEVEL, 1);
    }

    m_reg3Bit6Source = 1;
    r = SetPowerMode(RQT6021_POWER_ON);
    if (r != RES_OK) return r;
    LONG degrees = 0;
    r = ReadTemperature(&degrees);
    if (r != RES_OK) return r;

    const LONG value = CalibratedTrackingValue(frequencyHz);
    const LONG coefficient = Rqt6021_Row(RQT6021_TEMP_COEF_TABLE, frequencyHz).Coefficient;
    // The coefficient is in thousandths of a value step per degree. At 10 degrees above the
    // calibration temperature and a coefficient of 400, a value of 100 becomes 104. The division
    // drops fractions.
    LONG corrected = value + (degrees - m_calTemperature) * coefficient / 1000;
    // The register is one byte: without the limits 260 would wrap to 4.
    if (corrected < 0) corrected = 0;
    if (corrected > 255) corrected = 255;
    m_regs[RQT6021_REG_RF_CAL] = (UCHAR)corrected;
    r = WriteRegisters(RQT6021_REG_RF_CAL, 1);
    if (r != RES_OK) return r;

    r = SetStandard(m_standardCode);
    if (r != RES_OK) return r;

    UCHAR& reg5 = m_regs[RQT6021_REG_POWER_STANDARD];
    // Bit 2 is held at 0 while the frequency changes and gets its old value back after
    // RF_SETTLE_MS. It is saved after SetStandard because that call can change it.
    const UCHAR bit2 = reg5 & BIT(2);
    reg5 &= (UCHAR)~BIT(2);
    r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 1);
    if (r != RES_OK) return r;

    const bool secam = IsSecamL(m_standardCode);
    // Also entered when leaving SECAM L, because the path registers must then be switched back for
    // the new standard.
    if (secam || IsSecamL(m_previousCode)) {
        m_regs[RQT6021_REG_CAL_CONTROL] &= (UCHAR)~BIT(7);
        if (secam) {
            reg5 |= BIT(4);
            m_regs[RQT6021_REG_SECAM_PATH] &= (UCHAR)~(BIT(4) | BIT(5));
            m_regs[RQT6021_REG_24] &= (UCHAR)~BIT(7);
            r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 1);
            if (r != RES_OK) return r;
        } else {
            m_regs[RQT6021_REG_SECAM_PATH] =
                (UCHAR)((m_regs[RQT6021_REG_SECAM_PATH] & ~BIT(5)) | BIT(4));
            m_regs[RQT6021_REG_24] |= 0x83;
        }
        r = WriteRegisters(RQT6021_REG_SECAM_PATH, 1);
        if (r != RES_OK) return r;
        r = WriteRegisters(RQT6021_REG_CAL_CONTROL, 1);
        if (r != RES_OK) return r;
        r = WriteRegisters(RQT6021_REG_24, 3);
        if (r != RES_OK) return r;
        // This wait makes a tune to SECAM L take more than a second.
        if (secam) WaitMs(SECAM_L_SETTLE_MS);
    }
    // Updated only once the switching writes have succeeded, so a failed switch away from SECAM L
    // is repeated by the next tune.
    m_previousCode = m_standardCode;

    // The table value is not masked here or for the band register below, so it must fit bits 0 to
    // 2.
    m_regs[RQT6021_REG_RF_BAND] = (UCHAR)((m_regs[RQT6021_REG_RF_BAND] & ~7) |
                                          Rqt6021_Row(RQT6021_REG7_BAND_TABLE, frequencyHz).Value);
    m_regs[RQT6021_REG_BAND] = (UCHAR)((m_regs[RQT6021_REG_BAND] & ~7) |
                                       Rqt6021_Row(RQT6021_REG3_BAND_TABLE, frequencyHz).Value);
    SetRfFilterBits(frequencyHz);
    UCHAR& select = m_regs[RQT6021_REG_SYNTH_SELECT];
    select = (UCHAR)((select & ~0x07) | (m_config.AltSynthesizer == 0 ? BIT(2) : 0));
    r = WriteRegisters(RQT6021_REG_SYNTH_SELECT, 1);
    if (r != RES_OK) return r;

    // The oscillator runs above the wanted signal by the IF: 500000000 Hz with an IF of 6750000 Hz
    // gives 506750000 Hz.
    const ULONG oscillator = frequencyHz + m_ifFrequency;
    const bool main = m_config.AltSynthesizer == 0;
    if (main) {
        ProgramMainSynthesizer(oscillator);
    } else {
        ProgramCalSynthesizer(oscillator);
        // With the alternative synthesiser the main PLL's band byte follows the calibration PLL's,
        // while bit 7 still carries the analog/digital choice.
        m_regs[RQT6021_REG_MAIN_PLL_BAND] = (UCHAR)((m_regs[RQT6021_REG_MAIN_PLL_BAND] & 0x80) |
                                                    (m_regs[RQT6021_REG_CAL_PLL_BAND] & 0x77));
    }
    // Sends the band, filter and divider edits made above in one block. The dividers must be in
    // the chip before the load pulse that follows.
    r = WriteRegisters(RQT6021_REG_THERMOMETER, RQT6021_REG_MAIN_PLL_N0 - RQT6021_REG_THERMOMETER + 1);
    if (r != RES_OK) return r;
    const UCHAR load = main ? RQT6021_REG_MAIN_PLL_LOAD : RQT6021_REG_CAL_PLL_LOAD;
    m_regs[load] |= BIT(5);
    r = WriteRegisters(load, 1);
    if (r != RES_OK) return r;
    WaitMs(PLL_LOAD_MS);
    m_regs[load] &= (UCHAR)~BIT(5);
    r = WriteRegisters(load, 1);
    // Of the alternative synthesiser's last load write only an abort counts.
    if (r != RES_OK && (main || r == RES_ABORTED)) return r;

    WaitMs(RF_SETTLE_MS);
    reg5 = (UCHAR)((reg5 & ~BIT(2)) | bit2);
    r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 1);
    if (r != RES_OK) return r;

    if (secam) {
        // Reverses the bits set up for the SECAM L switch before tuning, now that the new
        // frequency has settled.
        reg5 &= (UCHAR)~BIT(4);
        m_regs[RQT6021_REG_CAL_CONTROL] |= BIT(7);
        m_regs[RQT6021_REG_SECAM_PATH] |= BIT(4) | BIT(5);
        m_regs[RQT6021_REG_24] |= BIT(7);
        static const UCHAR written[] = {RQT6021_REG_POWER_STANDARD, RQT6021_REG_SECAM_PATH,
                                        RQT6021_REG_CAL_CONTROL, RQT6021_REG_24};
        for (UCHAR reg : written) {
            r = WriteRegisters(reg, 1);
            if (r != RES_OK) return r;
        }
    }
    return RES_OK;
}

// --- RF calibration ----------------------------------------------------------------

RESULT CRqt6021Chip::CalibrateRf() {
    // Measures the bands that have a nominal frequency, then reads the temperature. That reading
    // becomes the reference from which SetRfFrequency counts its correction, so it belongs to the
    // same run as the measurements.
    WaitMs(CAL_START_MS);
    m_regs[RQT6021_REG_POWER_STANDARD] = (UCHAR)((m_regs[RQT6021_REG_POWER_STANDARD] & 0xF2) | 0x12);
    m_regs[RQT6021_REG_IF_LEVEL] &= 0xE0;
    // The preparation's failures are not fatal: the measurements tell.
    if (WriteRegisters(RQT6021_REG_POWER_STANDARD, 2) == RES_OK) {
        m_regs[RQT6021_REG_CAL_CONTROL] &= (UCHAR)~0x03;
        if (WriteRegisters(RQT6021_REG_CAL_CONTROL, 1) == RES_OK) {
            m_regs[RQT6021_REG_24] &= (UCHAR)~0x03;
            m_regs[RQT6021_REG_26] |= 0x06;
            WriteRegisters(RQT6021_REG_24, 3);
        }
    }

    for (ULONG row = 0; row < RQT6021_CAL_BANDS; ++row) {
        if (!m_calBands) return RES_NULL_ARG;
        if (m_calBands[row].Nominal[0] == 0) continue;
        const RESULT r = CalibrateRfBand(row);
        if (r != RES_OK) return r;
        if (TakeAbort()) return RES_ABORTED;
    }
    LONG degrees = 0;
    const RESULT r = ReadTemperature(&degrees);
    m_calTemperature = degrees;
    return r;
}

// Calibrates up to three points, stopping at the first nominal frequency of 0. The deviations form
// two joined lines, one from point 1 to point 2 and one from point 2 to point 3, which
// CalibratedTrackingValue evaluates.
RESULT CRqt6021Chip::CalibrateRfBand(ULONG row) {
    if (row >= RQT6021_CAL_BANDS) return RES_INVALID_ARG;
    if (!m_calBands) return RES_NULL_ARG;
    Rqt6021CalBandRow& band = m_calBands[row];
    LONG deviation[3] = {};
    for (ULONG point = 0; point < 3; ++point) {
        if (band.Nominal[point] == 0) break;
        ULONG frequency = band.Nominal[point];
        bool found = false;
        RESULT r = SearchRfCalPoint(&frequency, &found);
        if (r != RES_OK) return r;
        band.Point[point] = frequency;
        const LONG nominal = Rqt6021_Row(RQT6021_RFCAL_TABLE, frequency).Value;
        LONG measured = nominal;
        // When the search finds nothing, the nominal frequency is kept and the deviation is 0, so
        // the table value stands at that point.
        if (found) {
            UCHAR value = 0;
            r = MeasureRfCal(frequency, &value);
            if (r != RES_OK) return r;
            measured = value;
        }
        deviation[point] = measured - nominal;
        // Whole MHz between this point and the one before: never 0, as the
        // nominal points lie at least 66 MHz apart and a search moves a
        // point by less than 4 MHz; the guard only keeps a division by 0 out.
        LONG spanMhz = point ? (LONG)((band.Point[point] - band.Point[point - 1]) / MHZ) : 1;
        if (spanMhz == 0) spanMhz = 1;
        switch (point) {
        case 0:
            band.SlopeBelow = 0;
            band.OffsetAtPoint1 = deviation[0];
            break;
        case 1:
            // The slope is scaled by a million to survive integer division: deviations of 4 and 10
            // at points 100 MHz apart give 6 * 1000000 / 100 = 60000.
            band.SlopeBelow = (deviation[1] - deviation[0]) * (LONG)MHZ / spanMhz;
            break;
        default:
            band.OffsetAtPoint2 = deviation[1];
            band.SlopeAbove = (deviation[2] - deviation[1]) * (LONG)MHZ / spanMhz;
            break;
        }
    }
    return RES_OK;
}

// Looks for a frequency near the given one where the level reaches the threshold, first upwards
// and then downwards. On success the caller's frequency is replaced by the one found; otherwise it
// stays as it was and found is false.
RESULT CRqt6021Chip::SearchRfCalPoint(ULONG* frequencyHz, bool* found) {
    if (!frequencyHz || !found) return RES_NULL_ARG;
    const ULONG f = *frequencyHz;
    *found = false;
    const Rqt6021CalSearchRow& search = Rqt6021_Row(RQT6021_CAL_SEARCH_TABLE, f);
    // A zero span means no search for this range: the nominal frequency counts as found.
    if (search.SpanHz == 0) {
        *found = true;
        return RES_OK;
    }

    SetRfFilterBits(f);
    m_regs[RQT6021_REG_RF_CAL] = Rqt6021_Row(RQT6021_RFCAL_TABLE, f).Value;
    RESULT r = WriteRegisters(RQT6021_REG_RF_FILTER, 1);
    if (r != RES_OK) return r;
    r = WriteRegisters(RQT6021_REG_RF_CAL, 1);
    if (r != RES_OK) return r;

    // The main synthesiser runs this offset above the point under test; the offset is taken off
    // again before the result is returned.
    const ULONG base = f + RQT6021_CAL_POINT_OFFSET_HZ;
    ULONG programmed = base;
    ProgramMainSynthesizer(programmed);
    r = WriteRegisters(RQT6021_REG_MAIN_PLL_BAND, 4);
    if (r != RES_OK) return r;
    WaitMs(SHORT_WAIT_MS);
    m_regs[RQT6021_REG_IF_LEVEL] = (UCHAR)((m_regs[RQT6021_REG_IF_LEVEL] & ~0x03) | 0x01);
    r = WriteRegisters(RQT6021_REG_IF_LEVEL, 1);
    if (r != RES_OK) return r;
    r = WriteRegisters(RQT6021_REG_RF_FILTER, 1);
    if (r != RES_OK) return r;
    r = ReadRegister(RQT6021_REG_CAL_LEVEL);
    if (r != RES_OK) return r;
    ULONG level = m_regs[RQT6021_REG_CAL_LEVEL] & 0x3F;

    ULONG offset = 0;
    LONG direction = 1;
    bool turned = false;
    // If the first reading already meets the threshold, the loop is skipped and the nominal point
    // is kept. With a span of four steps it tries offsets 0 to +3 steps, then -1 to -3, and gives
    // up.
    while (level < search.Threshold) {
        programmed = direction > 0 ? base + offset : base - offset;
        ProgramMainSynthesizer(programmed);
        r = WriteRegisters(RQT6021_REG_MAIN_PLL_BAND, 4);
        if (r != RES_OK) return r;
        // The first step after turning jumps from the top of the sweep to below the base, so it
        // gets an extra settling wait.
        if (turned) {
            WaitMs(SHORT_WAIT_MS);
            turned = false;
        }
        r = WriteRegisters(RQT6021_REG_RF_FILTER, 1);
        if (r != RES_OK) return r;
        r = ReadRegister(RQT6021_REG_CAL_LEVEL);
        if (r != RES_OK) return r;
        offset += RQT6021_CAL_SEARCH_STEP_HZ;
        level = m_regs[RQT6021_REG_CAL_LEVEL] & 0x3F;
        if (offset >= search.SpanHz) {
            if (direction < 0) break;
            direction = -1;
            offset = RQT6021_CAL_SEARCH_STEP_HZ;
            turned = true;
        }
    }

    m_regs[RQT6021_REG_IF_LEVEL] &= (UCHAR)~0x03;
    r = WriteRegisters(RQT6021_REG_IF_LEVEL, 1);
    if (r != RES_OK) return r;
    if (level >= search.Threshold) {
        *found = true;
        *frequencyHz = programmed - RQT6021_CAL_POINT_OFFSET_HZ;
    }
    return RES_OK;
}

// Sets the calibration synthesiser to the point and the main one to the offset above it, triggers
// the measurement and reads the result from the RF calibration register. The bits changed for
// measuring are returned to 0 before the result is read.
RESULT CRqt6021Chip::MeasureRfCal(ULONG frequencyHz, UCHAR* value) {
    if (!value) return RES_NULL_ARG;
    UCHAR& reg5 = m_regs[RQT6021_REG_POWER_STANDARD];
    UCHAR& reg6 = m_regs[RQT6021_REG_IF_LEVEL];
    UCHAR& control = m_regs[RQT6021_REG_CAL_CONTROL];

    reg6 &= (UCHAR)~0x03;
    RESULT r = WriteRegisters(RQT6021_REG_IF_LEVEL, 1);
    if (r != RES_OK) return r;
    control |= 0x03;
    r = WriteRegisters(RQT6021_REG_CAL_CONTROL, 1);
    if (r != RES_OK) return r;

    reg5 |= BIT(6);
    m_regs[RQT6021_REG_BAND] = (UCHAR)((m_regs[RQT6021_REG_BAND] & ~7) |
                                       Rqt6021_Row(RQT6021_REG3_BAND_TABLE, frequencyHz).Value);
    SetRfFilterBits(frequencyHz);
    const Rqt6021Reg28Row& gain = Rqt6021_Row(RQT6021_REG28_TABLE, frequencyHz);
    // Gain A goes into bits 4 to 6 and B into bits 2 and 3: A = 5 and B = 2 give 0x50 | 0x08 =
    // 0x58.
    m_regs[RQT6021_REG_CAL_GAIN] = (UCHAR)((m_regs[RQT6021_REG_CAL_GAIN] & ~0x7C) |
                                           ((gain.A & 7) << 4) | ((gain.B & 3) << 2));
    r = WriteRegisters(RQT6021_REG_BAND, 3);
    if (r != RES_OK) return r;
    r = WriteRegisters(RQT6021_REG_CAL_GAIN, 1);
    if (r != RES_OK) return r;

    // Bit 5 of both load registers stays set while the dividers are rewritten and is cleared once
    // the new values are in the chip.
    m_regs[RQT6021_REG_MAIN_PLL_LOAD] |= BIT(5);
    r = WriteRegisters(RQT6021_REG_MAIN_PLL_LOAD, 1);
    if (r != RES_OK) return r;
    m_regs[RQT6021_REG_CAL_PLL_LOAD] |= BIT(5);
    r = WriteRegisters(RQT6021_REG_CAL_PLL_LOAD, 1);
    if (r != RES_OK) return r;
    m_regs[RQT6021_REG_RF_CAL] = 0;
    r = WriteRegisters(RQT6021_REG_RF_CAL, 1);
    if (r != RES_OK) return r;
    // The trigger bit is lowered here so that raising it after the synthesisers have settled gives
    // a 0 to 1 change.
    m_regs[RQT6021_REG_CAL_TRIGGER] &= (UCHAR)~BIT(5);
    r = WriteRegisters(RQT6021_REG_CAL_TRIGGER, 1);
    if (r != RES_OK) return r;
    reg6 |= 0x03;
    r = WriteRegisters(RQT6021_REG_IF_LEVEL, 2);
    if (r != RES_OK) return r;

    ProgramCalSynthesizer(frequencyHz);
    ProgramMainSynthesizer(frequencyHz + RQT6021_CAL_POINT_OFFSET_HZ);
    r = WriteRegisters(RQT6021_REG_POWER_STANDARD, RQT6021_REG_MAIN_PLL_N0 - RQT6021_REG_POWER_STANDARD + 1);
    if (r != RES_OK) return r;
    WaitMs(SHORT_WAIT_MS);
    // The shadow does not change between these writes: the same two values are sent alternately,
    // so they are not merged into one.
    static const UCHAR settle[] = {RQT6021_REG_RF_FILTER, RQT6021_REG_BAND, RQT6021_REG_RF_FILTER,
                                   RQT6021_REG_BAND};
    for (UCHAR reg : settle) {
        r = WriteRegisters(reg, 1);
        if (r != RES_OK) return r;
    }

    m_regs[RQT6021_REG_MAIN_PLL_LOAD] &= (UCHAR)~BIT(5);
    r = WriteRegisters(RQT6021_REG_MAIN_PLL_LOAD, 1);
    if (r != RES_OK) return r;
    m_regs[RQT6021_REG_CAL_PLL_LOAD] &= (UCHAR)~BIT(5);
    r = WriteRegisters(RQT6021_REG_CAL_PLL_LOAD, 1);
    if (r != RES_OK) return r;
    WaitMs(MEASURE_SETTLE_MS);
    m_regs[RQT6021_REG_CAL_TRIGGER] |= BIT(5);
    r = WriteRegisters(RQT6021_REG_CAL_TRIGGER, 1);
    if (r != RES_OK) return r;
    WaitMs(MEASURE_MS);

    reg6 &= (UCHAR)~0x03;
    control &= (UCHAR)~0x03;
    r = WriteRegisters(RQT6021_REG_CAL_CONTROL, 1);
    if (r != RES_OK) return r;
    // The two-register write below also carries the IF level bits cleared above.
    reg5 &= (UCHAR)~BIT(6);
    r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 2);
    if (r != RES_OK) return r;
    r = WriteRegisters(RQT6021_REG_BAND, 1);
    if (r != RES_OK) return r;

    r = ReadRegister(RQT6021_REG_RF_CAL);
    if (r != RES_OK) return r;
    *value = m_regs[RQT6021_REG_RF_CAL];
    return RES_OK;
}

// Bit 4 is on for the reading and off afterwards. thermo refers to the shadow itself, so each
// ReadRegister call updates it in place.
RESULT CRqt6021Chip::ReadTemperature(LONG* degrees) {
    if (!degrees) return RES_NULL_ARG;
    UCHAR& thermo = m_regs[RQT6021_REG_THERMOMETER];
    thermo |= BIT(4);
    RESULT r = WriteRegisters(RQT6021_REG_THERMOMETER, 1);
    if (r != RES_OK) return r;
    r = ReadRegister(RQT6021_REG_THERMOMETER);
    if (r != RES_OK) return r;

    // Codes 8 (low range) and 0 (high range) are the range's end: read again
    // in the other range.
    ULONG code = thermo & 0x0F;
    const bool high = (thermo & BIT(5)) != 0;
    if ((code == 8 && !high) || (code == 0 && high)) {
        thermo ^= BIT(5);
        r = WriteRegisters(RQT6021_REG_THERMOMETER, 1);
        if (r != RES_OK) return r;
        // The new range needs time before its code can be read; the code taken before the switch
        // belongs to the other range.
        WaitMs(THERMO_SETTLE_MS);
        r = ReadRegister(RQT6021_REG_THERMOMETER);
        if (r != RES_OK) return r;
        code = thermo & 0x0F;
    }
    const Rqt6021ThermoRow& row = Rqt6021_Row(RQT6021_THERMO_TABLE, code);
    *degrees = (LONG)((thermo & BIT(5)) ? row.HighRangeDegrees : row.LowRangeDegrees);

    // The result is already stored, so an error from this last write still leaves the caller a
    // reading.
    thermo &= (UCHAR)~BIT(4);
    return WriteRegisters(RQT6021_REG_THERMOMETER, 1);
}
