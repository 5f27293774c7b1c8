// The DVB-S mode of the TRVX decoder: core, DiSEqC and timer set-up, the
// symbol rate with its decimation table, inversion, code rate, modulation,
// tone, burst and DiSEqC messages, the acquisition bounded by a timer unit
// and the DVB-S measurements.
#include "driver/demods/Trvx.h"

#include "driver/demods/QualityTables.h"
#include "driver/demods/TrvxRegisters.h"
#include "driver/tuning/TuningTypes.h"

namespace {

constexpr ULONG RECORD_SET_UP = 0x1;
constexpr ULONG DVBS_DECODER_CLOCK = 96000000;

// Control register steps of the set-up.
constexpr ULONG CONTROL_STEP_DVBS = 48;
constexpr ULONG CONTROL_STEP_CORE = 16;
constexpr ULONG CONTROL_STEP_FEC = 32;
constexpr ULONG CONTROL_STEP_DISEQC = 2;

// 0x30C404 loop settings: searching, and locked at low and high rates.
constexpr ULONG LOOP_SEARCH_CLEAR = 0x2EC00, LOOP_SEARCH_SET = 0x11000;
// Both pairs cover the same bits, 10 to 17, so a ModifyWord with either replaces the whole field:
// 0x44 while searching, 0x54 once locked at a low rate. Keep clear and set complementary when
// changing a value, or old bits survive.
constexpr ULONG LOOP_LOW_RATE_CLEAR = 0x2AC00, LOOP_LOW_RATE_SET = 0x15000;
constexpr ULONG LOW_RATE_MAX = 15000000;

// Symbol rate.
constexpr ULONG RATE_MIN = 1000000;
constexpr ULONG RATE_MAX = 45000000;
constexpr ULONG RATE_KSPS_MAX = RATE_MAX / 1000;
constexpr ULONG RATE_WORD_MASK = 0xFFFFF;
constexpr ULONG RATE_RATIO_MASK = 0xFF;
constexpr ULONG DECIMATION_FIELD = 0xFFu << 6;   // bits 6-13: D and the flag
constexpr ULONG DECIMATION_HIGH_RATE = 1u << 2;
// The rate word is rate x 2^(21 + D) / clock. The decimation rows raise D as the rate falls, which
// keeps the word inside its 20 bits: 45 Msps at 96 MHz and D = 0 gives 983040, below 0xFFFFF.
constexpr ULONG RATE_WORD_BASE_SHIFT = 21;
// r = 10 x clock / rate chooses (flag, D); below the last row the high-rate
// settings apply.
struct DecimationRow {
    // MinRatio is in tenths, so 45 means a clock 4.5 times the symbol rate. D is a power-of-two
    // exponent: the rate calculation shifts by it.
    ULONG MinRatio;
    ULONG Flag;
    ULONG D;
};
// The rows must stay in falling order because the first one whose MinRatio is reached wins. At 96
// MHz the last row ends at 32 Msps (ratio 30); 32001 ksps gives 29 and takes the high-rate
// settings.
constexpr DecimationRow DECIMATION[] = {
    {720, 1, 4}, {480, 0, 4}, {360, 1, 3}, {240, 0, 3}, {180, 1, 2},
    {120, 0, 2}, {90, 1, 1},  {60, 0, 1},  {45, 1, 0},  {30, 0, 0},
};

// 0x30D000.
constexpr ULONG FEC_FIXED_INVERSION = 1u << 0;
constexpr ULONG FEC_INVERTED = 1u << 2;
constexpr ULONG FEC_RATE_SHIFT = 3, FEC_RATE_MASK = 0x7;
constexpr ULONG FEC_AUTO_RATE = 1u << 6;
constexpr ULONG MODULATION_BPSK = 1u << 1;
constexpr ULONG LOCK_LOCKED = 1u << 0;
constexpr ULONG LOCK_INVERTED = 1u << 1;
constexpr ULONG ERROR_SCALE_SHIFT = 8, ERROR_SCALE_MASK = 0x3;
constexpr ULONG ERROR_SCALE = 2;
constexpr ULONG ERROR_COUNT_MASK = 0xFFFFF;
// BDA code rates of codes 1..8 (1/2, 2/3, 3/4, 4/5, 5/6, 6/7, 7/8, 8/9).
constexpr ULONG RATE_BDA[8] = {1, 2, 3, 5, 6, 12, 8, 13};

// DiSEqC control bits.
constexpr ULONG DISEQC_ENABLE = 1u << 0;
constexpr ULONG DISEQC_GO = 1u << 1;
// The mode occupies bits 2 to 4. The message bit and a burst code can be combined: a message with
// burst A gives 0x18 in this field, with burst B 0x1C.
constexpr ULONG DISEQC_MODE_MASK = 0x7u << 2;
constexpr ULONG DISEQC_MESSAGE = 1u << 3;
constexpr ULONG DISEQC_BURST_A = 0x4u << 2;
constexpr ULONG DISEQC_BURST_B = 0x5u << 2;
constexpr ULONG DISEQC_TONE = 1u << 5;
constexpr ULONG DISEQC_DONE = 1u << 0;
constexpr ULONG DISEQC_ARM = 1u << 0;
constexpr ULONG DISEQC_MESSAGE_MIN = 3;
constexpr ULONG DISEQC_MESSAGE_MAX = 8;
constexpr int DISEQC_DONE_POLLS = 10;
constexpr LONG DISEQC_POLL_MS = 100;
// The tone divider: 0xB00000 over the decoder clock in kHz, the clock
// (N + 1) x 198 MHz / (2P + 2) from the PLL word.
constexpr ULONG64 PLL_REFERENCE_HZ = 198000000;
// For example, a PLL word with N = 31 and P = 32 gives 32 x 198 MHz / 66 = 96000 kHz, and 0xB00000
// / 96000 truncates to a divider of 120.
constexpr ULONG DIVIDER_DIVIDEND = 0xB00000;
constexpr ULONG PLL_P_SHIFT = 1, PLL_N_SHIFT = 9, PLL_FIELD_MASK = 0xFF;
// This bit shares the PLL register with the P field (bits 1 to 8) and the N field (bits 9 to 16),
// so it has to be changed by read-modify-write.
constexpr ULONG CORE_DOWN = 1u << 0;

// Burst modes of parameter 23.
constexpr ULONG BURST_NONE = 0, BURST_FIRST = 1, BURST_SECOND = 2;

// Timer block set-up.
constexpr ULONG TIMER_CONTROL_RESET = 2;
constexpr ULONG TIMER_CONTROL_RUN = 1;
constexpr ULONG TIMER_ALL_UNITS = 0x1FF;

// Lock states and the acquisition's polls.
constexpr ULONG STATE_NONE = 0, STATE_LOCKED = 1, STATE_SEARCHING = 2;
constexpr ULONG NO_SIGNAL_GAIN = 220;
constexpr LONG ACQUISITION_SLEEP_MS = 100;
constexpr LONG LOCK_POLL_MS = 50;
constexpr int LOCK_POLLS = 10;

// Level thresholds of the gain reading: level k for T[k-1] > g >= T[k].
constexpr UCHAR LEVEL_THRESHOLDS[20] = {186, 179, 167, 152, 135, 116, 101, 85, 70, 58,
                                        48,  39,  31,  27,  22,  18,  15,  13, 11, 10};
constexpr ULONG STRENGTH_PER_LEVEL = 5;

// A DiSEqC record as the satellite tuner sends it.
struct DiseqcRecord {
    ULONG Unused;
    UCHAR Bytes[8];
    UCHAR Length;
    UCHAR Pad[3];
};
// DvbsSendDiseqc accepts a value only if its size equals this structure's, so the layout has to
// match what the sender passes.
static_assert(sizeof(DiseqcRecord) == 16);

// Packs four bytes with the first in the lowest bits: E0 10 38 F0 becomes 0xF03810E0.
ULONG BytesWord(const UCHAR* b) {
    return (ULONG)b[0] | (ULONG)b[1] << 8 | (ULONG)b[2] << 16 | (ULONG)b[3] << 24;
}

} // namespace

// ---- set-up ---------------------------------------------------------------

RESULT CTrvx::DvbsReset() {
    // The record is zeroed only when none is attached. A later reset keeps the existing one,
    // including the symbol rate that DvbsLockState uses to pick its loop setting. A record that
    // Dvbs() does not accept ends the reset before any register is touched.
    if (!m_record) {
        RtlZeroMemory(&m_dvbs, sizeof m_dvbs);
        m_dvbs.Flags = RECORD_SET_UP;
        m_flags |= RECORD_SET_UP;
        m_record = &m_dvbs;
    } else if (!Dvbs()) {
        return RES_NOT_FOUND;
    }
    RESULT result = WriteControlStep(CONTROL_STEP_DVBS);
    if (result == RES_OK) result = DvbsCoreSetup();
    if (result == RES_OK) result = WriteControlStep(CONTROL_STEP_FEC);
    // DvbsQuality looks up the raw error count without rescaling it, so its result depends on the
    // scale programmed here. Change both together.
    if (result == RES_OK)
        result = ModifyWord(TRVX_REG_DVBS_ERROR_SCALE, ERROR_SCALE_MASK << ERROR_SCALE_SHIFT,
                            ERROR_SCALE << ERROR_SCALE_SHIFT);
    if (result == RES_OK) result = SetTsClocks(0);
    if (result == RES_OK) result = DvbsRestartPulse();
    if (result != RES_OK) return result;
    // The clock is recorded only after all the register steps above have succeeded. Until then a
    // fresh record holds 0, and DvbsSetSymbolRate refuses to work with that.
    m_dvbs.DecoderClock = DVBS_DECODER_CLOCK;
    // These two set-ups return nothing, so a register failure inside them does not fail the reset.
    DvbsDiseqcSetup();
    DvbsTimerSetup();
    if (!(m_flags & RECORD_SET_UP)) return RES_TRVX_NO_RECORD;
    // DvbsTimerSetup has just marked all units free, so the search claims unit 0. The index kept
    // here is the unit that the acquisition and lock checks start, stop and query.
    for (ULONG unit = 0; unit < TRVX_TIMER_UNITS; ++unit)
        if (!m_timerInUse[unit]) {
            m_timerInUse[unit] = 1;
            m_timerIndex = unit;
            return RES_OK;
        }
    m_timerIndex = TRVX_NO_TIMER;
    return RES_TRVX_UNSUPPORTED;
}

// Runs a table of read-modify-write steps in order after the control step, stopping at the first
// failure. Bits in neither mask keep their value: the AGC entry, for instance, preserves bits 27
// to 31 and sets the rest to 9.
RESULT CTrvx::DvbsCoreSetup() {
    const struct {
        ULONG Address;
        ULONG Clear;
        ULONG Set;
    } steps[] = {
        {TRVX_REG_DVBS_AGC, ~0xF8000009u, 0x9},
        {TRVX_REG_DVBS_LOOP_SETTING, 0x1AEA4, 0x25158},
        {TRVX_REG_DVBS_TIMING, 0x3CC, 0x1C30},
        {TRVX_REG_DVBS_GAIN_CONTROL, 0, 0x1},
        {TRVX_REG_DVBS_LOOP_D, 0x74, 0x0B},
        {TRVX_REG_DVBS_CARRIER, 0x3, 0},
        {TRVX_REG_DVBS_DECIMATION, 0x38, 0x4007},
        {TRVX_REG_DVBS_LOOP_C, 0x75, 0x0A},
        {TRVX_REG_DVBS_LOOP_A, 0x9B, 0x64},
        {TRVX_REG_DVBS_FILTER, 0xB000, 0x4F00},
    };
    RESULT result = WriteControlStep(CONTROL_STEP_CORE);
    for (const auto& s : steps) {
        if (result != RES_OK) break;
        result = ModifyWord(s.Address, s.Clear, s.Set);
    }
    return result;
}

// Enables the block, derives its divider from the PLL word as read back, then sets the two arm
// bits. Any failure abandons the remaining steps silently.
void CTrvx::DvbsDiseqcSetup() {
    if (WriteControlStep(CONTROL_STEP_DISEQC) != RES_OK) return;
    if (ModifyWord(TRVX_REG_DISEQC_CONTROL, 0, DISEQC_ENABLE) != RES_OK) return;
    ULONG pll = 0;
    if (ReadWord(TRVX_REG_DVBS_PLL, &pll) != RES_OK) return;
    const ULONG64 p = (pll >> PLL_P_SHIFT) & PLL_FIELD_MASK;
    const ULONG64 n = (pll >> PLL_N_SHIFT) & PLL_FIELD_MASK;
    // (N + 1) x 198,000,000 passes 32 bits from N = 21: 64-bit arithmetic.
    const ULONG64 clockKhz = ((n + 1) * PLL_REFERENCE_HZ / (2 * p + 2)) / 1000;
    if (clockKhz == 0) return;
    if (WriteWord(TRVX_REG_DISEQC_DIVIDER, (ULONG)(DIVIDER_DIVIDEND / clockKhz)) != RES_OK) return;
    if (ModifyWord(TRVX_REG_DISEQC_ARM_A, 0, DISEQC_ARM) != RES_OK) return;
    ModifyWord(TRVX_REG_DISEQC_ARM_B, 0, DISEQC_ARM);
}

// Writes the reset value to the timer control first and the run value last, with the clearing,
// stopping and enabling in between. The bookkeeping below is done even if a write failed: every
// unit becomes free and gets its compare register, 4 bytes apart.
void CTrvx::DvbsTimerSetup() {
    const struct {
        ULONG Address;
        ULONG Value;
    } writes[] = {
        {TRVX_REG_TIMER_CONTROL, TIMER_CONTROL_RESET}, {TRVX_REG_TIMER_CLEAR_A, 0},
        {TRVX_REG_TIMER_CLEAR_B, 0},                   {TRVX_REG_TIMER_STOP, TIMER_ALL_UNITS},
        {TRVX_REG_TIMER_ENABLE, TIMER_ALL_UNITS},      {TRVX_REG_TIMER_CONTROL, TIMER_CONTROL_RUN},
    };
    for (const auto& w : writes)
        if (WriteWord(w.Address, w.Value) != RES_OK) break;
    for (ULONG unit = 0; unit < TRVX_TIMER_UNITS; ++unit) {
        m_timerCompare[unit] = TRVX_REG_TIMER_COMPARE_0 + unit * 4;
        m_timerInUse[unit] = 0;
    }
}

// Takes bit 0 low and then high again. If the second step fails the bit stays low, so callers must
// treat an error as a restart that did not complete.
RESULT CTrvx::DvbsRestartPulse() {
    RESULT result = ModifyWord(TRVX_REG_DVBS_RESTART, 1, 0);
    if (result == RES_OK) result = ModifyWord(TRVX_REG_DVBS_RESTART, 0, 1);
    return result;
}

// ---- parameters -----------------------------------------------------------

RESULT CTrvx::DvbsSetParameter(ULONG id, const VOID* value, ULONG size) {
    switch (id) {
    case FE_PARAM_DISEQC_MESSAGE:
        return DvbsSendDiseqc(value, size);
    case FE_PARAM_TONE:
        return DvbsSetTone(value, size);
    case FE_PARAM_TONE_BURST:
        // The burst is a single byte and is only remembered here; DvbsSendDiseqc uses it with the
        // next message. 0 means none, 2 the second burst, and any other value the first. Other
        // sizes are ignored with success.
        if (size != 1) return RES_OK;
        {
            const UCHAR burst = *static_cast<const UCHAR*>(value);
            m_burstMode = burst == BURST_NONE ? BURST_NONE : burst == BURST_SECOND ? BURST_SECOND : BURST_FIRST;
        }
        return RES_OK;
    case FE_PARAM_IF:
    case FE_PARAM_MODULATION:
    case FE_PARAM_SPECTRAL_INVERSION:
    case FE_PARAM_OUTER_FEC_RATE:
    case FE_PARAM_SYMBOL_RATE:
    case TRVX_PARAM_OUTPUT_PORT:
    case FE_PARAM_TS_OUTPUT:
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    // The u32 parameters: a short value is taken and ignored.
    if (size < sizeof(ULONG)) return RES_OK;
    ULONG word = 0;
    RtlCopyMemory(&word, value, sizeof word);
    switch (id) {
    case FE_PARAM_IF:
        // The frequency is only stored for DvbsGetParameter; no register is written. It is kept
        // even when the missing record makes the call fail.
        m_if = word;
        return Dvbs() ? RES_OK : RES_NOT_INITIALIZED;
    case FE_PARAM_MODULATION:
        return word == 21 ? ModifyWord(TRVX_REG_DVBS_MODULATION, 0, MODULATION_BPSK)
                          : ModifyWord(TRVX_REG_DVBS_MODULATION, MODULATION_BPSK, 0);
    case FE_PARAM_SPECTRAL_INVERSION:
        return DvbsSetInversion(word);
    case FE_PARAM_OUTER_FEC_RATE:
        return DvbsSetCodeRate(word);
    case FE_PARAM_SYMBOL_RATE:
        return DvbsSetSymbolRate(word);
    case TRVX_PARAM_OUTPUT_PORT:
        return SelectTsOutput(word);
    default:  // FE_PARAM_TS_OUTPUT
        return SetTsOutput(word != 0);
    }
}

// Modulation, inversion and code rate are read from the hardware on each call, and *out is left
// untouched when a read fails.
RESULT CTrvx::DvbsGetParameter(ULONG id, ULONG* out) {
    ULONG value = 0;
    RESULT result;
    switch (id) {
    case FE_PARAM_IF:
        *out = m_if;
        return RES_OK;
    case FE_PARAM_MODULATION:
        result = ReadWord(TRVX_REG_DVBS_MODULATION, &value);
        if (result == RES_OK) *out = (value & MODULATION_BPSK) ? 21 : 20;
        return result;
    case FE_PARAM_SPECTRAL_INVERSION: {
        result = ReadWord(TRVX_REG_DVBS_FEC, &value);
        if (result != RES_OK) return result;
        bool inverted = value & FEC_INVERTED;
        // With a fixed inversion the programmed bit is the answer. In automatic mode that bit says
        // nothing, so the inversion found by the core is taken from the lock register instead.
        if (!(value & FEC_FIXED_INVERSION)) {
            result = ReadWord(TRVX_REG_DVBS_LOCK, &value);
            if (result != RES_OK) return result;
            inverted = value & LOCK_INVERTED;
        }
        *out = inverted ? 3 : 2;
        return RES_OK;
    }
    case FE_PARAM_OUTER_FEC_RATE:
        result = ReadWord(TRVX_REG_DVBS_DETECTED_RATE, &value);
        // The 3-bit field holds the code less one, which is directly the table index: field 2
        // reads as 3, the value for 3/4.
        if (result == RES_OK) *out = RATE_BDA[(value >> FEC_RATE_SHIFT) & FEC_RATE_MASK];
        return result;
    default:
        return RES_NOT_SUPPORTED;
    }
}

// Picks the decimation from the clock-to-rate ratio, then programs the loop, filter, decimation,
// timing ratio and rate word. For 27500 ksps at 96 MHz the ratio is 34, which selects flag 0 and D
// = 0, a timing value of 112 and a rate word of 600746. A failure partway leaves the earlier
// registers changed but the recorded rate as it was.
RESULT CTrvx::DvbsSetSymbolRate(ULONG ksps) {
    // The limits also keep the multiplication by 1000 within 32 bits and the derived values within
    // their register fields.
    if (ksps < RATE_MIN / 1000 || ksps > RATE_KSPS_MAX) return RES_TRVX_BAD_ARGUMENT;
    const ULONG rate = ksps * 1000;
    TrvxDvbsRecord* record = Dvbs();
    if (!record) return RES_NOT_INITIALIZED;
    ULONG filter = 0, loop = 0;
    if (ReadWord(TRVX_REG_DVBS_FILTER, &filter) != RES_OK || ReadWord(TRVX_REG_DVBS_LOOP_B, &loop) != RES_OK)
        return RES_TRVX_BAD_ARGUMENT;
    const ULONG64 clock = record->DecoderClock;
    if (clock == 0) return RES_TRVX_BAD_ARGUMENT;
    const ULONG ratio = (ULONG)(10 * clock / rate);
    ULONG flag = 0, d = 0;
    bool highRate = true;
    for (const DecimationRow& row : DECIMATION)
        if (ratio >= row.MinRatio) {
            flag = row.Flag;
            d = row.D;
            highRate = false;
            break;
        }
    if (ReadWord(TRVX_REG_DVBS_FILTER, &filter) != RES_OK) return RES_TRVX_BAD_ARGUMENT;
    if (highRate) {
        // Each clear and set pair covers the full low byte, so these lines replace it: loop 0x63
        // and filter 0x4F for high rates, 0x43 for both otherwise. The filter's upper bits, set by
        // DvbsCoreSetup, are preserved.
        loop = (loop & ~0x9Cu) | 0x63;
        filter = (filter & ~0xB0u) | 0x4F;
    } else {
        loop = (loop & ~0xBCu) | 0x43;
        filter = (filter & ~0xBCu) | 0x43;
    }
    RESULT result = WriteWord(TRVX_REG_DVBS_LOOP_B, loop);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBS_FILTER, filter);
    if (result == RES_OK)
        result = ModifyWord(TRVX_REG_DVBS_DECIMATION, DECIMATION_FIELD | DECIMATION_HIGH_RATE,
                            (((flag << 7) | d) << 6) | (highRate ? DECIMATION_HIGH_RATE : 0));
    // This is 32 x clock / 2^D / rate, rounded to nearest by adding half the rate. In the accepted
    // range at 96 MHz it stays between 68 and 192, so the 8-bit mask loses nothing.
    const ULONG64 timing = ((((ULONG64)clock << 5) >> d) + rate / 2) / rate;
    if (result == RES_OK) result = ModifyWord(TRVX_REG_DVBS_TIMING_RATIO, RATE_RATIO_MASK, (ULONG)timing & RATE_RATIO_MASK);
    const ULONG64 word = ((ULONG64)rate << (RATE_WORD_BASE_SHIFT + d)) / clock;
    if (result == RES_OK) result = ModifyWord(TRVX_REG_DVBS_RATE_WORD, RATE_WORD_MASK, (ULONG)word & RATE_WORD_MASK);
    if (result != RES_OK) return result;
    // Converts the truncated word back, so the record holds the rate really programmed: 27500 ksps
    // is stored as 27499969. Comparisons with it must allow for a value slightly below the
    // request.
    record->SymbolRate = (ULONG)(word * clock >> (RATE_WORD_BASE_SHIFT + d));
    return RES_OK;
}

// 3 selects inverted and 2 normal; any other value hands the choice to the core. The FEC control
// step must succeed before the register is modified.
RESULT CTrvx::DvbsSetInversion(ULONG value) {
    // 2 automatic, 1 fixed inverted, 0 fixed normal.
    const ULONG code = value == 3 ? 1 : value == 2 ? 0 : 2;
    RESULT result = WriteControlStep(CONTROL_STEP_FEC);
    if (result != RES_OK) return result;
    if (code == 2) return ModifyWord(TRVX_REG_DVBS_FEC, FEC_FIXED_INVERSION, 0);
    return ModifyWord(TRVX_REG_DVBS_FEC, FEC_INVERTED, FEC_FIXED_INVERSION | (code ? FEC_INVERTED : 0));
}

// Matches the value against RATE_BDA and programs the index: 3 (rate 3/4) is at index 2, so 0x10
// is set and the automatic bit cleared. A value not in the table selects automatic detection
// rather than failing.
RESULT CTrvx::DvbsSetCodeRate(ULONG value) {
    ULONG code = 0;
    for (ULONG i = 0; i < 8; ++i)
        if (RATE_BDA[i] == value) code = i + 1;
    if (code == 0) return ModifyWord(TRVX_REG_DVBS_FEC, 0, FEC_AUTO_RATE);
    return ModifyWord(TRVX_REG_DVBS_FEC, FEC_AUTO_RATE | (FEC_RATE_MASK << FEC_RATE_SHIFT),
                      (code - 1) << FEC_RATE_SHIFT);
}

// The value must be four bytes long, of which the first two decide: nonzero switches the tone on.
// Another size is ignored with success.
RESULT CTrvx::DvbsSetTone(const VOID* value, ULONG size) {
    if (size != sizeof(ULONG)) return RES_OK;
    if (!Dvbs()) return RES_NOT_INITIALIZED;
    USHORT on = 0;
    RtlCopyMemory(&on, value, sizeof on);
    return on ? ModifyWord(TRVX_REG_DISEQC_CONTROL, 0, DISEQC_TONE)
              : ModifyWord(TRVX_REG_DISEQC_CONTROL, DISEQC_TONE, 0);
}

// Sends one message, with the burst remembered from FE_PARAM_TONE_BURST if there is one, and
// blocks until the hardware reports completion or the polls run out, about one second. Size and
// length are checked before any register access.
RESULT CTrvx::DvbsSendDiseqc(const VOID* value, ULONG size) {
    if (size != sizeof(DiseqcRecord)) return RES_INVALID_ARG;
    DiseqcRecord record;
    RtlCopyMemory(&record, value, sizeof record);
    if (record.Length == 0 || record.Length > DISEQC_MESSAGE_MAX) return RES_INVALID_ARG;
    if (!Dvbs()) return RES_NOT_INITIALIZED;
    ULONG control = 0;
    RESULT result = ReadWord(TRVX_REG_DISEQC_CONTROL, &control);
    if (result != RES_OK) return result;
    // Only the mode bits are rebuilt. The other bits read back, such as the enable and tone bits,
    // go out again unchanged with the command.
    control &= ~DISEQC_MODE_MASK;
    if (m_burstMode == BURST_FIRST) control |= DISEQC_BURST_A;
    if (m_burstMode == BURST_SECOND) control |= DISEQC_BURST_B;
    // Messages of 1 or 2 bytes send only the burst.
    if (record.Length >= DISEQC_MESSAGE_MIN) {
        control |= DISEQC_MESSAGE;
        // The length register takes the count less one, so a 4-byte message writes 3. All eight
        // data bytes are loaded whatever the length. This has to precede the go bit written below.
        if (WriteWord(TRVX_REG_DISEQC_LENGTH, record.Length - 1u) != RES_OK ||
            WriteWord(TRVX_REG_DISEQC_BYTES_0, BytesWord(record.Bytes)) != RES_OK ||
            WriteWord(TRVX_REG_DISEQC_BYTES_4, BytesWord(record.Bytes + 4)) != RES_OK)
            return RES_TRVX_BAD_ARGUMENT;
    }
    result = WriteWord(TRVX_REG_DISEQC_CONTROL, control | DISEQC_GO);
    if (result != RES_OK) return result;
    // The burst mode belongs to the message it was set for: a later message
    // that sets none (a raw command) must not repeat a switch's burst.
    m_burstMode = BURST_NONE;
    bool done = false;
    for (int poll = 0; poll < DISEQC_DONE_POLLS && !done; ++poll) {
        Sleep(DISEQC_POLL_MS);
        ULONG status = 0;
        // A failed status read counts as not done yet, so a passing bus error costs one poll
        // instead of ending the wait.
        done = ReadWord(TRVX_REG_DISEQC_DONE, &status) == RES_OK && (status & DISEQC_DONE);
    }
    // The go bit is cleared whether the transmission ended or not.
    result = ModifyWord(TRVX_REG_DISEQC_ARM_B, 0, DISEQC_ARM);
    // The clean-up is attempted even if the arm step failed. Its errors take precedence over the
    // timeout, which is reported only when both writes succeeded.
    const RESULT cleared = WriteWord(TRVX_REG_DISEQC_CONTROL, control & ~DISEQC_GO);
    if (result == RES_OK) result = cleared;
    if (result == RES_OK && !done) result = RES_TIMEOUT;
    return result;
}

// ---- acquisition and measurements -----------------------------------------

RESULT CTrvx::DvbsStartAcquisition() {
    // The old timer run is stopped first so that its expiry cannot be taken for this
    // acquisition's. The search loop setting and restart pulse come before the new timer run
    // starts.
    RESULT result = StopTimer(m_timerIndex);
    if (result != RES_OK) return result;
    if (!Dvbs()) return RES_NOT_INITIALIZED;
    if (ModifyWord(TRVX_REG_DVBS_LOOP_SETTING, LOOP_SEARCH_CLEAR, LOOP_SEARCH_SET) != RES_OK ||
        DvbsRestartPulse() != RES_OK)
        return RES_TRVX_BAD_ARGUMENT;
    result = StartTimer(m_timerIndex, TRVX_ACQUISITION_COUNTS);
    if (result != RES_OK) return result;
    Sleep(ACQUISITION_SLEEP_MS);
    // The timer spans 0.5 s; the first sleep and ten polls of 50 ms cover about 0.6 s, so expiry
    // normally shows up within the loop. RES_OK means only that the acquisition ran, not that it
    // locked: callers have to query the state.
    for (int poll = 0; poll < LOCK_POLLS; ++poll) {
        ULONG state = STATE_SEARCHING;
        RESULT lockResult = DvbsLockState(&state);
        if (lockResult != RES_OK) return lockResult;
        if (state != STATE_SEARCHING) break;
        Sleep(LOCK_POLL_MS);
    }
    return RES_OK;
}

// Not a pure query: a locked result also stops the acquisition timer and rewrites the loop setting
// for the recorded rate. Without lock, the state becomes none once the timer has expired or the
// gain reading exceeds 220, and searching otherwise.
RESULT CTrvx::DvbsLockState(ULONG* state) {
    TrvxDvbsRecord* record = Dvbs();
    if (!record) return RES_NOT_INITIALIZED;
    ULONG lock = 0;
    RESULT result = ReadWord(TRVX_REG_DVBS_LOCK, &lock);
    if (result != RES_OK) return result;
    if (lock & LOCK_LOCKED) {
        result = StopTimer(m_timerIndex);
        if (result != RES_OK) return result;
        *state = STATE_LOCKED;
        return record->SymbolRate <= LOW_RATE_MAX
                   ? ModifyWord(TRVX_REG_DVBS_LOOP_SETTING, LOOP_LOW_RATE_CLEAR, LOOP_LOW_RATE_SET)
                   : ModifyWord(TRVX_REG_DVBS_LOOP_SETTING, LOOP_SEARCH_CLEAR, LOOP_SEARCH_SET);
    }
    bool expired = false;
    result = TimerExpired(m_timerIndex, &expired);
    if (result != RES_OK) return result;
    if (expired) {
        *state = STATE_NONE;
        return RES_OK;
    }
    ULONG gain = 0;
    result = ReadWord(TRVX_REG_DVBS_GAIN, &gain);
    if (result != RES_OK) return result;
    *state = (gain & 0xFF) > NO_SIGNAL_GAIN ? STATE_NONE : STATE_SEARCHING;
    return RES_OK;
}

// A lower gain reading means a stronger signal. A reading of 100 lies between 101 and 85,
// thresholds 6 and 7, so the level is 7 and the strength 35; below 10 gives 100, and 186 or more
// gives 0.
void CTrvx::DvbsStrength(ULONG* strength) {
    ULONG reading = 0;
    // On a failed read the output is not written, so the caller's initial value stands.
    // DvbsQuality behaves the same way.
    if (ReadWord(TRVX_REG_DVBS_GAIN, &reading) != RES_OK) return;
    const ULONG g = reading & 0xFF;
    ULONG level = 0;
    if (g < LEVEL_THRESHOLDS[19])
        level = 20;
    else
        for (ULONG k = 1; k < 20; ++k)
            if (LEVEL_THRESHOLDS[k - 1] > g && g >= LEVEL_THRESHOLDS[k]) level = k;
    *strength = STRENGTH_PER_LEVEL * level;
}

void CTrvx::DvbsQuality(ULONG* quality) {
    ULONG count = 0;
    if (ReadWord(TRVX_REG_DVBS_ERROR_COUNT, &count) != RES_OK) return;
    // With the error-count scale 2 the count n stands for 10 n errors per
    // 10^7 bits; the table is looked up with n itself.
    *quality = VberQuality_Lookup(VberQualityTable, VBER_QUALITY_ROWS, count & ERROR_COUNT_MASK);
}

// Switching off only releases this core's output port; the PLL and clock registers are left alone.
// Switching on clears the core-down bit, then the two clock registers, and rewrites the outputs
// last, once those steps have succeeded.
RESULT CTrvx::DvbsSetPowerState(bool on) {
    if (!on) return RewriteOutputs(true);
    RESULT result = ModifyWord(TRVX_REG_DVBS_PLL, CORE_DOWN, 0);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBS_CLOCK_B, 0);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBS_CLOCK_A, 0);
    if (result == RES_OK) result = RewriteOutputs(false);
    return result;
}
