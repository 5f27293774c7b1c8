// The single-channel encoder's supervision tick: every 250 ms while it runs
// (in the timer's DPC, so nothing here sleeps) it restarts the chip after a
// fault or a requested resynchronisation, checks the chip patch once, and
// adapts the noise filter to the picture noise the chip measures.
#include "driver/components/encoders/I2cEncoder.h"

#include "driver/components/encoders/I2cEncoderRegisters.h"
#include "driver/components/encoders/I2cEncoderTables.h"
#include "driver/frame/buses/BusInterface.h"

namespace {

// Each tick runs its steps in a fixed order, and a restart or a restart request ends the tick
// early. A restart spans two ticks: one sends the abort and sets m_restartPending, the next calls
// Restart. m_ticks is the clock for the delays and starts again from 0 at a restart. The noise
// filter is a feedback loop that carries its level, state and last sent values from tick to tick
// in members, so that only changes reach the chip.
constexpr ULONG MAX_COUNT = 0xFFFFFFFF;
constexpr ULONG HOLD_RELEASE_TICK = 2;
constexpr ULONG RESTART_REQUEST_AFTER_MS = 2000;
constexpr ULONG ERRORS_COUNTED_AFTER_MS = 1000;
constexpr ULONG MAX_ERRORS = 4;
constexpr ULONG PATCH_CHECK_AFTER_MS = 15000;
constexpr ULONG COUNTED_ERROR_VERSION = 0x56;
constexpr ULONG NOISE_SAMPLES = 3;
constexpr ULONG NOISE_MASK = 0x7F;
constexpr ULONG LEVEL_RISE_LIMIT = 25, LEVEL_FALL_LIMIT = 5;
constexpr ULONG MAX_QUANT_77 = 10;
constexpr UCHAR QUANT_77_SECOND = 0x0F;
constexpr ULONG MAX_STRENGTH = 100, MAX_STRENGTH_VALUE = 63;

// The filter strength of a noise level: none up to 24, then rising to 100.
ULONG StrengthOf(ULONG level) {
    // The early return also keeps the unsigned subtraction below from wrapping for levels under
    // 24.
    if (level <= 24) return 0;
    // Level 25 gives 1, level 36 gives 18, and from level 91 on the result is 100.
    const ULONG s = (3 * level - 72) / 2;
    return s < MAX_STRENGTH ? s : MAX_STRENGTH;
}

UCHAR StrengthValue(ULONG factor, ULONG strength) {
    // Strength 18 with factors 4, 3 and 2 gives 48, 36 and 24; factor 4 reaches the cap of 63 at
    // strength 24.
    const ULONG v = factor * strength * 2 / 3;
    return (UCHAR)(v < MAX_STRENGTH_VALUE ? v : MAX_STRENGTH_VALUE);
}

// The smoothing kernel at full strength (taps 1 to 7; tap 0 makes the sum 256).
const LONG kKernel[7] = {69, 30, -2, -11, -5, 1, 2};

} // namespace

void CI2cEncoder::OnTimer() {
    if (m_ticks != MAX_COUNT) ++m_ticks;
    // Both the count and the product saturate, so a very long run never wraps back to a small
    // elapsed time and the delays below stay expired.
    const ULONG elapsed = m_ticks < MAX_COUNT / TICK_MS ? m_ticks * TICK_MS : MAX_COUNT;
    if (m_ticks == HOLD_RELEASE_TICK) SetOutputHold(0);

    // 2. A restart prepared by the previous tick.
    if (m_restartPending) {
        // Only the restart happens in this tick, which leaves the chip one tick period between
        // abort and start.
        Restart();
        return;
    }
    // 3. A restart the tuner side asked for, once the stream has settled.
    if (InterlockedExchange(&m_shared.RestartRequest, 0)) {
        if (elapsed > RESTART_REQUEST_AFTER_MS) {
            Command(I2C_ENCODER_CMD_ABORT, false);
            m_restartPending = 1;
            m_errorCount = 0;
        }
        return;
    }
    // 4. Faults the chip reports.
    const ULONG version = Load(m_shared.Version);
    USHORT word = 0;
    if (ReadStatusWord(&word) == RES_OK) {
        if (word & (I2C_ENCODER_WORD_FAULT_10 | I2C_ENCODER_WORD_FAULT_800)) {
            m_restartPending = 1;
            Command(I2C_ENCODER_CMD_ABORT, false);
        } else if (!(word & I2C_ENCODER_WORD_OVERFLOW)) {
            // A good status word without overflow ends the series; a failed status read leaves the
            // count as it is.
            m_errorCount = 0;
        } else if (version == COUNTED_ERROR_VERSION && Load(m_shared.StreamState) != ENCODER_TUNING_RADIO &&
                   elapsed > ERRORS_COUNTED_AFTER_MS) {
            // The count must exceed 4, so the fifth counted overflow aborts the chip.
            if (++m_errorCount > MAX_ERRORS) {
                Command(I2C_ENCODER_CMD_ABORT, false);
                m_restartPending = 1;
            }
        }
    }
    // 5. The patch check.
    CheckPatch(elapsed);
    // 6. The noise filter, when it is left to the encoder.
    if (Load(m_shared.Format) != ENCODER_STREAM_AES && Load(m_shared.FilterRequest) == I2C_ENCODER_FILTER_AUTO &&
        Load(m_shared.StreamState) != ENCODER_TUNING_RADIO)
        AdaptFilter();
}

void CI2cEncoder::Restart() {
    const UCHAR standard[] = {I2C_ENCODER_REG_LINE_STANDARD, (UCHAR)(Load(m_shared.StandardClass) == 0 ? 1 : 0)};
    const UCHAR crop[] = {I2C_ENCODER_REG_CROP_42, 0};
    const ULONG format = Load(m_shared.Format);
    const UCHAR field[] = {I2C_ENCODER_REG_FIELD_MODE, (UCHAR)(format == ENCODER_STREAM_AES ? 0 : 2)};
    Send(I2C_ENCODER_QUANTISER_BLOCK, I2C_ENCODER_QUANTISER_BLOCK_SIZE);
    Send(standard, sizeof(standard));
    Send(crop, sizeof(crop));
    Send(field, sizeof(field));
    Command(I2C_ENCODER_CMD_START, false);
    m_restartPending = 0;
    // A request that arrived between the abort and this start is already met by this restart.
    Store(m_shared.RestartRequest, 0);
    m_errorCount = 0;
    m_ticks = 0;
    // With m_ticks back at 0, the patch check waits its full delay again after a restart.
    if (format == ENCODER_STREAM_PS) m_patchPending = 1;
}

void CI2cEncoder::CheckPatch(ULONG elapsedMs) {
    if (!m_patchPending || elapsedMs <= PATCH_CHECK_AFTER_MS) return;
    // Cleared before the version and status are tested, so a check that cannot be made now is not
    // retried in this run.
    m_patchPending = 0;
    const ULONG version = Load(m_shared.Version);
    const UCHAR* check = version == 0x56 ? I2C_ENCODER_PATCH_CHECK_56
                         : version == 0x57 ? I2C_ENCODER_PATCH_CHECK_57
                                           : nullptr;
    UCHAR status = 0;
    if (!check || ReadStatusByte(&status) != RES_OK || status != I2C_ENCODER_STATUS_ENCODING) return;
    const UCHAR* read = version == 0x56 ? I2C_ENCODER_PATCH_READ_56 : I2C_ENCODER_PATCH_READ_57;
    UCHAR answer[4];
    // The arrays of both versions have the same lengths, 9 and 5 bytes, so the sizes of the 0x56
    // ones serve for either.
    Send(check, sizeof(I2C_ENCODER_PATCH_CHECK_56));
    ReadMemory(read, sizeof(I2C_ENCODER_PATCH_READ_56), answer);
}

void CI2cEncoder::AdaptFilter() {
    ULONG sum = 0;
    for (ULONG i = 0; i < NOISE_SAMPLES; ++i) {
        UCHAR answer[4];
        // One failed read drops the whole measurement; level, state and registers stay as they
        // were.
        if (ReadMemory(I2C_ENCODER_NOISE_READ, sizeof(I2C_ENCODER_NOISE_READ), answer) != RES_OK) return;
        sum += answer[3] & NOISE_MASK;
    }
    const ULONG previous = m_filterLevel;
    // The old level weighs one quarter and the three samples the rest. Samples of 40 settle at 39,
    // because (39 + 120) / 4 truncates to 39.
    ULONG level = (previous + sum) / 4;
    if (level > previous + LEVEL_RISE_LIMIT) level = previous + LEVEL_RISE_LIMIT;
    // Without the test for at least 5, the unsigned subtraction would wrap for small levels.
    if (previous >= LEVEL_FALL_LIMIT && level < previous - LEVEL_FALL_LIMIT) level = previous - LEVEL_FALL_LIMIT;
    if (level == previous) return;

    if (Load(m_shared.PictureSize) == 8) UpdateKernel(level);

    const UCHAR mildStrength[] = {I2C_ENCODER_REG_FILTER_STRENGTH, 0x30, 0x20, 0x16, 0x0D};
    const UCHAR mild[] = {I2C_ENCODER_REG_FILTER_LEVEL, 1};
    const UCHAR off[] = {I2C_ENCODER_REG_FILTER_LEVEL, 0};
    // The states are 0 off, 1 mild and 2 strong. The thresholds overlap so that a level near a
    // limit does not switch the filter back and forth: mild starts at 15 and ends below 9, strong
    // starts at 27 from mild and ends below 23.
    switch (m_filterState) {
    case 0:
        if (level >= 25) {
            UpdateStrength(level);
            m_filterState = 2;
        } else if (level >= 15) {
            Send(mildStrength, sizeof(mildStrength));
            Send(mild, sizeof(mild));
            m_filterState = 1;
        }
        break;
    case 1:
        if (level >= 27) {
            UpdateStrength(level);
            m_filterState = 2;
        } else if (level < 9) {
            Send(off, sizeof(off));
            m_filterState = 0;
        }
        break;
    default:
        if (level < 23) {
            Send(mildStrength, sizeof(mildStrength));
            Send(mild, sizeof(mild));
            m_filterState = 1;
        } else {
            UpdateStrength(level);
        }
        break;
    }

    if (Load(m_shared.Version) > 0x56) {
        const ULONG v = level / 5 < MAX_QUANT_77 ? level / 5 : MAX_QUANT_77;
        // Levels 35 to 39 all give 7, so many level changes need no write here.
        if (v != m_last77) {
            const UCHAR quant[] = {I2C_ENCODER_REG_QUANT_77, (UCHAR)v, QUANT_77_SECOND};
            Send(quant, sizeof(quant));
            m_last77 = v;
        }
    }
    m_filterLevel = level;
}

void CI2cEncoder::UpdateStrength(ULONG level) {
    const ULONG s = StrengthOf(level);
    if (s == m_lastStrength) return;
    m_lastStrength = s;
    const UCHAR strength[] = {I2C_ENCODER_REG_FILTER_STRENGTH, StrengthValue(4, s), StrengthValue(3, s),
                              StrengthValue(2, s), 1};
    const UCHAR strong[] = {I2C_ENCODER_REG_FILTER_LEVEL, 2};
    Send(strength, sizeof(strength));
    Send(strong, sizeof(strong));
}

void CI2cEncoder::UpdateKernel(ULONG level) {
    const ULONG s = StrengthOf(level);
    if (s == m_lastKernel) return;
    m_lastKernel = s;
    // The kernel is switched off while its taps are replaced and on again after the last write; at
    // strength 0 it stays off.
    const UCHAR disable[] = {I2C_ENCODER_REG_KERNEL_ENABLE, 0};
    Send(disable, sizeof(disable));
    if (s == 0) return;
    LONG taps[8];
    LONG sum = 0;
    for (ULONG i = 0; i < 7; ++i) {
        // The cast keeps the product signed; with an unsigned strength the negative taps would
        // become huge values.
        taps[i + 1] = kKernel[i] * (LONG)s / 100; // truncates toward zero
        sum += taps[i + 1];
    }
    // Taps 1 to 7 count twice, once for each side of the centre. At strength 18 they are 12, 5, 0,
    // -1, 0, 0, 0 with sum 16, so the centre is 224; it also takes up what truncation lost.
    taps[0] = 256 - 2 * sum;
    UCHAR kernel[1 + 2 * 8];
    kernel[0] = I2C_ENCODER_REG_KERNEL;
    for (ULONG i = 0; i < 8; ++i) {
        // 10-bit two's complement in a big-endian 16-bit word.
        const ULONG word = (ULONG)taps[i] & 0x3FF;
        kernel[1 + 2 * i] = (UCHAR)(word >> 8);
        kernel[2 + 2 * i] = (UCHAR)word;
    }
    const UCHAR shift[] = {I2C_ENCODER_REG_KERNEL_SHIFT, 8};
    const UCHAR enable[] = {I2C_ENCODER_REG_KERNEL_ENABLE, 1};
    Send(shift, sizeof(shift));
    Send(kernel, sizeof(kernel));
    Send(enable, sizeof(enable));
}
