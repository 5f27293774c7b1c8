// The dual-channel encoder's chip set-up before each start (only what
// changed since the last one is sent) and the master's firmware version read.
#include "driver/components/encoders/DualEncoder.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsThread.h"

namespace {

// The chip's standard code and frame rate of an analog video standard bit.
struct StandardRow {
    // Compared for equality, so a value with several bits set, such as 0x30, matches no row.
    ULONG Bit;
    UCHAR Code;
    UCHAR FrameRate;
};

constexpr UCHAR RATE_25 = 25, RATE_30 = 30;
// The 60-field group: the NTSC standards.
constexpr ULONG SIXTY_FIELD_BITS = 0x7;
constexpr ULONG PAL_B = 0x10;
// New firmware takes 5 for this bit, where the table below gives 4.
constexpr UCHAR PAL_B_CODE_NEW = 5;

// Codes follow the order of the bits, but 0x8 has no row, so 0x10 has code 4. The last row shares
// code 11 with 0x800.
const StandardRow kStandards[] = {
    {0x1, 1, RATE_30},       {0x2, 2, RATE_30},       {0x4, 3, RATE_30},       {0x10, 4, RATE_25},
    {0x20, 5, RATE_25},      {0x40, 6, RATE_25},      {0x80, 7, RATE_25},      {0x100, 8, RATE_25},
    {0x200, 9, RATE_25},     {0x400, 10, RATE_25},    {0x800, 11, RATE_30},    {0x1000, 12, RATE_25},
    {0x2000, 13, RATE_25},   {0x4000, 14, RATE_25},   {0x8000, 15, RATE_25},   {0x10000, 16, RATE_25},
    {0x20000, 17, RATE_25},  {0x40000, 18, RATE_25},  {0x80000, 19, RATE_25},  {0x100000, 11, RATE_30},
};

// Picture width and height of a size code for a 625-line (PAL B) or another
// standard.
void PictureSize(ULONG code, bool palB, ULONG* width, ULONG* height) {
    // Codes are single bits; any other value, such as 3, gets 720 by 480 whatever the standard.
    switch (code) {
    case 1: *width = 352; *height = palB ? 288 : 240; return;
    case 2: *width = 544; *height = palB ? 576 : 480; return;
    case 4: *width = 352; *height = palB ? 576 : 480; return;
    case 8: *width = 720; *height = palB ? 576 : 480; return;
    default: *width = 720; *height = 480; return;
    }
}

// Maps the request bits 1, 2 and 4 to 0, 1 and 2; anything else becomes 0.
UCHAR Filter2Code(ULONG value) {
    switch (value) {
    case 2: return 1;
    case 4: return 2;
    default: return 0;
    }
}

// The default 7000000 is sent as 56; the property's limits give 10 and 80, so the quotient fits
// the single byte.
constexpr ULONG BITRATE_UNIT = 125000;
// Every size above divides evenly by 16: 720 by 576 becomes 45 by 36.
constexpr ULONG OLD_FIRMWARE_SHIFT = 4;
constexpr UCHAR VERSION_INDEX_HIGH = 0, VERSION_INDEX_LOW = 1;
constexpr UCHAR VERSION_BYTE_NONE = 0x80;

} // namespace

// Runs on the version thread after a reset, and again from Configure when that read failed. Each
// byte goes out holding the index and comes back holding the answer.
RESULT CDualEncoder::ReadFirmwareVersion() {
    EncoderPairRecord* pair = Pair();
    UCHAR high = VERSION_INDEX_HIGH, low = VERSION_INDEX_LOW;
    RESULT result = SendCommand(DUAL_ENCODER_CMD_VERSION, 0, DUAL_ENCODER_ONE_BYTE, &high);
    if (result == RES_OK) result = SendCommand(DUAL_ENCODER_CMD_VERSION, 0, DUAL_ENCODER_ONE_BYTE, &low);
    ULONG version = ENCODER_FIRMWARE_FAILED;
    // For example, bytes 1 and 2 make 0x102, while 0x80 in both makes 0.
    if (result == RES_OK)
        version = high == VERSION_BYTE_NONE && low == VERSION_BYTE_NONE ? 0 : (ULONG)high << 8 | low;
    if (pair) {
        // The version is stored before the flag is cleared, so a channel released from
        // WaitMasterReady sees the new one. Both happen after a failed read too, or the channels
        // would wait for their timeout.
        InterlockedExchange(&pair->FirmwareVersion, (LONG)version);
        InterlockedExchange(&pair->MasterInitialising, 0);
    }
    return result;
}

void CDualEncoder::VersionThread(PVOID context) {
    CDualEncoder* self = static_cast<CDualEncoder*>(context);
    // Keeps the version read off the mailbox for 3 s after the reset.
    self->m_delay->SleepMs(VERSION_DELAY_MS);
    self->ReadFirmwareVersion();
    self->m_thread->Exit();
}

RESULT CDualEncoder::Configure() {
    WaitMasterReady();
    if (FirmwareVersion() == ENCODER_FIRMWARE_FAILED) {
        RESULT result = ReadFirmwareVersion();
        // Nothing has been sent yet, so m_sent still holds for the next attempt.
        if (result != RES_OK) return result;
    }
    const ULONG version = FirmwareVersion();
    const bool newFirmware = NewFirmware();
    UCHAR value;
    // SendCommand needs a writable byte, hence the local copy.
    auto send = [this](UCHAR command, UCHAR byte) {
        UCHAR data = byte;
        SendCommand(command, 0, DUAL_ENCODER_ONE_BYTE, &data);
    };

    // 2. Output format.
    if (m_settings.OutputFormat != m_sent.OutputFormat) {
        send(DUAL_ENCODER_CMD_OUTPUT_FORMAT, m_settings.OutputFormat == DUAL_ENCODER_OUTPUT_FORMAT_FLAGGED ? 1 : 0);
        m_sent.OutputFormat = m_settings.OutputFormat;
    }
    m_delay->SleepMs(CONFIGURE_PAUSE_MS);

    // 4. Standard and frame rate.
    UCHAR code = 4, frameRate = RATE_25;
    // A standard without a row keeps code 4 and 25 frames from above.
    for (const StandardRow& row : kStandards) {
        if (row.Bit != m_videoStandard) continue;
        code = row.Code;
        frameRate = row.FrameRate;
        break;
    }
    if (m_videoStandard == PAL_B && newFirmware) code = PAL_B_CODE_NEW;
    // Kept in a variable because the picture size below depends on it too: size 8 is 576 lines
    // high for PAL B and 480 otherwise. m_sent.StandardCode is updated only after that.
    const bool standardChanged = code != m_sent.StandardCode;
    if (standardChanged) {
        send(DUAL_ENCODER_CMD_STANDARD, code);
        send(DUAL_ENCODER_CMD_FRAME_RATE, frameRate);
    }

    // 5, 6. Rate mode and bit rate.
    if (m_settings.RateMode != m_sent.RateMode) {
        // Only mode 1 is sent as 1; the default 2 goes out as 0.
        send(DUAL_ENCODER_CMD_RATE_MODE, m_settings.RateMode == 1 ? 1 : 0);
        m_sent.RateMode = m_settings.RateMode;
    }
    if (m_settings.BitRate != m_sent.BitRate) {
        send(DUAL_ENCODER_CMD_BITRATE, (UCHAR)(m_settings.BitRate / BITRATE_UNIT));
        m_sent.BitRate = m_settings.BitRate;
    }

    // 7. Picture size, two bytes each, low byte first (old firmware counts
    // in units of 16 pixels).
    if (standardChanged || m_settings.PictureSize != m_sent.PictureSize) {
        ULONG width, height;
        PictureSize(m_settings.PictureSize, m_videoStandard == PAL_B, &width, &height);
        if (!newFirmware) {
            width >>= OLD_FIRMWARE_SHIFT;
            height >>= OLD_FIRMWARE_SHIFT;
        }
        // 720 is 0x2D0, so new firmware gets 0xD0, 0x02; old firmware gets 45, 0.
        UCHAR size[2] = {(UCHAR)width, (UCHAR)(width >> 8)};
        SendCommand(DUAL_ENCODER_CMD_WIDTH, 0, DUAL_ENCODER_TWO_BYTES, size);
        size[0] = (UCHAR)height;
        size[1] = (UCHAR)(height >> 8);
        SendCommand(DUAL_ENCODER_CMD_HEIGHT, 0, DUAL_ENCODER_TWO_BYTES, size);
    }
    m_sent.StandardCode = code;
    m_sent.PictureSize = m_settings.PictureSize;

    // 8. Property 57.
    if (m_settings.Filter2 != m_sent.Filter2) {
        send(DUAL_ENCODER_CMD_FILTER_2, Filter2Code(m_settings.Filter2));
        m_sent.Filter2 = m_settings.Filter2;
    }
    m_delay->SleepMs(CONFIGURE_PAUSE_MS);

    // 10. The filter flag.
    value = m_settings.Filter == 0 && !(m_videoStandard & SIXTY_FIELD_BITS) ? 1 : 0;
    // Later firmware takes the flag inverted: PAL B with Filter 0 gives 1 up to 0x200 and 0 from
    // 0x201. The limit differs from NewFirmware, which includes 0x200.
    if (version > 0x200) value ^= 1;
    if (value != m_sent.FilterFlag) {
        send(DUAL_ENCODER_CMD_FILTER_FLAG, value);
        m_sent.FilterFlag = value;
    }

    // 11, 12. Variant and firmware settings.
    if (m_variant != 0) {
        // Variant 1 sends 7, variants 2 and 3 send 9. These settings have no entry in m_sent, so
        // they go out at each start.
        send(DUAL_ENCODER_CMD_VARIANT_2E, m_variant == 1 ? 7 : 9);
        send(DUAL_ENCODER_CMD_VARIANT_2C, 9);
    }
    // Version 0x101 gets these only with variant 0, new firmware with any variant.
    if ((version == 0x101 && m_variant == 0) || newFirmware) {
        send(DUAL_ENCODER_CMD_VARIANT_36, 0);
        send(DUAL_ENCODER_CMD_VARIANT_28, 0);
    }
    return RES_OK;
}
