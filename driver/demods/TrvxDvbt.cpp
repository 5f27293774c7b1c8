// The DVB-T mode of the TRVX decoder: set-up with the firmware download,
// parameters one at a time (TPS, IF offset word, bandwidth words), the
// acquisition and the DVB-T measurements.
#include "driver/demods/Trvx.h"

#include "driver/demods/QualityTables.h"
#include "driver/demods/TrvxRegisters.h"
#include "driver/tuning/TuningTypes.h"

namespace {

constexpr ULONG RECORD_SET_UP = 0x1;
// DvbtWriteOffsetWord reads this flag on each write, so the sign of the programmed offset depends
// on it. Changing the flag without rewriting the word would leave the two in disagreement.
constexpr ULONG RECORD_INVERTED = 0x4;
// In Hz. The bandwidth arithmetic uses seven times this value, 336000000.
constexpr ULONG DVBT_DECODER_CLOCK = 48000000;

// Control register value of the set-up (the hold bit stays set).
constexpr ULONG CONTROL_DVBT_SETUP = 0x5CC;

// 0xB000 / 0xB004 fields.
constexpr ULONG TPS_MODE_SHIFT = 0, TPS_MODE_MASK = 0x3;
constexpr ULONG TPS_GUARD_SHIFT = 2, TPS_GUARD_MASK = 0x3;
constexpr ULONG TPS_OFFSET_SHIFT = 4, TPS_OFFSET_MASK = 0x7;
// Rate A is fed by FE_PARAM_OUTER_FEC_RATE and rate B by FE_PARAM_INNER_FEC_RATE, both when
// setting and when reading back.
constexpr ULONG TPS_RATE_A_SHIFT = 8, TPS_RATE_B_SHIFT = 16, TPS_RATE_MASK = 0x7;
constexpr ULONG TPS_HIERARCHY_SHIFT = 11, TPS_HIERARCHY_MASK = 0x3;
constexpr ULONG TPS_CONSTELLATION_SHIFT = 13, TPS_CONSTELLATION_MASK = 0x3;
constexpr ULONG TPS_SETUP_CLEAR = 0xC0000000, TPS_SETUP_SET = 0x40000000;
// 0xB008 bits.
constexpr ULONG CTRL_AUTO_TPS = 1u << 0;
constexpr ULONG CTRL_AUTO_GUARD = 1u << 1;
// Two separate bits, 2 and 7, that DvbtSetAutomatic sets and clears together.
constexpr ULONG CTRL_AUTO_MODE = (1u << 2) | (1u << 7);
constexpr ULONG CTRL_OFFSET_ON = 1u << 4;
constexpr ULONG CTRL_SETUP_CLEAR = 1u << 5;
constexpr ULONG CTRL_BANDWIDTH_MASK = 0xFu << 16;
// Field value 1, chosen for bandwidths up to and including BANDWIDTH_NARROW_MAX_HZ; wider channels
// leave the field at 0.
constexpr ULONG CTRL_BANDWIDTH_NARROW = 1u << 16;
// 0xB00C / 0xB010.
constexpr ULONG LOCK_BIT = 1u << 6;
constexpr ULONG PROGRESS_SEARCHING_BELOW = 8;
constexpr ULONG OFFSET_WORD_MASK = 0xFFFF;

// Transmission modes in 0xB000 bits 0-1 and the BDA values.
constexpr ULONG MODE_2K = 0, MODE_8K = 1, MODE_4K = 2;

// Lock states.
constexpr ULONG LOCK_NONE = 0, LOCK_LOCKED = 1, LOCK_SEARCHING = 2;

// Bandwidth limits and the default choice by frequency.
constexpr ULONG BANDWIDTH_MIN_HZ = 5000000;
constexpr ULONG BANDWIDTH_MAX_HZ = 8000000;
constexpr ULONG BANDWIDTH_NARROW_MAX_HZ = 7500000;
constexpr ULONG BANDWIDTH_DEFAULT_SPLIT_HZ = 300000000;
constexpr ULONG MHZ = 1000000;

// Quality.
constexpr ULONG ERROR_READY_BITS = (1u << 1) | (1u << 4);
constexpr ULONG ERROR_PERIOD_SHIFT = 18, ERROR_PERIOD_MASK = 0xF;
// Also the saturation value: DvbtQuality takes a count with all 20 bits set as the worst error
// rate instead of dividing it.
constexpr ULONG ERROR_COUNT_MASK = 0xFFFFF;
constexpr ULONG64 ERROR_SCALE = 100000000;
constexpr ULONG ERROR_BITS_PER_PERIOD = 1632;

// Strength: the gain reading's 100 x log10 below this, in tenths.
constexpr ULONG STRENGTH_GAIN_REFERENCE = 246;
constexpr ULONG STRENGTH_NO_GAIN = 25;
constexpr ULONG STRENGTH_STEP = 4;

// Acquisition.
constexpr LONG ACQUISITION_SLEEP_MS = 100;
constexpr int LOCK_POLLS = 10;
constexpr int QUALITY_POLLS = 30;
constexpr ULONG ACQUISITION_PULSE_BITS = 0x3;

// BDA code rate <-> internal code (1, 2, 3, 5, 7 for 1/2, 2/3, 3/4, 5/6,
// 7/8) <-> register field (0..4).
struct RateCodes {
    ULONG Bda;
    ULONG Code;
};
// The row index is itself the register field, so the order of the rows must match the decoder.
// RateFieldOf and DvbtGetParameter both rely on it.
constexpr RateCodes RATE_CODES[] = {{1, 1}, {2, 2}, {3, 3}, {6, 5}, {8, 7}};

// The code of a BDA rate: 0 automatic, or 9 (RES_INVALID_ARG) for the
// rates the core cannot decode (4/5, 6/7, 8/9).
RESULT RateCodeOf(ULONG bda, ULONG* code) {
    for (const RateCodes& r : RATE_CODES)
        if (r.Bda == bda) {
            *code = r.Code;
            return RES_OK;
        }
    // The code is left unwritten here, and DvbtSetParameter returns before storing, so a refused
    // rate keeps the previous setting.
    if (bda == 5 || bda == 12 || bda == 13) return RES_INVALID_ARG;
    *code = 0;
    return RES_OK;
}

// Turns an internal code into its register field by position in the table: code 5 is in the fourth
// row and gives 3. Code 0 (automatic) has no row and returns false.
bool RateFieldOf(ULONG code, ULONG* field) {
    for (ULONG i = 0; i < sizeof RATE_CODES / sizeof RATE_CODES[0]; ++i)
        if (RATE_CODES[i].Code == code) {
            *field = i;
            return true;
        }
    return false;
}

// Replaces one field and keeps the other bits. The value is masked first, so an oversized one
// cannot spill into a neighbouring field. Example: word 0xFF, shift 4, mask 0x7, value 2 gives
// 0x8F | 0x20 = 0xAF.
ULONG SetField(ULONG word, ULONG shift, ULONG mask, ULONG value) {
    return (word & ~(mask << shift)) | ((value & mask) << shift);
}

ULONG Field(ULONG word, ULONG shift, ULONG mask) { return (word >> shift) & mask; }

// (q >> 1) + (q & 1): q / 2 rounded half up.
ULONG64 HalfRounded(ULONG64 q) { return (q >> 1) + (q & 1); }

} // namespace

// ---- set-up ---------------------------------------------------------------

RESULT CTrvx::DvbtClockBlock() {
    const struct {
        ULONG Address;
        ULONG Value;
    } writes[] = {
        {TRVX_REG_CLOCK_SELECT, 0},         {TRVX_REG_DVBT_POWER, 2},
        {TRVX_REG_CLOCK_CONTROL, 0},        {TRVX_REG_CLOCK_DIVIDER_C, 18560},
        {TRVX_REG_CLOCK_DIVIDER_B, 18560},  {TRVX_REG_CLOCK_DIVIDER_A, 18560},
        {TRVX_REG_CLOCK_GATE, 0},           {TRVX_REG_CLOCK_SETTLE, 10},
        {TRVX_REG_CLOCK_TRIM, 14},
    };
    // The writes go out in table order and stop at the first failure, so a failed call can leave
    // the block partly programmed.
    for (const auto& w : writes) {
        RESULT result = WriteWord(w.Address, w.Value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// Brings the DVB-T side up from scratch. The processor is held first, so that it does not run
// while its memory is being loaded, and it stays held on return; DvbtStartAcquisition releases it.
RESULT CTrvx::DvbtReset() {
    RESULT result = WriteControl(1u << TRVX_CONTROL_HOLD_SHIFT);
    if (result != RES_OK) return result;
    // The first set-up zeroes the record, which makes constellation, hierarchy and both code rates
    // automatic. A repeated set-up keeps the stored parameters, and an attached record that Dvbt()
    // does not accept ends the call.
    if (!m_record) {
        RtlZeroMemory(&m_dvbt, sizeof m_dvbt);
        m_dvbt.Flags = RECORD_SET_UP;
        m_flags |= RECORD_SET_UP;
        m_record = &m_dvbt;
    } else if (!Dvbt()) {
        return RES_NOT_FOUND;
    }
    result = DvbtClockBlock();
    if (result == RES_OK) result = WriteControl(CONTROL_DVBT_SETUP);
    if (result == RES_OK) result = SetTsClocks(1);
    if (result == RES_OK) result = DownloadFirmware();
    if (result == RES_OK) result = ModifyWord(TRVX_REG_DVBT_IF_CONTROL, 1u << 7, 0);
    // The decoder words live in the firmware memory, so they are adjusted only after the download
    // has filled it. This one puts bits 30-31 to binary 01.
    if (result == RES_OK) result = ModifyFirmwareWord(TRVX_WORD_TPS_SET, TPS_SETUP_CLEAR, TPS_SETUP_SET);
    if (result == RES_OK) result = ModifyFirmwareWord(TRVX_WORD_CONTROL, CTRL_SETUP_CLEAR, 0);
    if (result == RES_OK) result = ModifyWord(TRVX_REG_DVBT_ERROR_CONFIG, 0x7u << 8, 0x4u << 8);
    // The first mask clears bits and the second sets them. Together they put 9 into the period
    // exponent (bits 18-21: 18 and 21 set, 19 and 20 cleared), so DvbtQuality counts over 1632 <<
    // 9 = 835584 bits.
    if (result == RES_OK) result = ModifyWord(TRVX_REG_DVBT_ERROR_PERIOD, 0x18FAFF, 0xE40500);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBT_ERROR_START_A, 1);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBT_ERROR_START_B, 1);
    if (result != RES_OK) return result;
    // Stored last, once each step has succeeded. After a failed first set-up the clock is still 0,
    // and DvbtSetIf and the bandwidth methods answer RES_TRVX_BAD_ARGUMENT instead of dividing by
    // it.
    m_dvbt.DecoderClock = DVBT_DECODER_CLOCK;
    return RES_OK;
}

// ---- parameters -----------------------------------------------------------

RESULT CTrvx::DvbtSetParameter(ULONG id, ULONG value) {
    // Null until the DVB-T record is attached. The offset switch, IF and bandwidth cases still
    // store their value in that state, although they return RES_NOT_INITIALIZED.
    TrvxDvbtRecord* record = Dvbt();
    switch (id) {
    case FE_PARAM_AUTO_OFFSET:
        m_offsetSwitch = value;
        return record ? DvbtSetOffsetSwitch(value) : RES_NOT_INITIALIZED;
    // Only remembered, with no register access. DvbtSetBandwidth uses it to pick a default width,
    // so the frequency has to be set before a default bandwidth is requested.
    case FE_PARAM_FREQUENCY:
        m_frequency = value;
        return RES_OK;
    case FE_PARAM_IF:
        m_if = value;
        return record ? DvbtSetIf(value) : RES_NOT_INITIALIZED;
    case FE_PARAM_BANDWIDTH:
        m_bandwidth = value;
        return record ? DvbtSetBandwidth(value) : RES_NOT_INITIALIZED;
    case FE_PARAM_MODULATION:
        if (!record) return RES_NOT_INITIALIZED;
        // Stored as the register field plus 2, with 0 kept for automatic: value 1 becomes 3 (field
        // 1) and value 3 becomes 4 (field 2). Any other value, 20 included, selects automatic.
        record->Constellation = value == 1 ? 3 : value == 3 ? 4 : 0;
        return DvbtProgramTps();
    case FE_PARAM_SPECTRAL_INVERSION:
        return record ? DvbtSetInversion(value) : RES_NOT_INITIALIZED;
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE: {
        if (!record) return RES_NOT_INITIALIZED;
        ULONG code = 0;
        RESULT result = RateCodeOf(value, &code);
        if (result != RES_OK) return result;
        (id == FE_PARAM_INNER_FEC_RATE ? record->CodeRateB : record->CodeRateA) = code;
        return DvbtProgramTps();
    }
    case FE_PARAM_GUARD_INTERVAL:
    case FE_PARAM_TRANSMISSION_MODE:
        return record ? DvbtSetAutomatic(id, value) : RES_NOT_INITIALIZED;
    case TRVX_PARAM_HIERARCHY:
        if (!record) return RES_NOT_INITIALIZED;
        // Shifted up by one so that 0 can mean automatic; DvbtProgramTps takes the one off again.
        record->Hierarchy = value <= 3 ? value + 1 : 0;
        return DvbtProgramTps();
    case TRVX_PARAM_OUTPUT_PORT:
        return SelectTsOutput(value);
    case FE_PARAM_TS_OUTPUT:
        return SetTsOutput(value != 0);
    default:
        return RES_NOT_SUPPORTED;
    }
}

// Works in two stages. Values the driver holds itself are answered at once, and unknown ids are
// refused before any bus access; only the detected parameters go on to read the decoder word.
RESULT CTrvx::DvbtGetParameter(ULONG id, ULONG* out) {
    switch (id) {
    case FE_PARAM_FREQUENCY:
        *out = m_frequency;
        return RES_OK;
    case FE_PARAM_IF:
        *out = m_if;
        return RES_OK;
    case FE_PARAM_BANDWIDTH:
        *out = m_bandwidth;
        return RES_OK;
    case FE_PARAM_SPECTRAL_INVERSION:
        *out = (m_dvbt.Flags & RECORD_INVERTED) ? 3 : 2;
        // Returns 2 for normal and 3 for inverted, values that DvbtSetInversion maps back to the
        // same state.
        return RES_OK;
    case TRVX_PARAM_OUTPUT_PORT:
        *out = m_dvbtPort;
        return RES_OK;
    case FE_PARAM_MODULATION:
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE:
    case FE_PARAM_GUARD_INTERVAL:
    case FE_PARAM_TRANSMISSION_MODE:
    case TRVX_PARAM_HIERARCHY:
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    // The detected parameters, as BDA values (the inverse of SetParameter).
    ULONG detected = 0;
    RESULT result = ReadFirmwareWord(TRVX_WORD_TPS_DETECTED, &detected);
    if (result != RES_OK) return result;
    switch (id) {
    case FE_PARAM_MODULATION: {
        constexpr ULONG BDA[] = {20, 1, 3};
        const ULONG field = Field(detected, TPS_CONSTELLATION_SHIFT, TPS_CONSTELLATION_MASK);
        // The two-bit field can also read 3, which has no entry in the table.
        if (field >= 3) return RES_INVALID_ARG;
        *out = BDA[field];
        return RES_OK;
    }
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE: {
        const ULONG field = Field(detected, id == FE_PARAM_INNER_FEC_RATE ? TPS_RATE_B_SHIFT : TPS_RATE_A_SHIFT,
                                  TPS_RATE_MASK);
        // Three bits can hold 0 to 7 but only 0 to 4 have a row; the rest are refused instead of
        // reading past the table.
        if (field >= sizeof RATE_CODES / sizeof RATE_CODES[0]) return RES_INVALID_ARG;
        *out = RATE_CODES[field].Bda;
        return RES_OK;
    }
    case FE_PARAM_GUARD_INTERVAL:
        *out = Field(detected, TPS_GUARD_SHIFT, TPS_GUARD_MASK) + 1;
        return RES_OK;
    case FE_PARAM_TRANSMISSION_MODE: {
        // 2K, 8K, 4K as BDA 1, 2, 3.
        constexpr ULONG BDA[] = {1, 2, 3};
        const ULONG field = Field(detected, TPS_MODE_SHIFT, TPS_MODE_MASK);
        if (field >= 3) return RES_INVALID_ARG;
        *out = BDA[field];
        return RES_OK;
    }
    default:  // hierarchy
        *out = Field(detected, TPS_HIERARCHY_SHIFT, TPS_HIERARCHY_MASK);
        return RES_OK;
    }
}

// Fixed TPS values are all or nothing: if constellation, hierarchy or either rate is still 0, the
// decoder is left to detect them all. A caller fixing the four one at a time therefore sees
// automatic mode until the last one arrives.
RESULT CTrvx::DvbtProgramTps() {
    const TrvxDvbtRecord& r = m_dvbt;
    ULONG control = 0;
    RESULT result = ReadFirmwareWord(TRVX_WORD_CONTROL, &control);
    if (result != RES_OK) return result;
    if (!r.Constellation || !r.Hierarchy || !r.CodeRateA || !r.CodeRateB)
        return WriteFirmwareWord(TRVX_WORD_CONTROL, control | CTRL_AUTO_TPS);
    result = WriteFirmwareWord(TRVX_WORD_CONTROL, control & ~CTRL_AUTO_TPS);
    ULONG tps = 0;
    if (result == RES_OK) result = ReadFirmwareWord(TRVX_WORD_TPS_SET, &tps);
    if (result != RES_OK) return result;
    ULONG rateA = 0, rateB = 0;
    if (r.Constellation < 2 || r.Constellation > 4 || r.Hierarchy < 1 || r.Hierarchy > 4 ||
        !RateFieldOf(r.CodeRateA, &rateA) || !RateFieldOf(r.CodeRateB, &rateB))
        return RES_INVALID_ARG;
    // Example: constellation 4, hierarchy 1, rate A code 2 and rate B code 5 give fields 2, 0, 1
    // and 3, which is 0x4000 + 0 + 0x100 + 0x30000 = 0x34100. Mode, guard and offset bits keep
    // their values.
    tps = SetField(tps, TPS_CONSTELLATION_SHIFT, TPS_CONSTELLATION_MASK, r.Constellation - 2);
    tps = SetField(tps, TPS_HIERARCHY_SHIFT, TPS_HIERARCHY_MASK, r.Hierarchy - 1);
    tps = SetField(tps, TPS_RATE_A_SHIFT, TPS_RATE_MASK, rateA);
    tps = SetField(tps, TPS_RATE_B_SHIFT, TPS_RATE_MASK, rateB);
    return WriteFirmwareWord(TRVX_WORD_TPS_SET, tps);
}

// Guard interval (1..4 fixed) or transmission mode (1 2K, 2 8K, 3 4K); any
// other value leaves it to the decoder.
RESULT CTrvx::DvbtSetAutomatic(ULONG id, ULONG value) {
    const bool guard = id == FE_PARAM_GUARD_INTERVAL;
    const ULONG autoBits = guard ? CTRL_AUTO_GUARD : CTRL_AUTO_MODE;
    ULONG field = 0;
    bool fixed = false;
    if (guard && value >= 1 && value <= 4) {
        field = value - 1;
        fixed = true;
    } else if (!guard && value >= 1 && value <= 3) {
        // The register numbers 8K before 4K, and so do the values accepted here, so 3 selects
        // MODE_4K.
        constexpr ULONG MODES[] = {MODE_2K, MODE_8K, MODE_4K};
        field = MODES[value - 1];
        fixed = true;
    }
    ULONG control = 0;
    RESULT result = ReadFirmwareWord(TRVX_WORD_CONTROL, &control);
    if (result != RES_OK) return result;
    // The TPS word keeps its old field in this case; only the automatic bits change.
    if (!fixed) return WriteFirmwareWord(TRVX_WORD_CONTROL, control | autoBits);
    result = WriteFirmwareWord(TRVX_WORD_CONTROL, control & ~autoBits);
    ULONG tps = 0;
    if (result == RES_OK) result = ReadFirmwareWord(TRVX_WORD_TPS_SET, &tps);
    if (result != RES_OK) return result;
    tps = guard ? SetField(tps, TPS_GUARD_SHIFT, TPS_GUARD_MASK, field)
                : SetField(tps, TPS_MODE_SHIFT, TPS_MODE_MASK, field);
    return WriteFirmwareWord(TRVX_WORD_TPS_SET, tps);
}

// The offset word into 0x308064 and decoder word 0xB070 (negated while the
// spectrum is inverted).
RESULT CTrvx::DvbtWriteOffsetWord(ULONG word) {
    // Callers pass the word for a normal spectrum and the sign is applied here alone. The mask
    // then makes it 16-bit two's complement: 0x2000 becomes 0xE000 when inverted.
    if (m_dvbt.Flags & RECORD_INVERTED) word = 0 - word;
    word &= OFFSET_WORD_MASK;
    ULONG reg = 0, decoder = 0;
    // Both words are read before either is written, so a failed read leaves the register and the
    // decoder word as they were.
    RESULT result = ReadWord(TRVX_REG_DVBT_OFFSET, &reg);
    if (result == RES_OK) result = ReadFirmwareWord(TRVX_WORD_OFFSET, &decoder);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBT_OFFSET, (reg & ~OFFSET_WORD_MASK) | word);
    if (result == RES_OK)
        result = WriteFirmwareWord(TRVX_WORD_OFFSET, (decoder & ~OFFSET_WORD_MASK) | word);
    return result;
}

// Programs the IF in two parts: an offset word relative to the decoder clock, then the gain, mixer
// and control bits, which differ between a real IF and zero IF. DvbtReset must have succeeded, as
// it supplies the clock.
RESULT CTrvx::DvbtSetIf(ULONG frequency) {
    RESULT result = ModifyWord(TRVX_REG_DVBT_IF_CLEAR, 0x1FFFFF, 0);
    if (result != RES_OK) return result;
    const ULONG clock = m_dvbt.DecoderClock;
    if (clock == 0) return RES_TRVX_BAD_ARGUMENT;
    ULONG distance = frequency;
    bool negative = false;
    // An IF above half the clock is folded to its distance from the clock, and lies on the
    // negative side while it is below the clock. At 48 MHz, an IF of 36 MHz becomes 12 MHz
    // negative.
    if (frequency > clock / 2) {
        negative = frequency < clock;
        distance = negative ? clock - frequency : frequency - clock;
    }
    // Computed at twice the final scale so that halving can round. For 12 MHz at 48 MHz, q is
    // 16384 and the word 8192, negated to 0xE000 in 16 bits. The product needs 64 bits.
    const ULONG64 q = (ULONG64)distance * 65536 / clock;
    ULONG word = (ULONG)HalfRounded(q);
    if (negative) word = 0 - word;
    result = DvbtWriteOffsetWord(word);
    if (result != RES_OK) return result;

    // The three registers are all read before the first write, so a read error here cannot leave
    // them half changed.
    ULONG gain = 0, mixer = 0, control = 0;
    result = ReadWord(TRVX_REG_DVBT_IF_GAIN, &gain);
    if (result == RES_OK) result = ReadWord(TRVX_REG_DVBT_IF_MIXER, &mixer);
    if (result == RES_OK) result = ReadWord(TRVX_REG_DVBT_IF_CONTROL, &control);
    if (result != RES_OK) return result;
    constexpr ULONG GAIN_MASK = 0x1FF;
    constexpr ULONG MIXER_12 = 1u << 12, MIXER_13 = 1u << 13;
    constexpr ULONG CONTROL_13 = 1u << 13, CONTROL_14 = 1u << 14, CONTROL_15 = 1u << 15,
                    CONTROL_19 = 1u << 19;
    if (frequency != 0) {
        gain &= ~GAIN_MASK;
        mixer &= ~(MIXER_12 | MIXER_13);
        control |= CONTROL_13 | CONTROL_14 | CONTROL_15 | CONTROL_19;
    } else {
        // Zero IF.
        gain |= GAIN_MASK;
        // Zero IF swaps the two mixer bits: 13 set and 12 clear, where a real IF clears both.
        mixer = (mixer & ~MIXER_12) | MIXER_13;
        control = (control | CONTROL_13 | CONTROL_19) & ~(CONTROL_14 | CONTROL_15);
    }
    result = WriteWord(TRVX_REG_DVBT_IF_GAIN, gain);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBT_IF_MIXER, mixer);
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBT_IF_CONTROL, control);
    return result;
}

// Recovers the normal-spectrum word by undoing the sign under the old flag, then changes the flag
// and writes the word back under the new one. Setting the same state twice therefore changes
// nothing, and the IF need not be set again.
RESULT CTrvx::DvbtSetInversion(ULONG value) {
    ULONG decoder = 0;
    RESULT result = ReadFirmwareWord(TRVX_WORD_OFFSET, &decoder);
    if (result != RES_OK) return result;
    ULONG word = decoder & OFFSET_WORD_MASK;
    if (m_dvbt.Flags & RECORD_INVERTED) word = 0 - word;
    if (value == 1 || value == 2)
        m_dvbt.Flags &= ~RECORD_INVERTED;
    else
        m_dvbt.Flags |= RECORD_INVERTED;
    return DvbtWriteOffsetWord(word);
}

RESULT CTrvx::DvbtSetBandwidth(ULONG value) {
    ULONG hz = value;
    // 0 and all ones ask for the default: 7 MHz up to and including 300 MHz, 8 MHz above. Values 5
    // to 8 are taken as MHz and anything else as Hz.
    if (value == 0 || value == 0xFFFFFFFF)
        hz = (m_frequency <= BANDWIDTH_DEFAULT_SPLIT_HZ ? 7 : 8) * MHZ;
    else if (value >= 5 && value <= 8)
        hz = value * MHZ;
    if (hz < BANDWIDTH_MIN_HZ || hz > BANDWIDTH_MAX_HZ) return RES_INVALID_ARG;
    const ULONG64 clock7 = (ULONG64)7 * m_dvbt.DecoderClock;
    if (clock7 == 0) return RES_TRVX_BAD_ARGUMENT;
    // For 8 MHz at the 48 MHz clock, q is 102261126 and the written word 51130563, which fits the
    // 26 bits. The second value below is the inverse ratio: 336000000 * 64 / 8000000 = 2688,
    // halved to 1344.
    const ULONG64 q = ((ULONG64)hz << 32) / clock7;
    RESULT result = WriteWord(TRVX_REG_DVBT_BANDWIDTH_WORD, (ULONG)HalfRounded(q) & 0x3FFFFFF);
    const ULONG64 q2 = clock7 * 64 / hz;
    if (result == RES_OK) result = WriteWord(TRVX_REG_DVBT_BANDWIDTH_RATIO, (ULONG)HalfRounded(q2) & 0xFFF);
    if (result == RES_OK)
        result = ModifyFirmwareWord(TRVX_WORD_CONTROL, CTRL_BANDWIDTH_MASK,
                                    hz <= BANDWIDTH_NARROW_MAX_HZ ? CTRL_BANDWIDTH_NARROW : 0);
    return result;
}

// Recovers the bandwidth in Hz from the register, the inverse of the first word in
// DvbtSetBandwidth. A register of 0 yields 0 Hz.
RESULT CTrvx::DvbtReadBandwidth(ULONG* hz) {
    if (!Dvbt()) return RES_NOT_INITIALIZED;
    const ULONG64 clock7 = (ULONG64)7 * m_dvbt.DecoderClock;
    if (clock7 == 0) return RES_TRVX_BAD_ARGUMENT;
    ULONG word = 0;
    RESULT result = ReadWord(TRVX_REG_DVBT_BANDWIDTH_WORD, &word);
    if (result != RES_OK) return result;
    // The reciprocal of the clock is scaled to 2^55 to stay within 64 bits. For the word 51130563,
    // q1 is 107228562 and q2 is 16000000, which halves to exactly 8000000.
    const ULONG64 q1 = ((ULONG64)1 << 55) / clock7;
    const ULONG64 q2 = ((ULONG64)word << 25) / q1;
    *hz = (ULONG)HalfRounded(q2);
    return RES_OK;
}

RESULT CTrvx::DvbtSetOffsetSwitch(ULONG value) {
    ULONG hz = 0;
    RESULT result = DvbtReadBandwidth(&hz);
    // With a bandwidth word of 0 the decoder is left untouched and the call still returns RES_OK;
    // m_offsetSwitch has already been stored by DvbtSetParameter.
    if (result != RES_OK || hz == 0) return result;
    ULONG control = 0, tps = 0;
    result = ReadFirmwareWord(TRVX_WORD_CONTROL, &control);
    if (result == RES_OK) result = ReadFirmwareWord(TRVX_WORD_TPS_SET, &tps);
    if (result != RES_OK) return result;
    if (value == 0) {
        control &= ~CTRL_OFFSET_ON;
        tps = SetField(tps, TPS_OFFSET_SHIFT, TPS_OFFSET_MASK, 0);
    } else {
        control |= CTRL_OFFSET_ON;
        // SetField keeps only the low three bits of the setting.
        tps = SetField(tps, TPS_OFFSET_SHIFT, TPS_OFFSET_MASK, m_offsetSetting);
    }
    result = WriteFirmwareWord(TRVX_WORD_CONTROL, control);
    if (result == RES_OK) result = WriteFirmwareWord(TRVX_WORD_TPS_SET, tps);
    return result;
}

// ---- acquisition and measurements -----------------------------------------

RESULT CTrvx::DvbtStartAcquisition() {
    if (!Dvbt()) return RES_NOT_INITIALIZED;
    ULONG pulse = 0;
    RESULT result = RES_OK;
    // A failed read only skips the pulse, while a failed write ends the start. The bits go high,
    // then low, and the other bits keep the values read.
    if (ReadWord(TRVX_REG_ACQUISITION_PULSE, &pulse) == RES_OK) {
        result = WriteWord(TRVX_REG_ACQUISITION_PULSE, pulse | ACQUISITION_PULSE_BITS);
        if (result == RES_OK) result = WriteWord(TRVX_REG_ACQUISITION_PULSE, pulse & ~ACQUISITION_PULSE_BITS);
        if (result != RES_OK) return result;
    }
    // Releasing the hold starts the decoder's processor on its firmware.
    if (m_holdBit) result = WriteControl(0);
    if (result != RES_OK) return result;
    Sleep(ACQUISITION_SLEEP_MS);
    ULONG state = LOCK_SEARCHING;
    // Polls up to ten times, 100 ms apart, and stops early on a lock or once the search has ended.
    // With the sleep before it and the quality loop below, the call can block for about 4.1
    // seconds plus bus time.
    for (int poll = 0; poll < LOCK_POLLS; ++poll) {
        RESULT lockResult = DvbtLockState(&state);
        if (lockResult != RES_OK) return lockResult;
        if (state != LOCK_SEARCHING) break;
        Sleep(ACQUISITION_SLEEP_MS);
    }
    // Not locking is not an error: the caller gets RES_OK and has to ask DvbtLockState for the
    // outcome.
    if (state != LOCK_LOCKED) return result;
    for (int poll = 0; poll < QUALITY_POLLS; ++poll) {
        ULONG quality = 0;
        // The result can be ignored because quality is reset to 0 on each pass and written only on
        // success; a measurement that is not ready simply counts as 0 and the polling goes on.
        DvbtQuality(&quality);
        if (quality > m_qualityLockLevel) break;
        Sleep(ACQUISITION_SLEEP_MS);
    }
    return result;
}

// The lock bit decides first. Without it, progress below 8 means the search is still running, and
// 8 or more means it ended with no lock.
RESULT CTrvx::DvbtLockState(ULONG* state) {
    ULONG lock = 0;
    RESULT result = ReadFirmwareWord(TRVX_WORD_LOCK, &lock);
    if (result != RES_OK) return result;
    if (lock & LOCK_BIT) {
        *state = LOCK_LOCKED;
        return RES_OK;
    }
    ULONG progress = 0;
    result = ReadFirmwareWord(TRVX_WORD_PROGRESS, &progress);
    if (result != RES_OK) return result;
    *state = progress < PROGRESS_SEARCHING_BELOW ? LOCK_SEARCHING : LOCK_NONE;
    return RES_OK;
}

void CTrvx::DvbtStrength(ULONG* strength) {
    ULONG reading = 0;
    // On a failed read the caller's value stays as it was, so it should be initialised beforehand.
    if (ReadWord(TRVX_REG_DVBT_GAIN, &reading) != RES_OK) return;
    const UCHAR gain = (UCHAR)reading;
    ULONG s = STRENGTH_NO_GAIN;
    if (gain != 0) {
        UCHAR level = 0;
        Log10PairTable_Lookup(gain, &level);
        // A larger gain reading means a weaker signal. Level 200 gives 46 / 10 = 4 and strength
        // 16; level 0 gives 24 and strength 96. A reading of 0 has no logarithm and takes the
        // fixed 25, strength 100.
        s = ((STRENGTH_GAIN_REFERENCE - level) & 0xFF) / 10;
    }
    *strength = STRENGTH_STEP * s;
}

RESULT CTrvx::DvbtQuality(ULONG* quality) {
    ULONG ready = 0;
    RESULT result = ReadWord(TRVX_REG_DVBT_ERROR_READY, &ready);
    if (result != RES_OK) return result;
    // Returns at once without waiting, and leaves the output unwritten; both ready bits must be
    // set. DvbtStartAcquisition does the repeating.
    if ((ready & ERROR_READY_BITS) != ERROR_READY_BITS) return RES_TIMEOUT;
    ULONG period = 0, count = 0;
    result = ReadWord(TRVX_REG_DVBT_ERROR_PERIOD, &period);
    if (result == RES_OK) result = ReadWord(TRVX_REG_DVBT_ERROR_COUNT, &count);
    if (result != RES_OK) return result;
    const ULONG k = Field(period, ERROR_PERIOD_SHIFT, ERROR_PERIOD_MASK);
    const ULONG n = count & ERROR_COUNT_MASK;
    // Errors per 10^8 bits, in 64 bits because the product overflows 32. With exponent 9 and a
    // count of 1000, 10^11 / 835584 gives 119676, and the table is searched with 11967, in units
    // of 10^-7.
    const ULONG64 errors = n == ERROR_COUNT_MASK
                               ? ERROR_SCALE
                               : (ULONG64)n * ERROR_SCALE / ((ULONG64)ERROR_BITS_PER_PERIOD << k);
    *quality = VberQuality_Lookup(VberQualityTable, VBER_QUALITY_ROWS, (ULONG)(errors / 10));
    return RES_OK;
}

RESULT CTrvx::DvbtOffsetClass(ULONG* out) {
    ULONG hz = 0;
    // Serves as a guard: it fails when there is no DVB-T record or no decoder clock, before the
    // decoder words are read.
    RESULT result = DvbtReadBandwidth(&hz);
    if (result != RES_OK) return result;
    ULONG control = 0;
    result = ReadFirmwareWord(TRVX_WORD_CONTROL, &control);
    if (result != RES_OK) return result;
    ULONG value = 0;
    // While the offset switch is off the class is reported as 0, whatever the detected word holds.
    if (control & CTRL_OFFSET_ON) {
        ULONG detected = 0;
        result = ReadFirmwareWord(TRVX_WORD_TPS_DETECTED, &detected);
        if (result != RES_OK) return result;
        value = Field(detected, TPS_OFFSET_SHIFT, TPS_OFFSET_MASK);
    }
    *out = value;
    return RES_OK;
}

// Switching off takes the core down before the outputs are rewritten. Switching on first replays
// the clock block, which writes the whole power register, and stops at the first step that fails.
RESULT CTrvx::DvbtSetPowerState(bool on) {
    constexpr ULONG CORE_DOWN = 1;
    if (!on) {
        RESULT result = ModifyWord(TRVX_REG_DVBT_POWER, 0, CORE_DOWN);
        return result == RES_OK ? RewriteOutputs(true) : result;
    }
    RESULT result = DvbtClockBlock();
    if (result == RES_OK) result = RewriteOutputs(false);
    if (result == RES_OK) result = ModifyWord(TRVX_REG_DVBT_POWER, CORE_DOWN, 0);
    return result;
}
