/*
 * Turns a format slot into register values for the output formatter. Program starts from neutral
 * sizes with all channels off, lets the slot's format code change that set in memory, and then
 * writes the sizes, channels and packing through the unit's bus. Since the whole set is written
 * each time, no size or channel mode carries over from the slot before. Reset loads fixed start
 * values and the code of slot 1. Both use the bus and code table held in the unit, so these must
 * be filled in first.
 */
#include "driver/components/decoders/variant1/VideoOutputFormatter1.h"
#include "driver/components/decoders/variant1/VideoOutput1.h"
#include "driver/components/decoders/variant1/VideoOutput1Registers.h"

namespace {

// These sizes stay in force wherever a format code does not replace them.
constexpr ULONG NEUTRAL_SIZE_H = 350, NEUTRAL_SIZE_V = 240;
constexpr ULONG FULL_SIZE = 512, SMALL_SIZE = 64;
constexpr ULONG CHANNEL_OFF = 3, CHANNEL_MODES = 4;
constexpr ULONG PACKING_ON = 80;
constexpr UCHAR HORIZONTAL_VALUE = 87, VERTICAL_VALUE = 60, H1_MODE = 2, REG_5F_VALUE = 255;
constexpr ULONG SLOT_OF_RESET = 1;

// What a format code makes of the formatter: three horizontal and three
// vertical sizes, the mode of each channel (0..3, 3 = off) and the packing.
struct FormatterValues {
    // Index 0 to 2 stands for H1 to H3 and V1 to V3. A size has to fit ten bits, because
    // WriteSizes splits it into parts of that total width.
    ULONG H[3], V[3];
    ULONG Mode[CHANNEL_MODES];
    ULONG Packing;
};

// Sets a horizontal size and the vertical size of the same index to one value; a code that needs
// them to differ must write the array itself.
void SetSize(FormatterValues& f, ULONG which, ULONG size) { f.H[which] = f.V[which] = size; }

// Changes only what the code calls for, so the caller has to pass the neutral set. Codes without a
// case, such as 3 or 62, leave all channels off and the sizes neutral.
void ApplyCode(FormatterValues& f, ULONG code) {
    switch (code) {
    case 0: case 1: case 2: f.Mode[0] = 0; break;
    case 4: case 5: case 6: f.Mode[1] = 0; break;
    case 8: case 9: case 10: f.Mode[2] = 0; break;
    case 12: case 13: case 14: f.Mode[3] = 0; break;
    case 16: case 20:
        f.Packing = PACKING_ON;
        f.Mode[0] = f.Mode[1] = 0;
        SetSize(f, 0, FULL_SIZE);
        break;
    case 18:
        f.Mode[0] = f.Mode[1] = 0;
        SetSize(f, 0, FULL_SIZE);
        break;
    case 17: case 19: case 21:
        f.Mode[2] = f.Mode[3] = 0;
        SetSize(f, 2, FULL_SIZE);
        break;
    case 24:
        f.Mode[0] = f.Mode[3] = 0;
        SetSize(f, 2, FULL_SIZE);
        break;
    case 32: case 33:
        f.Mode[0] = f.Mode[1] = f.Mode[2] = f.Mode[3] = 0;
        SetSize(f, 0, SMALL_SIZE);
        SetSize(f, 1, FULL_SIZE);
        // Only the horizontal size changes here; V[2] keeps the neutral 240, which is why SetSize
        // is not used.
        f.H[2] = FULL_SIZE;
        break;
    case 34: case 35:
        f.Mode[0] = f.Mode[1] = f.Mode[2] = f.Mode[3] = 0;
        for (ULONG i = 0; i < 3; ++i) SetSize(f, i, SMALL_SIZE);
        break;
    case 46: case 47:
        f.Mode[1] = f.Mode[2] = f.Mode[3] = 0;
        SetSize(f, 0, FULL_SIZE);
        SetSize(f, 1, SMALL_SIZE);
        SetSize(f, 2, FULL_SIZE);
        break;
    case 48: f.Mode[2] = 0; f.Mode[3] = 2; break;
    case 49:
        f.Mode[1] = f.Mode[2] = 0;
        f.Mode[3] = 2;
        SetSize(f, 0, FULL_SIZE);
        break;
    case 50: f.Mode[0] = 1; f.Mode[2] = 0; f.Mode[3] = 2; break;
    case 51:
        f.Mode[0] = 1;
        f.Mode[1] = f.Mode[2] = 0;
        f.Mode[3] = 2;
        SetSize(f, 0, FULL_SIZE);
        break;
    case 63: f.Mode[3] = 2; break;
    default: break;
    }
}

// The result of the field write is dropped, so a failed write does not stop the ones that follow.
void Write(VideoOutput1Unit* unit, const RegisterFieldDescriptor& field, ULONG value) {
    RegisterField_Write(unit->Bus, 0, &field, &value);
}

// The channel's size field: 2 in mode 0, 4 in modes 1 and 2 (channel 2:
// 2), 0 when off.
ULONG ChannelSize(ULONG channel, ULONG mode) {
    if (mode == 0) return 2;
    if (mode == CHANNEL_OFF) return 0;
    return channel == 2 ? 2 : 4;
}

// Each size is split over two fields at a different place. For 350 in all three, H1 becomes 21 and
// 14 (split by 16), H2 becomes 5 and 30 (by 64), and H3 becomes 87 and 2 (by 4).
void WriteSizes(VideoOutput1Unit* unit, const FormatterValues& f) {
    Write(unit, kOutput1Horizontal, HORIZONTAL_VALUE);
    Write(unit, kOutput1H1Mode, H1_MODE);
    Write(unit, kOutput1H1High, f.H[0] >> 4);
    Write(unit, kOutput1H1Low, f.H[0] & 0xF);
    Write(unit, kOutput1H2High, f.H[1] >> 6);
    Write(unit, kOutput1H2Low, f.H[1] & 0x3F);
    Write(unit, kOutput1H3High, f.H[2] >> 2);
    Write(unit, kOutput1H3Low, f.H[2] & 0x3);
    Write(unit, kOutput1Vertical, VERTICAL_VALUE);
    Write(unit, kOutput1V1Mode, 0);
    Write(unit, kOutput1V1High, f.V[0] >> 4);
    Write(unit, kOutput1V1Low, f.V[0] & 0xF);
    Write(unit, kOutput1V2High, f.V[1] >> 6);
    Write(unit, kOutput1V2Low, f.V[1] & 0x3F);
    Write(unit, kOutput1V3High, f.V[2] >> 2);
    Write(unit, kOutput1V3Low, f.V[2] & 0x3);
}

// Channel k drives bit k: channel 2 in mode 0 gets select 4, mask 15 - 4 = 11 and size 2. A
// channel that is off gets select 0 and mask 15.
void WriteChannels(VideoOutput1Unit* unit, const FormatterValues& f) {
    for (ULONG k = 0; k < CHANNEL_MODES; ++k) {
        const Output1ChannelFields& fields = kOutput1Channels[k];
        const ULONG mode = f.Mode[k], bit = 1u << k;
        const ULONG size = ChannelSize(k, mode);
        Write(unit, fields.Mode, mode);
        // Each field takes the bits it has room for.
        Write(unit, fields.Size, size);
        // Channel 3's size is split: for size 4 this field gets 1, while the field written before
        // it holds only the low bits, which are 0.
        if (k == 3) Write(unit, kOutput1Size3High, size >> 2);
        Write(unit, fields.Select, mode == CHANNEL_OFF ? 0 : bit);
        Write(unit, fields.Mask, mode == CHANNEL_OFF ? 15 : 15 - bit);
    }
}

} // namespace

void VideoOutputFormatter1_Reset(VideoOutput1Unit* unit) {
    Write(unit, kOutput1Reg42High, 6);
    Write(unit, kOutput1Reg43Mid, 6);
    Write(unit, kOutput1Reg42Low, 3);
    Write(unit, kOutput1Reg43Top, 0);
    Write(unit, kOutput1Reg6BLow, 0xF);
    Write(unit, kOutput1Reg6CTop, 0);
    Write(unit, kOutput1FormatCode, unit->FormatCodes[SLOT_OF_RESET]);
}

void VideoOutputFormatter1_Program(VideoOutput1Unit* unit, ULONG slot, bool applyCode) {
    // Slot 0 is flagged in two registers, and both are written for the other slots too, so that an
    // earlier slot 0 does not leave its flags set.
    const ULONG slotZero = slot == 0 ? 1 : 0;
    Write(unit, kOutput1SlotZeroFlag, slotZero);
    Write(unit, kOutput1SlotZero, slotZero);
    FormatterValues f = {{NEUTRAL_SIZE_H, NEUTRAL_SIZE_H, NEUTRAL_SIZE_H},
                         {NEUTRAL_SIZE_V, NEUTRAL_SIZE_V, NEUTRAL_SIZE_V},
                         {CHANNEL_OFF, CHANNEL_OFF, CHANNEL_OFF, CHANNEL_OFF},
                         0};
    // The bound keeps a slot past the table from reading beyond FormatCodes. Such a slot, or a
    // call without codes, ends with the four channels off.
    if (applyCode && slot < VIDEO_OUTPUT1_SLOTS) ApplyCode(f, unit->FormatCodes[slot]);
    WriteSizes(unit, f);
    WriteChannels(unit, f);
    Write(unit, kOutput1Packing, f.Packing);
    Write(unit, kOutput1Reg5F, REG_5F_VALUE);
    // The control is cleared only when channel 0 runs in mode 0; in the other modes it keeps what
    // it held.
    if (f.Mode[0] == 0) Write(unit, kOutput1Channel0Control, 0);
}
