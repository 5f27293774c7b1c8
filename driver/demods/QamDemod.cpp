/*
 * Programs a QAM cable demodulator over the serial bus and reads back its lock, quality and
 * strength. Reset replays a register script and then records the sample clock, which SetSymbolRate
 * needs, so a reset or power change has to succeed before a symbol rate can be set. SetParameter
 * stores tuning values and passes most of them to the chip, and StartAcquisition restarts the
 * search with them. The free functions turn modulation, IF and symbol rate into register values
 * without touching the bus.
 */
#include "driver/demods/QamDemod.h"

#include "driver/demods/QualityTables.h"
#include "driver/frame/Stubs.h"
#include "driver/tuning/TuningTypes.h"

// A pause entry: FF/64/00, 100 ms.
#define QAM_PAUSE_100MS {QAM_SCRIPT_PAUSE, 100, 0x00}

// Entries are register, mask, value: {0xE6, 0x0C, 0x04} changes bits 2-3 alone. Order matters,
// since 0x2A and 0x00 are written several times with different values and pauses between. Keep
// QAM_SCRIPT_ENTRIES equal to the entries listed, as C++ fills a shortfall with zero entries that
// Reset would also send.
const QamScriptEntry QAM_RESET_SCRIPT[QAM_SCRIPT_ENTRIES] = {
    {0x2A, 0xFF, 0x02}, QAM_PAUSE_100MS,    {0x2A, 0xFF, 0x03}, QAM_PAUSE_100MS,
    {0x28, 0xFF, 0x0A}, {0x29, 0xFF, 0x80}, {0x00, 0xFF, 0x03}, {0x2A, 0xFF, 0x08},
    QAM_PAUSE_100MS,    {0x1F, 0xFF, 0x00}, QAM_PAUSE_100MS,    {0xE6, 0x0C, 0x04},
    {0x10, 0xC0, 0x80}, {0x0E, 0xFF, 0x82}, {0x03, 0x08, 0x08}, {0x2E, 0xBF, 0x30},
    {0x01, 0xFF, 0x30}, {0x1E, 0xFF, 0xE3}, {0x1B, 0xFF, 0xE8}, {0x3B, 0xFF, 0xFF},
    {0x3C, 0xFF, 0x00}, {0x34, 0xFF, 0x00}, {0x35, 0xFF, 0xFF}, {0x36, 0xFF, 0x00},
    {0x06, 0xFF, 0x77}, {0x1C, 0x30, 0x30}, {0x37, 0xFF, 0xF6}, {0x38, 0xFF, 0xFF},
    {0x02, 0xFF, 0x9E}, {0x2D, 0xFF, 0xF6}, {0x04, 0x10, 0x10}, {0x12, 0xFF, 0xA1},
    {0x2B, 0x01, 0xA0}, {0x20, 0xFF, 0x04}, {0x2C, 0xFF, 0x43}, {0xC4, 0xFF, 0x00},
    {0xC3, 0x30, 0x00}, {0xB5, 0xFF, 0x19}, {0x00, 0x03, 0x01}, {0x00, 0x03, 0x03},
    QAM_PAUSE_100MS,
};

// Rows 1 to 5: 16, 32, 64, 128 and 256QAM.
const QamModulationRow QAM_MODULATION_TABLE[QAM_MODULATION_ROWS] = {
    {1, 0x00, {0x87, 0xA2, 0x91, 0x8C, 0x57}},
    {2, 0x04, {0x64, 0x74, 0x96, 0x8C, 0x57}},
    {3, 0x08, {0x46, 0x43, 0x6A, 0x6A, 0x44}},
    {7, 0x0C, {0x36, 0x34, 0x7E, 0x78, 0x4C}},
    {11, 0x10, {0x26, 0x23, 0x6C, 0x5C, 0x3C}},
};

namespace {

// A zero-based index, not a modulation value: row 2 is the one whose Modulation is 3.
constexpr ULONG kDefaultRow = 2;   // 64QAM
// Same order as Values in the modulation table: for 64QAM 0x46 goes to QAM_REG_MOD_05. The
// elements must stay one byte wide, because SetModulation uses sizeof as the count.
constexpr UCHAR kRowRegisters[5] = {QAM_REG_MOD_05, QAM_REG_MOD_08, QAM_REG_MOD_09, QAM_REG_MOD_B4,
                                    QAM_REG_MOD_B6};

struct IfWordRow {
    ULONG IfHz;
    USHORT Word;
};
constexpr IfWordRow kIfWords[] = {
    {3300000, 0xEE68}, {3500000, 0xEF47}, {4000000, 0xF176}, {4300000, 0xF2C5}, {4500000, 0xF3A4},
};
constexpr USHORT kOtherIfWord = 0xF5D3;

// The filter bound divisors in the order compared, and F for each.
struct FilterBound {
    // Applied to 100 times the clock and compared with 10 times the rate, so 123 stands for clock
    // / 12.3.
    ULONG Divisor;
    UCHAR Filter;
};
// Divisors rise, so the bounds fall and the first one the rate exceeds decides. Sorting them
// differently would change the filter chosen.
constexpr FilterBound kFilterBounds[] = {{123, 0}, {160, 1}, {246, 0}, {320, 1},
                                         {492, 0}, {640, 1}, {984, 0}, {1280, 1}};

// Decimation D by the rate: the first divisor of the clock the rate is above.
constexpr ULONG kDecimationDivisors[] = {16, 32, 64, 128};

constexpr LONG kResetLowMs = 10;
constexpr LONG kResetSettleMs = 50;
// Below this quality GetStatus reports no lock even if the chip's lock bits are set.
constexpr ULONG kQualityLockFloor = 5;
constexpr ULONG kStrengthFull = 100;

// Inversion code of register 0x04 bits 5-6 by BDA SpectralInversion.
UCHAR InversionCode(ULONG inversion) {
    // Values outside 1 to 3, including 0, are handled as automatic.
    switch (inversion) {
    case 1: return 2;   // automatic
    case 2: return 0;   // normal
    case 3: return 1;   // inverted
    default: return 2;
    }
}

} // namespace

// Returns a reference into the static table, so it stays valid; an unknown modulation gets the
// 64QAM row.
const QamModulationRow& QamDemod_ModulationRow(ULONG modulation) {
    for (const QamModulationRow& row : QAM_MODULATION_TABLE)
        if (row.Modulation == modulation) return row;
    return QAM_MODULATION_TABLE[kDefaultRow];
}

// Only an exact match in Hz counts: 4000000 gives 0xF176, but 4000001 gives kOtherIfWord.
USHORT QamDemod_IfWord(ULONG ifHz) {
    for (const IfWordRow& row : kIfWords)
        if (row.IfHz == ifHz) return row.Word;
    return kOtherIfWord;
}

// Example with a clock of 64000000 and a rate of 5000000: the rate is above clock / 16, so D is 0.
// It is below clock / 12.3 but above clock / 16, so F is 1. The ratio 204.8 rounds to 205 and the
// word is 5/64 of 2^24, or 0x140000. On false the set-up is left untouched.
bool QamDemod_RateSetup(ULONGLONG rate, ULONG sampleHz, QamRateSetup* setup) {
    // A rate of 0 divides by zero; one above the clock overflows the word.
    if (!setup || rate == 0 || rate > sampleHz) return false;
    const ULONGLONG clock = sampleHz;
    UCHAR d = 0;
    for (ULONG i = 0; i < sizeof(kDecimationDivisors) / sizeof(kDecimationDivisors[0]); ++i) {
        // With the same clock a rate of 3000000 is not above 4000000 but is above 2000000, so D is
        // 1.
        if (rate > clock / kDecimationDivisors[i]) {
            d = (UCHAR)i;
            break;
        }
    }
    const ULONGLONG t = 100 * clock;
    UCHAR f = 0;
    for (const FilterBound& bound : kFilterBounds) {
        if (10 * rate > t / bound.Divisor) {
            f = bound.Filter;
            break;
        }
    }
    // The factor 10, the added 5 and the division by 10 round to the nearest integer. The ratio
    // has one byte: a rate of 4000001 at 64000000 gives 255.99, which rounds to 256 and is capped
    // at 255.
    ULONGLONG ratio = ((((clock * 16) >> d) * 10) / rate + 5) / 10;
    if (ratio > 255) ratio = 255;
    // D also scales the word, so 3000000 with D = 1 gives 2^25 * 3/64 = 0x180000. The product
    // needs 64-bit arithmetic.
    const ULONGLONG word = (((1ull << (24 + d)) * rate * 10) / clock + 5) / 10;
    setup->Decimation = d;
    setup->Filter = f;
    setup->Ratio = (UCHAR)ratio;
    setup->Word = (ULONG)word;
    return true;
}

CQamDemod::CQamDemod(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
                     CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry)
    : CDigitalDemodBase(config, board, bus, gpio, osServices, registry), m_sampleClock(0), m_symbolRate(0),
      m_bandwidth(0), m_if(0), m_frequency(0), m_modulation(0), m_inversion(0) {
    // This chip keeps its board block and address whatever services it got.
    if (board) m_board = *board;
    if (config) m_address = config->DigitalDemodAddress;
    // Fills the stored values that GetParameter reports; nothing is sent to the chip here.
    m_bandwidth = m_board.Bandwidth;
    m_if = m_board.IfSetting;
}

// Stops at the first failed write, leaving the chip partly programmed. Stored modulation, symbol
// rate and IF are not sent again.
RESULT CQamDemod::Reset() {
    if (!m_bus) return RES_NOT_INITIALIZED;
    const I2cChipAddress chip = Chip();
    RESULT result = RES_OK;
    for (const QamScriptEntry& entry : QAM_RESET_SCRIPT) {
        if (entry.Register == QAM_SCRIPT_PAUSE) {
            // In a pause entry the mask field holds the milliseconds.
            SleepMs(entry.Mask);
            continue;
        }
        result = I2cModifyRegister(chip, entry.Register, entry.Value, entry.Mask);
        if (result != RES_OK) return result;
    }
    // Set only after the whole script went through, so a failed first reset keeps SetSymbolRate
    // refusing.
    m_sampleClock = QAM_SAMPLE_CLOCK_HZ;
    return result;
}

// Clears the start bit and sets it again, so the chip sees a fresh 0 to 1 step even if it was
// already set. Both writes build on one read, which keeps the modulation bits in the same
// register.
RESULT CQamDemod::StartAcquisition() {
    const I2cChipAddress chip = Chip();
    UCHAR control = 0;
    RESULT result = I2cReadRegister(chip, QAM_REG_CONTROL, &control);
    if (result != RES_OK) return result;
    result = I2cWriteRegister(chip, QAM_REG_CONTROL, (UCHAR)(control & ~QAM_START));
    if (result != RES_OK) return result;
    return I2cWriteRegister(chip, QAM_REG_CONTROL, (UCHAR)(control | QAM_START));
}

// Performs all its reads before looking at the kind, so a failed level read also fails a lock
// query. The output is written only on success.
RESULT CQamDemod::GetStatus(ULONG standard, ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    if (standard != TUNER_STANDARD_DVBC) return RES_INVALID_ARG;
    const I2cChipAddress chip = Chip();
    UCHAR lock = 0;
    RESULT result = I2cReadRegister(chip, QAM_REG_LOCK, &lock);
    if (result != RES_OK) return result;
    // Every lock bit must be set; a partial lock counts as none.
    bool locked = (lock & QAM_LOCK_BITS) == QAM_LOCK_BITS;

    // A failed count read counts as no errors.
    UCHAR count[3] = {};
    ULONG errors = 0;
    // The count is used only if all three bytes were read. Low byte first, 0x10, 0x02, 0x01 make
    // 0x010210, or 66064.
    if (I2cReadRegister(chip, QAM_REG_ERROR_COUNT, &count[0]) == RES_OK &&
        I2cReadRegister(chip, QAM_REG_ERROR_COUNT + 1, &count[1]) == RES_OK &&
        I2cReadRegister(chip, QAM_REG_ERROR_COUNT + 2, &count[2]) == RES_OK)
        errors = (ULONG)count[2] << 16 | (ULONG)count[1] << 8 | count[0];
    const ULONG quality = VberQuality_Lookup(VberQualityTable, VBER_QUALITY_ROWS, errors);

    // The level comes from 0x18; the chip wants 0x2F and 0x17 read first.
    UCHAR unused = 0;
    UCHAR level = 0;
    if ((result = I2cReadRegister(chip, QAM_REG_LEVEL_2F, &unused)) != RES_OK) return result;
    if ((result = I2cReadRegister(chip, QAM_REG_LEVEL_17, &unused)) != RES_OK) return result;
    if ((result = I2cReadRegister(chip, QAM_REG_LEVEL, &level)) != RES_OK) return result;
    // The register runs opposite to strength: 30 gives 70, and 100 or more gives 0. The clamp
    // keeps the unsigned subtraction from wrapping.
    const ULONG strength = kStrengthFull - (level < kStrengthFull ? level : kStrengthFull);

    if (locked && quality < kQualityLockFloor) locked = false;
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED: *out = locked ? 1 : 0; return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH: *out = strength; return RES_OK;
    case FE_STATUS_QUALITY: *out = quality; return RES_OK;
    default: return RES_WRONG_STATE;
    }
}

// Accepts MHz, kHz or Hz and returns MHz; anything else falls back to the board's bandwidth.
ULONG CQamDemod::ChooseBandwidth(ULONG value) const {
    switch (value) {
    case 6: case 6000: case 6000000: return 6;
    case 7: case 7000: case 7000000: return 7;
    case 8: case 8000: case 8000000: return 8;
    default: return m_board.Bandwidth;
    }
}

// Sorts out the ids before checking the size, so an unknown id is refused whatever its size, while
// a known one with too short a value is ignored with RES_OK.
RESULT CQamDemod::SetParameter(ULONG id, const VOID* value, ULONG size) {
    if (!value) return RES_NULL_ARG;
    switch (id) {
    case FE_PARAM_AUTO_OFFSET:
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE: return RES_OK;
    case FE_PARAM_FREQUENCY:
    case FE_PARAM_IF:
    case FE_PARAM_BANDWIDTH:
    case FE_PARAM_MODULATION:
    case FE_PARAM_SPECTRAL_INVERSION:
    case FE_PARAM_SYMBOL_RATE:
    case FE_PARAM_TS_OUTPUT: break;
    default: return RES_NOT_SUPPORTED;
    }
    if (size < sizeof(ULONG)) return RES_OK;
    ULONG v = 0;
    // Copied bytewise because the caller's buffer need not be aligned for a ULONG.
    RtlCopyMemory(&v, value, sizeof(v));
    switch (id) {
    case FE_PARAM_FREQUENCY: m_frequency = v; return RES_OK;
    case FE_PARAM_IF: return SetIf(v);
    case FE_PARAM_BANDWIDTH: m_bandwidth = ChooseBandwidth(v); return RES_OK;
    // Stored before the write, so GetParameter reports the requested value even if the chip
    // refused it.
    case FE_PARAM_MODULATION: m_modulation = v; return SetModulation(v);
    case FE_PARAM_SPECTRAL_INVERSION:
        m_inversion = v;
        return I2cModifyRegister(Chip(), QAM_REG_INVERSION, (UCHAR)(InversionCode(v) << 5), QAM_INVERSION_MASK);
    // The value comes in thousands of symbols per second: 6900 becomes 6900000. The cast comes
    // first, or values above 4294967 would wrap in 32 bits.
    case FE_PARAM_SYMBOL_RATE: m_symbolRate = v; return SetSymbolRate((ULONGLONG)v * 1000);
    default: return SetTsOutput(v != 0);
    }
}

// Answers from the stored values without bus traffic. Ids not listed read as 0, and a short buffer
// is left untouched; both return RES_OK.
RESULT CQamDemod::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    if (size < sizeof(ULONG)) return RES_OK;
    ULONG v = 0;
    switch (id) {
    case FE_PARAM_FREQUENCY: v = m_frequency; break;
    case FE_PARAM_IF: v = m_if; break;
    case FE_PARAM_BANDWIDTH: v = m_bandwidth; break;
    case FE_PARAM_MODULATION: v = m_modulation; break;
    case FE_PARAM_SYMBOL_RATE: v = m_symbolRate; break;
    default: break;
    }
    RtlCopyMemory(out, &v, sizeof(v));
    return RES_OK;
}

RESULT CQamDemod::SetModulation(ULONG modulation) {
    const QamModulationRow& row = QamDemod_ModulationRow(modulation);
    const I2cChipAddress chip = Chip();
    RESULT result = I2cModifyRegister(chip, QAM_REG_CONTROL, row.ControlBits, QAM_MODULATION_MASK);
    // Ends at the first failure, which leaves the earlier registers with the new row's values.
    for (ULONG i = 0; i < sizeof(kRowRegisters) && result == RES_OK; ++i)
        result = I2cWriteRegister(chip, kRowRegisters[i], row.Values[i]);
    return result;
}

RESULT CQamDemod::SetSymbolRate(ULONGLONG rate) {
    // The set-up needs the sample clock that Reset establishes.
    if (m_sampleClock == 0) return RES_NOT_INITIALIZED;
    QamRateSetup setup{};
    if (!QamDemod_RateSetup(rate, m_sampleClock, &setup)) return RES_INVALID_ARG;
    const I2cChipAddress chip = Chip();
    RESULT result = I2cModifyRegister(chip, QAM_REG_DECIMATION, (UCHAR)(setup.Decimation << 6),
                                      QAM_DECIMATION_MASK);
    if (result != RES_OK) return result;
    result = I2cModifyRegister(chip, QAM_REG_FILTER, setup.Filter ? QAM_FILTER_BIT : 0, QAM_FILTER_BIT);
    if (result != RES_OK) return result;
    // The word goes out in three bytes, low first, followed by the ratio: 0x140000 and 205 become
    // 00 00 14 CD.
    const UCHAR words[4] = {(UCHAR)setup.Word, (UCHAR)(setup.Word >> 8), (UCHAR)(setup.Word >> 16),
                            setup.Ratio};
    return I2cWriteRegisters(chip, QAM_REG_RATE_WORD, words, sizeof(words));
}

RESULT CQamDemod::SetIf(ULONG ifHz) {
    m_if = ifHz;
    const USHORT word = QamDemod_IfWord(ifHz);
    // Low byte first: 4000000 Hz sends 76 F1.
    const UCHAR bytes[2] = {(UCHAR)word, (UCHAR)(word >> 8)};
    return I2cWriteRegisters(Chip(), QAM_REG_IF_WORD, bytes, sizeof(bytes));
}

RESULT CQamDemod::SetI2cGate(bool, ULONG) { return StubReturnZero(); }

RESULT CQamDemod::SetTsOutput(bool on) {
    // The bit switches the output off, so on clears it; EnableOutput works the same way.
    return I2cModifyRegister(Chip(), QAM_REG_TS_OUTPUT, on ? 0 : QAM_TS_OFF, QAM_TS_OFF);
}

RESULT CQamDemod::EnableOutput(bool on) {
    return I2cModifyRegister(Chip(), QAM_REG_OUTPUT, on ? 0 : QAM_OUTPUT_OFF, QAM_OUTPUT_OFF);
}

RESULT CQamDemod::SetAntennaPower(ULONG, ULONG) { return StubReturnZero(); }

RESULT CQamDemod::SetPowerState(bool on) {
    // The pin pulse has to come before the script, since a hardware reset afterwards would undo
    // its settings. Switching off skips the pulse but still runs the script.
    if (on && DemodPinPresent(m_board.ResetPin)) PulseLine(m_board.ResetPin, kResetLowMs, kResetSettleMs);
    return Reset();
}
