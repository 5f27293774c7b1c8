/*
 * Drives a demodulator over I2C and GPIO: it sets up 8VSB or QAM reception, then reports lock and
 * signal quality. SetParameter writes the tables of the chosen mode and then the common set-up.
 * The mode is not stored in the object: CommonSetup, GetStatus and GetParameter read it back from
 * the chip through ReadMode, so the mode bits must be written first. For quality, an error word is
 * turned into a decibel-like reading by integer arithmetic and looked up in a ladder. The object
 * itself remembers only the power state and whether the power-down line was raised.
 */
#include "driver/demods/VsbDemodC.h"

#include "driver/frame/Stubs.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/tuning/TuningTypes.h"

namespace {

constexpr ULONG MODULATION_8VSB = 23;
constexpr ULONG MODULATION_64QAM = 3;
constexpr ULONG MODULATION_256QAM = 11;
constexpr ULONG IF_CODE_8VSB = 8;
constexpr ULONG IF_CODE_QAM = 0;

struct RegisterValue {
    USHORT Register;
    UCHAR Value;
};

// QamSetup writes the same seven registers, so a change of mode replaces each of these values. A
// register added to one mode needs its counterpart in the other.
const RegisterValue VSB_SETUP[] = {
    {VSB_C_REG_MODE_SETUP_A, 0x32},   {VSB_C_REG_MODE_SETUP_B, 0xC4},
    {VSB_C_REG_MODE_SETUP_314, 0xE1}, {VSB_C_REG_MODE_SETUP_308, 0x80},
    {VSB_C_REG_MODE_SETUP_309, 0x00}, {VSB_C_REG_MODE_SETUP_30C, 0x30},
    {VSB_C_REG_MODE_SETUP_43F, 0xAA},
};

// After the order's own mode bits and 0x0012/0x0013.
const RegisterValue QAM_SETUP[] = {
    {VSB_C_REG_MODE_SETUP_314, 0xE3}, {VSB_C_REG_MODE_SETUP_308, 0x88},
    {VSB_C_REG_MODE_SETUP_309, 0x88}, {VSB_C_REG_MODE_SETUP_30C, 0x34},
    {VSB_C_REG_MODE_SETUP_43F, 0xAE},
};

const RegisterValue VSB_COMMON[] = {
    {VSB_C_REG_COMMON_A, 0x40}, {VSB_C_REG_COMMON_B, 0x85},
    {VSB_C_REG_COMMON_C, 0x1E}, {VSB_C_REG_COMMON_D, 0xB8},
};

const RegisterValue QAM_COMMON[] = {
    {VSB_C_REG_COMMON_A, 0x4A}, {VSB_C_REG_COMMON_B, 0x3D},
    {VSB_C_REG_COMMON_C, 0x70}, {VSB_C_REG_COMMON_D, 0xA3},
};

// Ladders: the quality of the first step (from the top) whose lowest
// reading the reading reaches.
struct LadderStep {
    UCHAR Reading;
    UCHAR Quality;
};

const LadderStep VSB_LADDER[] = {
    {25, 100}, {23, 90}, {21, 80}, {19, 70}, {17, 60}, {15, 50},
    {13, 40},  {11, 30}, {9, 20},  {7, 10},  {1, 1},
};

// Readings 21 to 31 take the 80 % step below them and 33 the 90 % step.
const LadderStep QAM_LADDER[] = {
    {34, 100}, {32, 90}, {19, 80}, {15, 70}, {13, 60}, {11, 50},
    {9, 40},   {7, 30},  {5, 20},  {4, 10},  {1, 1},
};

// The steps must be in descending order of Reading, because the first match wins. In VSB_LADDER a
// reading of 22 misses 25 and 23, reaches 21 and gives 80; a reading of 0 reaches no step and
// gives 0.
template <ULONG N>
ULONG Climb(const LadderStep (&ladder)[N], ULONG reading) {
    for (const LadderStep& step : ladder)
        if (reading >= step.Reading) return step.Quality;
    return 0;
}

// FULL is the word with all its bits set, 20 bits for 8VSB and 16 for 256QAM. SCALE is divided by
// the error word, so fewer errors give a higher reading.
constexpr ULONG VSB_ERROR_FULL = 0xFFFFF;
constexpr ULONG VSB_ERROR_SCALE = 25600;
constexpr ULONG QAM_ERROR_FULL = 0xFFFF;
constexpr ULONG QAM_ERROR_SCALE = 65536;

// The Q15 series: one = 1.0, the rounding half and the offset that makes
// the final division round to the nearest integer.
constexpr LONG Q15_ONE = 32768;
constexpr LONG Q15_HALF = 16384;
// Half of the divisor of about 75,460 described below.
constexpr LONG ROUNDING_OFFSET = 37730;
// -2^46 / (32768 x ln 10 / 10) x 10, that is a division by about 75,460
// with the sign changed.
constexpr LONGLONG INVERSE_LN10_SCALE = -932518045LL;
constexpr LONGLONG SCALE_SHIFT_DIVISOR = 1LL << 46;

} // namespace

ULONG VsbDemodC_TenLog10(ULONG n) {
    // Also keeps the division by n below from dividing by zero.
    if (n == 0) return 0;
    // ln(1/n) = -sum (1 - 1/n)^k / k, in Q15: y = 1 - 1/n, t = -y^k.
    const LONG y = Q15_ONE - (LONG)(Q15_ONE / (LONGLONG)n);
    LONG t = -Q15_ONE;
    LONG k = 1;
    LONG s = 0;
    // Stops once |t| is no larger than k, when a term is worth about one Q15 unit or less. For n =
    // 1, y is 0 and one pass is enough. For n above 32768, y is a full 32768 and t stays at
    // -32768, so only the growing k ends the loop. The product stays near -2^30 at most in size,
    // which fits 32 bits.
    do {
        LONG p = t * y;
        p = p > 0 ? p + Q15_HALF : p - Q15_HALF;
        t = p / Q15_ONE;
        // Adding k / 2 with the sign of t rounds the quotient to nearest instead of towards zero.
        // For n = 2 the first terms are -16384, -4096 and -1365.
        const LONG term = t > 0 ? (t + k / 2) / k : (t - k / 2) / k;
        s += term;
        ++k;
    } while (t > k || -t > k);
    const LONG v = 10 * s;
    // The offset takes the sign of v because integer division truncates towards zero. For n = 2, s
    // is about -22,713 and v about -227,130; the offset makes it about -264,860, and division by
    // about -75,460 gives 3.5, cut to 3.
    const LONGLONG r = v > 0 ? (LONGLONG)v + ROUNDING_OFFSET : (LONGLONG)v - ROUNDING_OFFSET;
    return (ULONG)(r * INVERSE_LN10_SCALE / SCALE_SHIFT_DIVISOR);
}

// An error word of 2560 gives n = 10 and a reading of 10, which reaches the step at 9 and gives 20
// %.
ULONG VsbDemodC_VsbQuality(ULONG errorWord) {
    if (errorWord == 0 || errorWord >= VSB_ERROR_FULL) return 0;
    // An error word above the scale gives n = 0, which reads 0.
    return Climb(VSB_LADDER, VsbDemodC_TenLog10(VSB_ERROR_SCALE / errorWord));
}

// The limit of 0xFFFF keeps the quotient at 1 or more. An error word of 6553 gives n = 10, a
// reading of 10 and, on this ladder, 40 %.
ULONG VsbDemodC_QamQuality(ULONG errorWord) {
    if (errorWord == 0 || errorWord >= QAM_ERROR_FULL) return 0;
    return Climb(QAM_LADDER, VsbDemodC_TenLog10(QAM_ERROR_SCALE / errorWord));
}

CVsbDemodC::CVsbDemodC(const FrontEndConfig* config, const DemodBoardConfig* board,
                       CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
                       CRegistrySettings* registry)
    : CDigitalDemodBase(config, board, bus, gpio, osServices, registry), m_poweredOn(false),
      m_lineDown(false) {}

RESULT CVsbDemodC::WriteRegister(USHORT reg, UCHAR value) {
    if (!m_bus) return RES_NULL_ARG;
    const UCHAR bytes[3] = {(UCHAR)(reg >> 8), (UCHAR)reg, value};
    return m_bus->Write(m_address, bytes, sizeof(bytes));
}

RESULT CVsbDemodC::ReadRegister(USHORT reg, UCHAR* value) {
    if (!m_bus) return RES_NULL_ARG;
    const UCHAR address[2] = {(UCHAR)(reg >> 8), (UCHAR)reg};
    return m_bus->WriteRead(m_address, address, sizeof(address), value, 1);
}

// Bits in set win over the same bits in clear. The two transfers are not one atomic step, so
// nothing else may change the register between them.
RESULT CVsbDemodC::ModifyRegister(USHORT reg, UCHAR clear, UCHAR set) {
    UCHAR value = 0;
    const RESULT result = ReadRegister(reg, &value);
    // Going on after a failed read would write back a made-up value and lose the bits meant to be
    // kept.
    if (result != RES_OK) return result;
    return WriteRegister(reg, (UCHAR)((value & ~clear) | set));
}

void CVsbDemodC::PulseReset() {
    if (!DemodPinPresent(m_board.ResetPin)) return;
    DriveLine(m_board.ResetPin, 0);
    SleepMs(VSB_C_RESET_LOW_MS);
    DriveLine(m_board.ResetPin, 1);
}

// The power-down line is released, with its wait, before the reset pulse. The stored power state
// is left alone.
RESULT CVsbDemodC::Reset() {
    if (!m_delay) return RES_NULL_ARG;
    if (DemodPinPresent(m_board.PowerDownPin)) {
        DriveLine(m_board.PowerDownPin, 0);
        SleepMs(VSB_C_POWER_DOWN_LOW_MS);
        m_lineDown = false;
    }
    PulseReset();
    return RES_OK;
}

// The state starts as off, so a first request for off drives no line. Without a power-down pin
// only the stored state changes.
RESULT CVsbDemodC::SetPowerState(bool on) {
    if (on == m_poweredOn) return RES_OK;
    if (!on) {
        if (DemodPinPresent(m_board.PowerDownPin)) {
            DriveLine(m_board.PowerDownPin, 1);
            m_lineDown = true;
        }
    } else if (m_lineDown) {
        // No pin test is needed, since m_lineDown becomes true only where the pin is present. The
        // reset pulse comes before VsbSetup so that it cannot undo the registers written there.
        DriveLine(m_board.PowerDownPin, 0);
        SleepMs(VSB_C_POWER_DOWN_LOW_MS);
        m_lineDown = false;
        PulseReset();
        const RESULT result = VsbSetup();
        if (result != RES_OK) return result;
    }
    m_poweredOn = on;
    return RES_OK;
}

// Output and power share one stored state, so switching the output off also raises the power-down
// line where there is one.
RESULT CVsbDemodC::EnableOutput(bool on) { return SetPowerState(on); }

RESULT CVsbDemodC::SetAntennaPower(ULONG, ULONG) { return StubReturnZero(); }

RESULT CVsbDemodC::SetI2cGate(bool, ULONG) { return m_delay ? RES_OK : RES_NULL_ARG; }

// Both register results are dropped, which is why StartAcquisition can report only success.
void CVsbDemodC::SoftReset() {
    ModifyRegister(VSB_C_REG_SOFT_RESET, 0x01, 0);
    SleepMs(VSB_C_SOFT_RESET_MS);
    ModifyRegister(VSB_C_REG_SOFT_RESET, 0, 0x01);
}

RESULT CVsbDemodC::StartAcquisition() {
    SoftReset();
    return RES_OK;
}

// When the option bit is clear, a failed register change skips the soft reset; when it is set, the
// soft reset follows in either case.
RESULT CVsbDemodC::SetTsOutput(bool) {
    if (m_board.OptionFlag & 1) {
        ModifyRegister(VSB_C_REG_TS_OUTPUT, 0, 0x20);
        SoftReset();
    } else if (ModifyRegister(VSB_C_REG_TS_OUTPUT, 0x20, 0) == RES_OK) {
        SoftReset();
    }
    return RES_OK;
}

RESULT CVsbDemodC::VsbSetup() {
    RESULT result = ModifyRegister(VSB_C_REG_MODE, 0, VSB_C_MODE_MASK);
    for (const RegisterValue& w : VSB_SETUP) {
        if (result != RES_OK) return result;
        result = WriteRegister(w.Register, w.Value);
    }
    if (result != RES_OK) return result;
    return ModifyRegister(VSB_C_REG_VSB_SETUP_116, 0x80, 0);
}

RESULT CVsbDemodC::QamSetup(ULONG modulation) {
    const bool order256 = modulation == MODULATION_256QAM;
    // 256QAM needs mode bits 01, so bit 1 is cleared and bit 0 set; 64QAM needs 00, so both are
    // cleared and nothing is set.
    RESULT result = ModifyRegister(VSB_C_REG_MODE, order256 ? 0x02 : VSB_C_MODE_MASK,
                                   order256 ? VSB_C_MODE_256QAM : VSB_C_MODE_64QAM);
    if (result == RES_OK) result = WriteRegister(VSB_C_REG_MODE_SETUP_A, 0x2A);
    if (result == RES_OK) result = WriteRegister(VSB_C_REG_MODE_SETUP_B, order256 ? 0x80 : 0x00);
    for (const RegisterValue& w : QAM_SETUP) {
        if (result != RES_OK) return result;
        result = WriteRegister(w.Register, w.Value);
    }
    return result;
}

// Must follow VsbSetup or QamSetup, because the branch below depends on the mode bits they left in
// the chip.
RESULT CVsbDemodC::CommonSetup() {
    RESULT result = ModifyRegister(VSB_C_REG_SETUP_07, 0x40, 0);
    if (result == RES_OK) result = ModifyRegister(VSB_C_REG_SETUP_0D, 0xC0, 0);
    if (result != RES_OK) return result;
    ULONG modulation = 0;
    result = ReadMode(&modulation);
    if (result != RES_OK) return result;
    const bool vsb = modulation == MODULATION_8VSB;
    // The failures of this step are not looked at.
    if (vsb) {
        ModifyRegister(VSB_C_REG_VSB_SETUP_126, 0, 0x80);
    } else {
        UCHAR value = 0;
        if (ReadRegister(VSB_C_REG_QAM_SETUP_504, &value) == RES_OK) {
            // Bits 1 and 3 are cleared first, then the second write raises bit 3 alone, so bit 3
            // goes from 0 to 1 even if it was already set.
            value &= (UCHAR)~0x0A;
            WriteRegister(VSB_C_REG_QAM_SETUP_504, value);
            WriteRegister(VSB_C_REG_QAM_SETUP_504, (UCHAR)(value | 0x08));
        }
    }
    // Both tables must have the same length: the conditional expression yields an array to loop
    // over only when the two array types match.
    for (const RegisterValue& w : vsb ? VSB_COMMON : QAM_COMMON) {
        result = WriteRegister(w.Register, w.Value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// On failure *modulation is not written, so callers must check the result before using it.
RESULT CVsbDemodC::ReadMode(ULONG* modulation) {
    if (!m_bus) return RES_NULL_ARG | VSB_C_MODE_READ_FAILED;
    UCHAR value = 0;
    const RESULT result = ReadRegister(VSB_C_REG_MODE, &value);
    if (result != RES_OK) return result | VSB_C_MODE_READ_FAILED;
    switch (value & VSB_C_MODE_MASK) {
    case VSB_C_MODE_64QAM: *modulation = MODULATION_64QAM; return RES_OK;
    case VSB_C_MODE_256QAM: *modulation = MODULATION_256QAM; return RES_OK;
    case VSB_C_MODE_8VSB: *modulation = MODULATION_8VSB; return RES_OK;
    default: return VSB_C_MODE_READ_FAILED;
    }
}

// The lock bits have opposite senses: 8VSB is locked when bit 3 is 0, QAM when bits 0, 2 and 3 are
// all 1. *locked is also set after a failed status read, so it counts only with RES_OK.
RESULT CVsbDemodC::ReadLock(ULONG* locked) {
    ULONG modulation = 0;
    RESULT result = ReadMode(&modulation);
    if (result != RES_OK) return result;
    UCHAR value = 0;
    if (modulation == MODULATION_8VSB) {
        result = ReadRegister(VSB_C_REG_VSB_STATUS, &value);
        *locked = (value & 0x08) ? 0 : 1;
    } else {
        result = ReadRegister(VSB_C_REG_QAM_STATUS, &value);
        *locked = (value & 0x0D) == 0x0D ? 1 : 0;
    }
    return result;
}

// Has a reading for 8VSB and 256QAM; in 64QAM no error word is read and the quality stays 0 with
// RES_OK.
RESULT CVsbDemodC::ReadQuality(ULONG* quality) {
    ULONG modulation = 0;
    RESULT result = ReadMode(&modulation);
    if (result != RES_OK) return result;
    *quality = 0;
    if (modulation == MODULATION_8VSB) {
        // Only the low four bits of the high byte belong to the word: bytes 0xF0, 0x0A and 0x00
        // make 0x00A00, that is 2560.
        UCHAR high = 0, mid = 0, low = 0;
        result = ReadRegister(VSB_C_REG_VSB_ERROR_HIGH, &high);
        if (result == RES_OK) result = ReadRegister(VSB_C_REG_VSB_ERROR_MID, &mid);
        if (result == RES_OK) result = ReadRegister(VSB_C_REG_VSB_ERROR_LOW, &low);
        if (result != RES_OK) return result;
        *quality = VsbDemodC_VsbQuality(((ULONG)(high & 0x0F) << 16) | ((ULONG)mid << 8) | low);
    } else if (modulation == MODULATION_256QAM) {
        UCHAR high = 0, low = 0;
        result = ReadRegister(VSB_C_REG_QAM_ERROR_HIGH, &high);
        if (result == RES_OK) result = ReadRegister(VSB_C_REG_QAM_ERROR_LOW, &low);
        if (result != RES_OK) return result;
        *quality = VsbDemodC_QamQuality(((ULONG)high << 8) | low);
    }
    return RES_OK;
}

RESULT CVsbDemodC::GetStatus(ULONG standard, ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    if (standard != TUNER_STANDARD_ATSC && standard != TUNER_STANDARD_ATSC_DC)
        return RES_INVALID_ARG;
    ULONG locked = 0;
    // A failed status read can leave the flag at 1, since a status byte still at 0 looks like an
    // 8VSB lock.
    if (ReadLock(&locked) != RES_OK) locked = 0;
    ULONG quality = 0, strength = 0;
    // Quality is read for every kind while locked, so a failure there is returned even when just
    // the lock flag was asked for.
    if (locked) {
        const RESULT result = ReadQuality(&quality);
        if (result != RES_OK) return result;
        strength = 100 - quality;
    }
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED: *out = locked; return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH: *out = strength; return RES_OK;
    case FE_STATUS_QUALITY: *out = quality; return RES_OK;
    default: return RES_WRONG_STATE;
    }
}

RESULT CVsbDemodC::SetParameter(ULONG id, const VOID* value, ULONG size) {
    if (!value) return RES_NULL_ARG;
    if (id == FE_PARAM_TS_OUTPUT) {
        if (size < 1) return RES_OK;
        return SetTsOutput(*(const UCHAR*)value != 0);
    }
    if (id != FE_PARAM_MODULATION) return RES_NOT_SUPPORTED;
    if (size < sizeof(ULONG)) return RES_OK;
    const ULONG modulation = *(const ULONG*)value;
    RESULT result = RES_OK;
    if (modulation == MODULATION_8VSB)
        result = VsbSetup();
    else if (modulation == MODULATION_64QAM || modulation == MODULATION_256QAM)
        result = QamSetup(modulation);
    else
        return RES_NOT_SUPPORTED;
    if (result != RES_OK) return result;
    // Reached only when the whole mode set-up succeeded, so the mode read back there is the one
    // just chosen.
    return CommonSetup();
}

RESULT CVsbDemodC::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    // This test comes before the id is looked at, so a short buffer gives RES_OK and stays
    // unwritten even for an unknown id.
    if (size < sizeof(ULONG)) return RES_OK;
    if (id != FE_PARAM_MODULATION && id != FE_PARAM_IF) {
        *(ULONG*)out = 0;
        return RES_NOT_SUPPORTED;
    }
    ULONG modulation = 0;
    const RESULT result = ReadMode(&modulation);
    if (result != RES_OK) return result;
    if (id == FE_PARAM_MODULATION)
        *(ULONG*)out = modulation;
    else
        *(ULONG*)out = modulation == MODULATION_8VSB ? IF_CODE_8VSB : IF_CODE_QAM;
    return RES_OK;
}
