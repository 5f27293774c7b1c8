/*
 * Controls an ISDB-T demodulator chip over I2C: it loads the register set, starts acquisition, and
 * turns error counts and level readings into status values. Initialize replays one ordered table
 * of writes, and both Reset and the power-on path go through it, so a register change belongs in
 * that table. StartAcquisition waits for synchronisation, picks one of three transmission layers
 * and sets the error monitor to it. GetStatus measures quality first, then level, then
 * synchronisation, and reports zero as soon as there is no quality. The chosen layer is kept in
 * m_berLayer, which both StartAcquisition and Quality overwrite.
 */
#include "driver/demods/Rqd8620s.h"

#include "driver/demods/QualityTables.h"
#include "driver/frame/Stubs.h"
#include "driver/tuning/TuningTypes.h"

// These shorthands name the way a value reaches the chip: a plain register, a sub-register behind
// an index/value pair, or a 24-bit sub-register. They are undefined after the table so that such
// short names do not leak further.
#define D(reg, value) {RQD8620S_INIT_DIRECT, reg, value}
#define S50(sub, value) {RQD8620S_INIT_SUB50, sub, value}
#define S04(sub, value) {RQD8620S_INIT_SUB04, sub, value}
#define S28(sub, value) {RQD8620S_INIT_SUB28, sub, value}

// Steps run from top to bottom, and some registers appear twice on purpose, such as 0x70 taking
// 0x0F and then 0xFF, so entries must not be sorted or merged. The NCO and CFO rows hold 0 only as
// a filler: Initialize sends m_nco and m_cfo in their place.
const Rqd8620sInitWrite RQD8620S_INIT_TABLE[RQD8620S_INIT_STEPS] = {
    // Soft reset, clocks.
    D(0x70, 0x0F), D(0x70, 0xFF), D(0x08, 0x01), D(0x09, 0x3E), S50(0xD1, 0x22), D(0x39, 0x01), D(0x71, 0x00),
    // The oscillator settings.
    {RQD8620S_INIT_NCO, RQD8620S_SUB28_NCO, 0}, {RQD8620S_INIT_CFO, RQD8620S_SUB28_CFO, 0},
    D(0x3B, 0x21), D(0x3C, 0x3A), D(0x01, 0x0D),
    // The front-end block through 0x04/0x05.
    S04(0x08, 0x05), S04(0x0E, 0x00), S04(0x0F, 0x14), S04(0x0B, 0x8C), S04(0x00, 0x00), S04(0x01, 0x07),
    S04(0x02, 0x0F), S04(0x03, 0xA0), S04(0x09, 0x00), S04(0x0A, 0xFF), S04(0x27, 0x64), S04(0x28, 0x00),
    S04(0x1E, 0xFF), S04(0x29, 0x0A), S04(0x32, 0x0A), S04(0x14, 0x02), S04(0x04, 0x00), S04(0x05, 0x22),
    S04(0x06, 0x0E), S04(0x07, 0xD8), S04(0x12, 0x00), S04(0x13, 0xFF),
    D(0x52, 0x01), S50(0xA7, 0x00), S50(0xA8, 0xFF), S50(0xA9, 0xFF), S50(0xAA, 0x00), S50(0xAB, 0xFF),
    S50(0xAC, 0xFF), S50(0xAD, 0x00), S50(0xAE, 0xFF), S50(0xAF, 0xFF),
    D(0x5E, 0x07), S50(0xDC, 0x01), S50(0xDD, 0xF4), S50(0xDE, 0x01), S50(0xDF, 0xF4), S50(0xE0, 0x01),
    S50(0xE1, 0xF4), S50(0xB0, 0x07), S50(0xB2, 0xFF), S50(0xB3, 0xFF), S50(0xB4, 0xFF), S50(0xB5, 0xFF),
    S50(0xB6, 0xFF), S50(0xB7, 0xFF), S50(0x50, 0x02), S50(0x51, 0x04),
    D(0x45, 0x04), D(0x48, 0x04), S50(0xD5, 0x00), S50(0xD6, 0x1F), S50(0xD2, 0x03), S50(0xD7, 0x3F),
    // The 24-bit coefficients.
    D(0x1C, 0x01), S28(0x06, 0x000003), S28(0x07, 0x00000D), S28(0x08, 0x000002), S28(0x09, 0x000001),
    S28(0x0A, 0x000021), S28(0x0B, 0x000029), S28(0x0C, 0x000016), S28(0x0D, 0x000031), S28(0x0E, 0x00000E),
    S28(0x0F, 0x00004E), S28(0x10, 0x000046), S28(0x11, 0x00000F), S28(0x12, 0x000056), S28(0x13, 0x000035),
    S28(0x14, 0x0001BE), S28(0x15, 0x000184), S28(0x16, 0x0003EE), S28(0x17, 0x000098), S28(0x18, 0x00009F),
    S28(0x19, 0x0007B2), S28(0x1A, 0x0006C2), S28(0x1B, 0x00074A), S28(0x1C, 0x0001BC), S28(0x1D, 0x0004BA),
    S28(0x1E, 0x000614),
    S50(0x1E, 0x5D), S50(0x22, 0x00), S50(0x23, 0xC8), S50(0x24, 0x00), S50(0x25, 0xF0), S50(0x26, 0x00),
    S50(0x27, 0xC3), S50(0x39, 0x02),
};

#undef D
#undef S50
#undef S04
#undef S28

namespace {

constexpr LONG kResetLowMs = 10;
constexpr LONG kResetSettleMs = 50;
// With the 50 ms poll interval this allows 2000 / 50 = 40 reads of the sync register. Only the
// sleeps are counted, so slow bus transfers lengthen the real wait.
constexpr LONG kSyncBudgetMs = 2000;
constexpr LONG kSyncPollMs = 50;
constexpr ULONG kBerPolls = 25;
constexpr LONG kBerPollMs = 10;
constexpr ULONG kIfCode4Mhz = 4;
constexpr ULONG kBandwidthMhz = 6;
// One bit per layer, bits 0 to 2.
constexpr UCHAR kAllLayers = 7;
constexpr ULONG kLevelFull = 100;
constexpr LONG kStrengthOffset = 80;
// Error ratios are expressed as errors per ten million bits before the quality table is consulted.
constexpr ULONGLONG kVberScale = 10000000;

} // namespace

// Counts the register writes one table step costs, so it has to agree with WriteSub (index and
// value, 2) and WriteSub24 (index and three bytes, 4). The default case covers the 24-bit steps,
// including the NCO and CFO ones.
ULONG Rqd8620s_TransfersOf(const Rqd8620sInitWrite& step) {
    switch (step.Kind) {
    case RQD8620S_INIT_DIRECT: return 1;
    case RQD8620S_INIT_SUB50:
    case RQD8620S_INIT_SUB04: return 2;
    default: return 4;
    }
}

// The first layer that reaches RQD8620S_MAIN_LAYER_SEGMENTS wins at once, even if a later one is
// larger. Otherwise the layer with the most segments is taken, and a tie keeps the lower index: if
// none reaches the threshold, 4, 4, 0 gives layer 0 and 4, 4, 5 gives layer 2. Three empty layers
// give RQD8620S_NO_LAYER, which callers must check before using the result as an index.
UCHAR Rqd8620s_ChooseLayer(const Rqd8620sTmcc& tmcc) {
    UCHAR most = RQD8620S_NO_LAYER;
    for (UCHAR layer = 0; layer < 3; ++layer) {
        if (tmcc.Segments[layer] >= RQD8620S_MAIN_LAYER_SEGMENTS) return layer;
        if (tmcc.Segments[layer] != 0 && (most == RQD8620S_NO_LAYER || tmcc.Segments[layer] > tmcc.Segments[most]))
            most = layer;
    }
    return most;
}

CRqd8620s::CRqd8620s(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus, CGpio* gpio,
                     COsServicesBase* osServices, CRegistrySettings* registry)
    : CDigitalDemodBase(config, board, bus, gpio, osServices, registry), m_berLayer(RQD8620S_NO_LAYER), m_nco(0),
      m_cfo(0) {
    // This chip keeps its board block and address whatever services it got.
    if (board) m_board = *board;
    if (config) m_address = config->DigitalDemodAddress;
    // Without both services the two oscillator values stay 0, not the defaults, and Initialize
    // would write those zeros.
    if (m_delay && registry) {
        Demod_ReadSetting(registry, &m_nco, "RQD8620S_NCO", RQD8620S_DEFAULT_NCO);
        Demod_ReadSetting(registry, &m_cfo, "RQD8620S_CFO", RQD8620S_DEFAULT_CFO);
    }
}

// The value register sits directly after its index register. Both writes are attempted, and the
// earlier failure is the one reported.
RESULT CRqd8620s::WriteSub(UCHAR indexRegister, UCHAR sub, UCHAR value) {
    const I2cChipAddress chip = Chip();
    const RESULT result = I2cWriteRegister(chip, indexRegister, sub);
    const RESULT data = I2cWriteRegister(chip, (UCHAR)(indexRegister + 1), value);
    return result != RES_OK ? result : data;
}

// Stops when the index write fails, because the value register would then still show some other
// sub-register.
RESULT CRqd8620s::ReadSub(UCHAR indexRegister, UCHAR sub, UCHAR* value) {
    const I2cChipAddress chip = Chip();
    const RESULT result = I2cWriteRegister(chip, indexRegister, sub);
    if (result != RES_OK) return result;
    return I2cReadRegister(chip, (UCHAR)(indexRegister + 1), value);
}

// Sends the index first and then the value with its high byte leading: 0x0007B2 goes out as 0x00,
// 0x07, 0xB2. As in Initialize, all writes are attempted and the first error is returned.
RESULT CRqd8620s::WriteSub24(UCHAR sub, ULONG value) {
    const I2cChipAddress chip = Chip();
    const UCHAR writes[4][2] = {{RQD8620S_REG_INDEX_28, sub},
                                {RQD8620S_REG_VALUE_29, (UCHAR)(value >> 16)},
                                {RQD8620S_REG_VALUE_2A, (UCHAR)(value >> 8)},
                                {RQD8620S_REG_VALUE_2B, (UCHAR)value}};
    RESULT first = RES_OK;
    for (const auto& w : writes) {
        const RESULT result = I2cWriteRegister(chip, w[0], w[1]);
        if (first == RES_OK) first = result;
    }
    return first;
}

// Every write runs whatever the ones before gave.
RESULT CRqd8620s::Initialize() {
    if (!m_bus) return RES_NOT_INITIALIZED;
    RESULT first = RES_OK;
    for (const Rqd8620sInitWrite& step : RQD8620S_INIT_TABLE) {
        RESULT result = RES_OK;
        switch (step.Kind) {
        case RQD8620S_INIT_DIRECT: result = I2cWriteRegister(Chip(), step.Register, (UCHAR)step.Value); break;
        case RQD8620S_INIT_SUB50: result = WriteSub(RQD8620S_REG_INDEX_50, step.Register, (UCHAR)step.Value); break;
        case RQD8620S_INIT_SUB04: result = WriteSub(RQD8620S_REG_INDEX_04, step.Register, (UCHAR)step.Value); break;
        case RQD8620S_INIT_SUB28: result = WriteSub24(step.Register, step.Value); break;
        case RQD8620S_INIT_NCO: result = WriteSub24(step.Register, m_nco); break;
        default: result = WriteSub24(step.Register, m_cfo); break;
        }
        if (first == RES_OK) first = result;
    }
    return first;
}

// Replays the register table only; the reset pin is pulsed in SetPowerState.
RESULT CRqd8620s::Reset() { return Initialize(); }

RESULT CRqd8620s::SetPowerState(bool on) {
    // Switching off does nothing and still succeeds. Switching on without a reset pin or GPIO
    // access also succeeds, but then the register table is not loaded here.
    if (!on || !DemodPinPresent(m_board.ResetPin) || !m_gpio) return RES_OK;
    PulseLine(m_board.ResetPin, kResetLowMs, kResetSettleMs);
    return Initialize();
}

// A timeout is not an error: it returns RES_OK with *synchronised false. Callers therefore have to
// test both the result and the flag, since only a failed read gives RES_WRONG_STATE.
RESULT CRqd8620s::WaitSync(bool* synchronised) {
    *synchronised = false;
    for (LONG budget = kSyncBudgetMs; budget > 0; budget -= kSyncPollMs) {
        UCHAR sync = 0;
        if (I2cReadRegister(Chip(), RQD8620S_REG_SYNC, &sync) != RES_OK) return RES_WRONG_STATE;
        if (sync >= RQD8620S_SYNCHRONISED) {
            *synchronised = true;
            return RES_OK;
        }
        SleepMs(kSyncPollMs);
    }
    return RES_OK;
}

RESULT CRqd8620s::ReadTmcc(Rqd8620sTmcc* tmcc) {
    *tmcc = {};
    for (UCHAR layer = 0; layer < 3; ++layer) {
        UCHAR modulation = 0;
        UCHAR segments = 0;
        RESULT result = ReadSub(RQD8620S_REG_INDEX_6D, RQD8620S_TMCC_MODULATION[layer], &modulation);
        if (result == RES_OK) result = ReadSub(RQD8620S_REG_INDEX_6D, RQD8620S_TMCC_SEGMENTS[layer], &segments);
        if (result != RES_OK) return result;
        // The modulation code is in bits 6 to 4, so a byte of 0x35 gives 3.
        tmcc->Modulation[layer] = (UCHAR)((modulation >> 4) & 7);
        segments >>= 4;
        // The segment count is the high nibble. A count above the maximum is stored as 0, which
        // makes Rqd8620s_ChooseLayer treat that layer as absent.
        tmcc->Segments[layer] = segments > RQD8620S_MAX_SEGMENTS ? 0 : segments;
    }
    return RES_OK;
}

// Drops the bits of the selected layers and then raises all three again, leaving the other layers'
// bits high throughout. For mask 2 the register takes 5 and then 7; for mask 7 it takes 0 and then
// 7.
void CRqd8620s::ResetBerCounters(UCHAR mask) {
    I2cWriteRegister(Chip(), RQD8620S_REG_BER_RESET, (UCHAR)(~mask & kAllLayers));
    I2cWriteRegister(Chip(), RQD8620S_REG_BER_RESET, kAllLayers);
}

// Waits for the layer's ready bit, then assembles its 24-bit error count. The layer must be 0 to
// 2, because it selects both the flag bit and the group of three count registers.
RESULT CRqd8620s::ReadBer(UCHAR layer, ULONG* count, bool* ready) {
    const I2cChipAddress chip = Chip();
    *ready = false;
    UCHAR flags = 0;
    RESULT result = I2cReadRegister(chip, RQD8620S_REG_BER_READY, &flags);
    if (result != RES_OK) return result;
    for (ULONG poll = 0; !(flags & (1u << layer)); ++poll) {
        // Gives up after 26 reads and 25 sleeps, about 250 ms. That returns RES_OK with *ready
        // false and leaves *count untouched.
        if (poll == kBerPolls) return RES_OK;
        SleepMs(kBerPollMs);
        if ((result = I2cReadRegister(chip, RQD8620S_REG_BER_READY, &flags)) != RES_OK) return result;
    }
    *ready = true;
    UCHAR bytes[3] = {};
    for (UCHAR i = 0; i < 3; ++i) I2cReadRegister(chip, (UCHAR)(RQD8620S_REG_BER_COUNT + 3 * layer + i), &bytes[i]);
    *count = (ULONG)bytes[0] << 16 | (ULONG)bytes[1] << 8 | bytes[2];
    return RES_OK;
}

// Restarts the counters, waits for a fresh count and maps it to a quality figure. A result of 0
// with RES_OK also covers the cases where nothing could be measured; only a failed read of the
// ready flags is passed on as an error.
RESULT CRqd8620s::Quality(ULONG* quality) {
    *quality = 0;
    Rqd8620sTmcc tmcc{};
    // A TMCC that cannot be read, or no layer at all, gives no measurement.
    if (ReadTmcc(&tmcc) != RES_OK) return RES_OK;
    m_berLayer = Rqd8620s_ChooseLayer(tmcc);
    if (m_berLayer == RQD8620S_NO_LAYER) return RES_OK;
    ResetBerCounters(kAllLayers);
    ULONG count = 0;
    bool ready = false;
    const RESULT result = ReadBer(m_berLayer, &count, &ready);
    if (result != RES_OK) return result;
    if (!ready) return RES_OK;   // never ready: quality 0
    // Restarts just the layer that was read, once its count has been fetched.
    ResetBerCounters((UCHAR)(1u << m_berLayer));
    // The product needs 64 bits: a count of 430 already gives 4,300,000,000, beyond a 32-bit
    // ULONG.
    const ULONG scaled = (ULONG)((ULONGLONG)count * kVberScale / RQD8620S_BER_PERIOD_BITS);
    *quality = VberQuality_Lookup(VberQualityTable, VBER_QUALITY_ROWS, scaled);
    return RES_OK;
}

RESULT CRqd8620s::StartAcquisition() {
    const I2cChipAddress chip = Chip();
    // The order matters here: each pair sets a register and then moves it to its final value, and
    // the chain stops at the first write that fails.
    if (I2cWriteRegister(chip, RQD8620S_REG_RESET, 0xF0) != RES_OK ||
        I2cWriteRegister(chip, RQD8620S_REG_RESET, 0xFF) != RES_OK ||
        I2cWriteRegister(chip, RQD8620S_REG_ACQUISITION, 0x01) != RES_OK ||
        I2cWriteRegister(chip, RQD8620S_REG_ACQUISITION, 0x00) != RES_OK)
        return RES_WRONG_STATE;
    bool synchronised = false;
    if (WaitSync(&synchronised) != RES_OK) return RES_WRONG_STATE;
    // No synchronisation within the budget still counts as success, but the layer choice and
    // monitor setup below are skipped.
    if (!synchronised) return RES_OK;
    Rqd8620sTmcc tmcc{};
    if (ReadTmcc(&tmcc) != RES_OK) return RES_WRONG_STATE;
    m_berLayer = Rqd8620s_ChooseLayer(tmcc);
    UCHAR config = 0;
    if (ReadSub(RQD8620S_REG_INDEX_50, RQD8620S_SUB_BER_CONFIG, &config) != RES_OK) return RES_WRONG_STATE;
    // The monitor's layer field: the layer + 1 (none: 0).
    const UCHAR code = (UCHAR)(m_berLayer + 1);
    RESULT result = RES_OK;
    // Bit 0 of the configuration decides which sub-register receives the layer code. For layer 2
    // the code is 3, giving 0x3B on this path and 0x1B on the other, which also needs the mode
    // write.
    if (config & 1) {
        result = WriteSub(RQD8620S_REG_INDEX_50, RQD8620S_SUB_BER_LAYER_B, (UCHAR)(code | 0x38));
    } else {
        result = WriteSub(RQD8620S_REG_INDEX_50, RQD8620S_SUB_BER_LAYER_A, (UCHAR)(code | 0x18));
        if (result == RES_OK) result = WriteSub(RQD8620S_REG_INDEX_50, RQD8620S_SUB_BER_MODE, 0x03);
    }
    if (result != RES_OK) return RES_WRONG_STATE;
    I2cWriteRegister(chip, RQD8620S_REG_BER_MONITOR, 0x00);
    I2cWriteRegister(chip, RQD8620S_REG_BER_MONITOR, 0x07);
    UCHAR monitor = 0;
    // Pulses bit 0 high and then low while keeping the other bits as read. From the monitor writes
    // above onward, failures no longer affect the result.
    if (ReadSub(RQD8620S_REG_INDEX_50, RQD8620S_SUB_MONITOR, &monitor) == RES_OK) {
        WriteSub(RQD8620S_REG_INDEX_50, RQD8620S_SUB_MONITOR, (UCHAR)(monitor | 1));
        WriteSub(RQD8620S_REG_INDEX_50, RQD8620S_SUB_MONITOR, (UCHAR)(monitor & ~1));
    }
    return RES_OK;
}

// Each accepted query runs a full quality measurement and, if that is not 0, a synchronisation
// wait, so a call can block for over two seconds.
RESULT CRqd8620s::GetStatus(ULONG standard, ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    if (standard != TUNER_STANDARD_ISDBT) return RES_INVALID_ARG;
    *out = 0;
    ULONG quality = 0;
    RESULT result = Quality(&quality);
    if (result != RES_OK) return result;
    // With no quality, every kind reads as 0, lock and strength included, and the kind itself is
    // not checked.
    if (quality == 0) return RES_OK;

    UCHAR low = 0;
    UCHAR high = 0;
    ReadSub(RQD8620S_REG_INDEX_04, RQD8620S_SUB_LEVEL_LOW, &low);
    if ((result = ReadSub(RQD8620S_REG_INDEX_04, RQD8620S_SUB_LEVEL_HIGH, &high)) != RES_OK) return result;
    // Joins a 12-bit reading and scales it to a percentage: high 0x08 with low 0x00 is 2048, and
    // 2048 * 100 >> 12 is 50.
    ULONG level = ((((ULONG)high & 0x0F) << 8) | low) * kLevelFull >> 12;
    if (level > kLevelFull) level = kLevelFull;

    bool synchronised = false;
    if ((result = WaitSync(&synchronised)) != RES_OK) return result;
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED: *out = synchronised ? 1 : 0; return RES_OK;
    // The scale is inverted, so a higher level gives a lower strength: level 50 reports 80 - 50 =
    // 30.
    case FE_STATUS_SIGNAL_STRENGTH: *out = (ULONG)(kStrengthOffset - (LONG)level); return RES_OK;
    case FE_STATUS_QUALITY: *out = quality; return RES_OK;
    default: return RES_WRONG_STATE;
    }
}

RESULT CRqd8620s::SetParameter(ULONG id, const VOID* value, ULONG size) {
    if (!value) return RES_NULL_ARG;
    switch (id) {
    // These tuning parameters are accepted without touching the chip, so callers that set them get
    // success rather than RES_NOT_SUPPORTED.
    case FE_PARAM_AUTO_OFFSET:
    case FE_PARAM_FREQUENCY:
    case FE_PARAM_BANDWIDTH:
    case FE_PARAM_MODULATION:
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE:
    case FE_PARAM_GUARD_INTERVAL:
    case FE_PARAM_TRANSMISSION_MODE: return RES_OK;
    case FE_PARAM_TS_OUTPUT: {
        if (size < sizeof(ULONG)) return RES_OK;
        ULONG on = 0;
        // Copying the bytes avoids assuming that the caller's buffer is aligned for a ULONG.
        RtlCopyMemory(&on, value, sizeof(on));
        return SetTsOutput(on != 0);
    }
    default: return RES_NOT_SUPPORTED;
    }
}

// Answers from constants without any bus access: 4 for the intermediate frequency, 6 for the
// bandwidth and 0 for any other id. A buffer smaller than a ULONG is left unwritten, yet the call
// returns RES_OK.
RESULT CRqd8620s::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    if (size < sizeof(ULONG)) return RES_OK;
    const ULONG value = id == FE_PARAM_IF ? kIfCode4Mhz : id == FE_PARAM_BANDWIDTH ? kBandwidthMhz : 0;
    RtlCopyMemory(out, &value, sizeof(value));
    return RES_OK;
}

RESULT CRqd8620s::SetI2cGate(bool, ULONG) { return StubReturnZero(); }

RESULT CRqd8620s::SetTsOutput(bool) { return StubReturnZero(); }

// The register field works as an off switch: enabling passes 0 and disabling passes
// RQD8620S_OUTPUT_OFF.
RESULT CRqd8620s::EnableOutput(bool on) {
    return I2cModifyRegister(Chip(), RQD8620S_REG_OUTPUT, on ? 0 : RQD8620S_OUTPUT_OFF, RQD8620S_OUTPUT_OFF);
}

RESULT CRqd8620s::SetAntennaPower(ULONG, ULONG) { return StubReturnZero(); }
