// The single-channel encoder's chip set-up before every start: the register
// writes from the derived settings, each followed by a status-word check,
// stopping at the first failure.
#include "driver/components/encoders/I2cEncoder.h"

#include "driver/components/encoders/I2cEncoderRegisters.h"
#include "driver/components/encoders/I2cEncoderTables.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsTimer.h"

namespace {

constexpr ULONG INPUT_34_VALUE = 50;
constexpr LONG SETTLE_MS = 50;
constexpr ULONG LOW_RATE_FILTER_KBPS = 1501;
constexpr ULONG FIRST_LATE_VERSION = 0x57;
constexpr ULONG PATCHED_VERSION_A = 0x56, PATCHED_VERSION_B = 0x57;

UCHAR Hi(ULONG value) { return (UCHAR)(value >> 8); }
UCHAR Lo(ULONG value) { return (UCHAR)value; }

// Register 0x41 by picture size code.
UCHAR PictureSizeValue(ULONG code) {
    switch (code) {
    case 1: return 3;
    case 2: return 1;
    case 4: return 2;
    default: return 0;
    }
}

// Register 0xB0 by stream format; false for a format the chip cannot make.
bool OutputFormatValue(ULONG format, UCHAR* value) {
    switch (format) {
    case ENCODER_STREAM_PS: *value = 4; return true;
    case ENCODER_STREAM_TS: *value = 5; return true;
    case ENCODER_STREAM_AES: *value = 1; return true;
    case ENCODER_STREAM_VES: *value = 0; return true;
    default: return false;
    }
}

// Writes one chip write after another until one fails; the first failure is
// kept and the rest are skipped.
class CI2cEncoderSequence {
public:
    explicit CI2cEncoderSequence(RESULT (*write)(void*, const UCHAR*, ULONG), void* context)
        : m_write(write), m_context(context) {}

    template <ULONG N>
    CI2cEncoderSequence& operator()(const UCHAR (&bytes)[N]) {
        return Block(bytes, N);
    }
    CI2cEncoderSequence& Block(const UCHAR* bytes, ULONG length) {
        if (m_result == RES_OK) m_result = m_write(m_context, bytes, length);
        return *this;
    }
    RESULT Result() const { return m_result; }

private:
    RESULT (*m_write)(void*, const UCHAR*, ULONG);
    void* m_context;
    RESULT m_result = RES_OK;
};

} // namespace

RESULT CI2cEncoder::Configure() {
    if (!m_delay || !m_services) return RES_OUT_OF_AREA;
    // The version decides the rate mode of transport streams and the patches;
    // a start before anything asked for it reads it here.
    EnsureVersion();
    Recompute();
    const ULONG version = Load(m_shared.Version);
    const ULONG format = Load(m_shared.Format);
    const I2cEncoderDerived& d = m_derived;
    const bool constant = I2cEncoder_IsConstant(d.RateMode);

    // 1. A new supervision timer.
    DeleteTimer();
    m_timer = m_services->CreateTimer();
    if (!m_timer) return RES_OUT_OF_AREA;
    // Only a program stream's run checks the patch; a check left pending by
    // a stopped program-stream run must not reach a run of another format.
    m_patchPending = format == ENCODER_STREAM_PS ? 1 : 0;
    ResetFilterAdaptation();

    CI2cEncoderSequence put(
        [](void* self, const UCHAR* bytes, ULONG length) {
            return static_cast<CI2cEncoder*>(self)->WriteChecked(bytes, length);
        },
        this);

    // 2. Input.
    put({I2C_ENCODER_REG_LINE_STANDARD, (UCHAR)(d.StandardClass == 0 ? 1 : 0)})
       ({I2C_ENCODER_REG_MODE_08, 1})
       ({I2C_ENCODER_REG_INPUT_30, 1})
       ({I2C_ENCODER_REG_INPUT_31, 0})
       ({I2C_ENCODER_REG_INPUT_32, 2})
       ({I2C_ENCODER_REG_INPUT_33, 0});
    if (put.Result() != RES_OK) return put.Result();

    // 3. Chip patches.
    m_delay->SleepMs(SETTLE_MS);
    if (version == PATCHED_VERSION_A || version == PATCHED_VERSION_B)
        for (const I2cEncoderBlock& patch : I2C_ENCODER_PATCHES) put.Block(patch.Bytes, patch.Length);

    // 4. Picture.
    put({I2C_ENCODER_REG_INPUT_34, (UCHAR)INPUT_34_VALUE})
       ({I2C_ENCODER_REG_PICTURE_SIZE, PictureSizeValue(d.PictureSize)})
       ({I2C_ENCODER_REG_CROP_42, 0})
       ({I2C_ENCODER_REG_CROP_43, 0})
       ({I2C_ENCODER_REG_CROP_44, 0, 0})
       ({I2C_ENCODER_REG_CROP_45, 0, 0})
       ({I2C_ENCODER_REG_FIELD_MODE, (UCHAR)(format == ENCODER_STREAM_AES ? 0 : 2)});

    // 5. Noise filter.
    if (d.FilterLevel) {
        if (d.AverageKbps < LOW_RATE_FILTER_KBPS)
            put({I2C_ENCODER_REG_FILTER_STRENGTH, 0x33, 0x20, 0x30, 0x3F});
        else
            put({I2C_ENCODER_REG_FILTER_STRENGTH, 0x33, 0x20, 0x16, 0x0D});
        put({I2C_ENCODER_REG_FILTER_THRESHOLDS, 0x0A, 0x0F, 0x14});
    }
    put({I2C_ENCODER_REG_FILTER_LEVEL, (UCHAR)d.FilterLevel});

    // 6. Picture structure and quantisation.
    put({I2C_ENCODER_REG_VIDEO_ONLY, (UCHAR)(format == ENCODER_STREAM_VES ? 1 : 0)})
       ({I2C_ENCODER_REG_CONSTANT_RATE, (UCHAR)(constant ? 1 : 0)})
       ({I2C_ENCODER_REG_STRUCTURE, (UCHAR)d.StructureM, (UCHAR)d.StructureN})
       ({I2C_ENCODER_REG_QUANT_77, (UCHAR)d.Value77, 15})
       ({I2C_ENCODER_REG_QUANT_78, 20})
       .Block(I2C_ENCODER_QUANTISER_BLOCK, I2C_ENCODER_QUANTISER_BLOCK_SIZE)
       ({I2C_ENCODER_REG_STRUCTURE_FLAG, (UCHAR)(m_request.StructureFlag ? 1 : 0)})
       ({I2C_ENCODER_REG_FULL_SIZE, (UCHAR)(d.PictureSize == 8 ? 1 : 0)})
       ({I2C_ENCODER_REG_QUANT_7D, 0});

    // 7. Rates.
    if (!constant) put({I2C_ENCODER_REG_AVERAGE_RATE, Hi(d.AverageKbps), Lo(d.AverageKbps)});
    put({I2C_ENCODER_REG_VIDEO_RATE, Hi(d.VideoKbps), Lo(d.VideoKbps)});
    if (!constant) put({I2C_ENCODER_REG_RATE_82, (UCHAR)d.Value82})({I2C_ENCODER_REG_RATE_83, (UCHAR)d.Value83});

    // 8. Audio and the multiplexer.
    const UCHAR fullAudio = m_request.AudioBitRate != 256000 ? 1 : 0;
    put({I2C_ENCODER_REG_RATE_84, 0x5A})
       ({I2C_ENCODER_REG_AUDIO_ONLY, (UCHAR)(format == ENCODER_STREAM_AES ? 1 : 0)})
       ({I2C_ENCODER_REG_AUDIO_91, 0})
       ({I2C_ENCODER_REG_AUDIO_92, 1})
       ({I2C_ENCODER_REG_AUDIO_93, 0})
       ({I2C_ENCODER_REG_AUDIO_RATE_94, fullAudio})
       ({I2C_ENCODER_REG_AUDIO_RATE_95, fullAudio})
       ({I2C_ENCODER_REG_AUDIO_96, 0})
       ({I2C_ENCODER_REG_OUTPUT_HOLD, (UCHAR)m_outputHold});
    if (put.Result() != RES_OK) return put.Result();
    UCHAR output = 0;
    if (!OutputFormatValue(format, &output)) return RES_NO_RESOURCE;
    put({I2C_ENCODER_REG_OUTPUT_FORMAT, output})
       ({I2C_ENCODER_REG_TOTAL_RATE, Hi(d.TotalKbps), Lo(d.TotalKbps)})
       ({I2C_ENCODER_REG_MUX_B2, 0, 0});

    // 9. Program-stream ids.
    if (format == ENCODER_STREAM_PS) put({I2C_ENCODER_REG_PS_VIDEO_ID, 0xE0})({I2C_ENCODER_REG_PS_AUDIO_ID, 0xC0});
    put({I2C_ENCODER_REG_MUX_B5, 0})({I2C_ENCODER_REG_MUX_B6, 2});

    // 10. Transport-stream tables.
    if (format == ENCODER_STREAM_TS) put({I2C_ENCODER_REG_TS_C0, 1, 0})({I2C_ENCODER_REG_TS_C1, 1, 3});
    for (const I2cEncoderBlock& table : I2C_ENCODER_TABLES) put.Block(table.Bytes, table.Length);
    if (format == ENCODER_STREAM_TS)
        put({I2C_ENCODER_REG_TS_RATE_MODE, (UCHAR)(constant ? 0 : 2)})({I2C_ENCODER_REG_TS_C4, 1, 4});

    // 11. Output on.
    put({I2C_ENCODER_REG_OUTPUT_SELECT, I2C_ENCODER_OUTPUT_ON});
    if (m_parameter0 && version >= FIRST_LATE_VERSION && format != ENCODER_STREAM_TS)
        put({I2C_ENCODER_REG_LATE_F6, 0, 0x20});
    return put.Result();
}
