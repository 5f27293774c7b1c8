// The RQH7790 register layer's setters and getters: the packing of every
// field into its registers, with the range checks, and the EDID, power and
// free-run sequences. Every entry checks the instance first (0x8823A005, or
// 0x8823A00F while closed), then its pointers (0x8823A010), then its ranges
// (0x8823A009); transfer failures give 0x8823A018 (writes) or 0x8823A017
// (reads). Fields the chip version does not have are refused with
// 0x8823A013.
#include "driver/components/hdmi/Rqh7790Reg.h"

#include "driver/components/hdmi/Rqh7790Registers.h"

namespace {

// Drops the instance pointer and keeps the result alone, for entries that reach the chip purely
// through register calls. GetAudioFormat calls Rqh7790Reg_Use itself because it needs a field of
// the instance.
RESULT Check(ULONG inst) {
    Rqh7790RegInstance* r;
    return Rqh7790Reg_Use(inst, &r);
}

// Versions 1 to 4 are the chips whose missing features are refused.
bool Restricted(ULONG inst) {
    // A version that cannot be read counts as unrestricted, as do version 0 and versions above 4:
    // the function then returns false and the caller goes on to its register writes instead of
    // refusing.
    ULONG version = 0;
    return Rqh7790Reg_GetVersion(inst, &version) == RES_OK && version >= 1 && version <= 4;
}

// The result of the version query is dropped, so callers cannot tell a failed query from a
// version. The zero start value gives a defined answer if the query writes nothing.
ULONG Version(ULONG inst) {
    ULONG version = 0;
    Rqh7790Reg_GetVersion(inst, &version);
    return version;
}

// Turns any nonzero flag into the whole bit, so a caller may pass 1, 0xFF or the bit itself.
// Setters that OR their arguments directly do not do this and need values already in register
// position.
UCHAR Bit(UCHAR flag, UCHAR bit) { return flag ? bit : 0; }

// Writes two 12-bit pairs packed as the chip wants them.
RESULT WritePairs(ULONG inst, USHORT reg, const USHORT* values, ULONG pairs) {
    // Room for four pairs at three bytes each, which SetFreeRunWindow uses in full. A larger pair
    // count would overrun this buffer, and nothing here checks it.
    UCHAR bytes[12] = {};
    // The values are taken two at a time: pair i reads values[2i] and values[2i + 1] and fills
    // bytes 3i to 3i + 2. The array must therefore hold twice as many values as pairs.
    for (ULONG i = 0; i < pairs; ++i) Rqh7790Reg_PackPair(values[2 * i], values[2 * i + 1], &bytes[3 * i]);
    return Rqh7790Reg_Write(inst, reg, (UCHAR)(3 * pairs), bytes);
}

// Joins three bytes, most significant first: 0x01, 0x02, 0x03 gives 0x010203. The casts widen the
// bytes before the shift, and the result stays within 24 bits.
ULONG Big24(const UCHAR* b) { return ((ULONG)b[0] << 16) | ((ULONG)b[1] << 8) | b[2]; }

// One step of a power sequence. The mask selects how SetPowerMode applies it: 0xFF writes Value
// outright, anything else changes the masked bits through Rqh7790Reg_Update, so Value must lie
// inside Mask.
struct RegisterValue {
    USHORT Register;
    UCHAR Mask;  // 0xFF: the whole register
    UCHAR Value;
};

// Power up clears these bits and registers in reverse order of the power
// down, which sets them.
const RegisterValue kPowerDown[] = {
    {RQH7790_OUTPUT_ENABLE, 0x80, 0x80}, {RQH7790_AUDIO_OUTPUT_CONFIG, 0x80, 0x80},
    {RQH7790_POWER_DOWN, 0xFF, 0x01},    {RQH7790_POWER_CONTROL, 0x02, 0x02},
    {RQH7790_CONTROL_13E0, 0x08, 0x08},  {RQH7790_PLL_ENABLE, 0xFF, 0x00},
    {RQH7790_PLL_POWER, 0xFF, 0x01},     {RQH7790_EDID_CONFIG, 0x01, 0x01},
};
// Mirrors kPowerDown entry by entry from its end, so a register added to one table needs its
// counterpart at the opposite place in the other. The PLL enable runs against the other entries:
// it is 0x01 here and 0x00 in the power down.
const RegisterValue kPowerUp[] = {
    {RQH7790_EDID_CONFIG, 0x01, 0x00},   {RQH7790_PLL_POWER, 0xFF, 0x00},
    {RQH7790_PLL_ENABLE, 0xFF, 0x01},    {RQH7790_CONTROL_13E0, 0x08, 0x00},
    {RQH7790_POWER_CONTROL, 0x02, 0x00}, {RQH7790_POWER_DOWN, 0xFF, 0x00},
    {RQH7790_AUDIO_OUTPUT_CONFIG, 0x80, 0x00}, {RQH7790_OUTPUT_ENABLE, 0x80, 0x00},
};

// These two values are compared for equality in SetFreeRun and are also ORed into the input mode
// register there, so they are register bits as well as selectors.
constexpr ULONG FREE_RUN_MODE = 128;
constexpr ULONG FREE_RUN_FORMAT_525 = 32;

} // namespace

// The middle byte shares the top four bits of both values: a's in the high nibble, b's in the low
// one. For a = 1 and b = 858 (0x35A) the bytes are 0x01, 0x03, 0x5A. Bits above the twelfth are
// lost without an error, so callers check for 4095 first.
void Rqh7790Reg_PackPair(USHORT a, USHORT b, UCHAR* out) {
    out[0] = (UCHAR)a;
    out[1] = (UCHAR)(((a >> 8) & 0x0F) << 4 | ((b >> 8) & 0x0F));
    out[2] = (UCHAR)b;
}

// A closed or bad instance is reported ahead of the missing feature, so callers see the same order
// of errors as from the working setters.
RESULT Rqh7790Reg_NotSupported(ULONG inst) {
    RESULT result = Check(inst);
    return result != RES_OK ? result : RQH7790_REG_NOT_SUPPORTED;
}

RESULT Rqh7790Reg_SetInputMode(ULONG inst, UCHAR b, UCHAR mode, UCHAR c, UCHAR d) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Mode 12 is refused on versions 3 and 4 alone, a narrower range than Restricted covers, so
    // that helper cannot stand in for this test.
    if (mode == 12 && Version(inst) >= 3 && Version(inst) <= 4) return RQH7790_REG_NOT_SUPPORTED;
    // The mode is not the register value: 0 becomes 4 and 8 becomes 0, while 4 and 12 pass through
    // the mask unchanged. Other bits of an unexpected mode are cut off by the mask, not refused.
    const UCHAR field = mode == 0 ? 4 : mode == 8 ? 0 : (UCHAR)(mode & 12);
    return Rqh7790Reg_WriteByte(inst, RQH7790_INPUT_MODE, (UCHAR)(field | b | c | d));
}

RESULT Rqh7790Reg_SetOutputClock(ULONG inst, UCHAR flag, UCHAR value) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (value > 7) return RQH7790_REG_BAD_PARAMETER;
    // Bit 7 of the output bus register belongs to this setter and the rest of it to SetOutputBus,
    // so a masked update is used. If the phase write below fails, this bit has already changed.
    result = Rqh7790Reg_Update(inst, RQH7790_OUTPUT_BUS, 0x80, Bit(flag, 0x80));
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, RQH7790_OUTPUT_CLOCK_PHASE, value);
}

RESULT Rqh7790Reg_SetOutputBus(ULONG inst, UCHAR flag, UCHAR a, UCHAR b, UCHAR c) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // The refused values are tested before the first write, so a refusal leaves both registers as
    // they were.
    if (Restricted(inst) && (a == 64 || a == 80 || a == 96 || b == 4 || c == 2))
        return RQH7790_REG_NOT_SUPPORTED;
    // Keeps bit 7, which SetOutputClock sets. Writing the whole byte would undo that call whenever
    // the bus format changes.
    result = Rqh7790Reg_Keep(inst, RQH7790_OUTPUT_BUS, 0x80, (UCHAR)(a | b | c));
    if (result != RES_OK) return result;
    // Bit 7 of the sync output register is set here, though the other bits come from
    // SetSyncOutput, which keeps this one in return. The two calls can thus come in either order.
    return Rqh7790Reg_Update(inst, RQH7790_SYNC_OUTPUT, 0x80, Bit(flag, 0x80));
}

RESULT Rqh7790Reg_MeasureTiming(ULONG inst, ULONG* field, USHORT* line, USHORT* sync,
                                Rqh7790TimingRecord* record) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!field || !line || !sync || !record) return RQH7790_REG_NULL_POINTER;
    // Seven bytes hold three measurements, high byte first: three for the field, two for the line
    // and two for the sync. The top bit of the first byte in each group is a flag and is masked
    // out of the number.
    UCHAR m[7] = {};
    result = Rqh7790Reg_Read(inst, RQH7790_MEASURE_FIELD, sizeof(m), m);
    // The counters go straight into the caller's record, so that part may be touched even when the
    // call fails. The other outputs are set after both reads have succeeded.
    if (result == RES_OK)
        result = Rqh7790Reg_Read(inst, RQH7790_MEASURE_COUNTERS, sizeof(record->Counters),
                                 record->Counters);
    if (result != RES_OK) return result;
    *field = ((ULONG)(m[0] & 0x3F) << 16) | ((ULONG)m[1] << 8) | m[2];
    *line = (USHORT)(((m[3] & 0x0F) << 8) | m[4]);
    *sync = (USHORT)(((m[5] & 0x03) << 8) | m[6]);
    // Taken from the same byte as the line count's upper bits: m[3] = 0x83 with m[4] = 0x5A gives
    // a line of 858 and a LineFlag of 1.
    record->LineFlag = (m[3] >> 7) & 1;
    record->FieldFlag = (m[0] >> 7) & 1;
    record->SyncFlag = (m[5] >> 7) & 1;
    return RES_OK;
}

// Not a plain getter: it reads the colour field of the AVI data and then sets the colour matrix
// mode to suit. A mode written by SetColourMatrix is replaced by this call. The colour is stored
// before that write, so it is valid even if the write then fails.
RESULT Rqh7790Reg_CheckInputColour(ULONG inst, UCHAR* colour) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!colour) return RQH7790_REG_NULL_POINTER;
    UCHAR avi = 0;
    result = Rqh7790Reg_ReadByte(inst, RQH7790_AVI_COLOUR, &avi);
    if (result != RES_OK) return result;
    *colour = (avi >> 5) & 3;
    // A YCbCr input needs no conversion: the matrix goes off.
    return Rqh7790Reg_WriteByte(inst, RQH7790_COLOUR_MATRIX_MODE, *colour ? RQH7790_MATRIX_OFF : 0);
}

RESULT Rqh7790Reg_SetAudioPassThrough(ULONG inst, UCHAR on) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // The low two bits of the packet flags change together, then bit 6 of the audio path. That
    // second bit is also written by SetAudioPacket from Top[1], so whichever call comes last
    // decides it.
    result = Rqh7790Reg_Update(inst, RQH7790_AUDIO_PACKET_FLAGS, 0x03, on ? 0x03 : 0x00);
    if (result != RES_OK) return result;
    return Rqh7790Reg_Update(inst, RQH7790_AUDIO_PATH, 0x40, Bit(on, 0x40));
}

RESULT Rqh7790Reg_SetColourMatrix(ULONG inst, ULONG mode, const SHORT* values) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Mode 4 turns the matrix off and needs no values, which is why it is handled ahead of the
    // null check. The coefficients in the chip are left alone.
    if (mode == 4) return Rqh7790Reg_WriteByte(inst, RQH7790_COLOUR_MATRIX_MODE, RQH7790_MATRIX_OFF);
    if (!values) return RQH7790_REG_NULL_POINTER;
    // Three input offsets, nine coefficients (1/4096), three output offsets.
    for (ULONG i = 0; i < RQH7790_COLOUR_MATRIX_VALUES; ++i) {
        // Positions 3 to 11 are the coefficients. With 4096 as 1.0 their range of -16384 to 16383
        // means -4.0 to just under 4.0; the offsets around them are limited to -4096 to 4095.
        // Every value is checked before anything is sent, so a bad one leaves the old matrix in
        // place.
        const bool coefficient = i >= 3 && i < 12;
        const LONG low = coefficient ? -16384 : -4096, high = coefficient ? 16383 : 4095;
        if (values[i] < low || values[i] > high) return RQH7790_REG_BAD_PARAMETER;
    }
    UCHAR bytes[1 + 2 * RQH7790_COLOUR_MATRIX_VALUES];
    // The mode byte leads the values in one transfer, as the mode register comes right before
    // them. Mode 0 is written as 0 and mode 8 as 2.
    bytes[0] = (UCHAR)(mode / 4);
    for (ULONG i = 0; i < RQH7790_COLOUR_MATRIX_VALUES; ++i) {
        // Negative values go out in two's complement, high byte first, with the sign filling the
        // upper bits: -4096 becomes 0xF0, 0x00. The cast to USHORT keeps the shift from working on
        // a negative number.
        bytes[1 + 2 * i] = (UCHAR)((USHORT)values[i] >> 8);
        bytes[2 + 2 * i] = (UCHAR)values[i];
    }
    return Rqh7790Reg_Write(inst, RQH7790_COLOUR_MATRIX_MODE, sizeof(bytes), bytes);
}

RESULT Rqh7790Reg_SetOutputTotals(ULONG inst, USHORT a, USHORT b, USHORT c, USHORT d) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (a > 4095 || b > 4095 || c > 4095 || d > 4095) return RQH7790_REG_BAD_PARAMETER;
    // The order within a pair matters: SetFreeRun writes 858 x 525 to this same register as the
    // pairs (1, 858) and (1, 525).
    const USHORT values[4] = {a, b, c, d};
    return WritePairs(inst, RQH7790_OUTPUT_TOTALS, values, 2);
}

RESULT Rqh7790Reg_SetOutputSyncFlags(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4,
                                     UCHAR f5) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, RQH7790_OUTPUT_SYNC_FLAGS, (UCHAR)(f0 | f1 | f2 | f3 | f4 | f5));
}

RESULT Rqh7790Reg_SetOutputWindow(ULONG inst, const USHORT* v) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!v) return RQH7790_REG_NULL_POINTER;
    // The first two values are the horizontal pair and may use all 12 bits. The remaining ones are
    // limited to 11 bits, although they are packed in the same 12-bit form.
    if (v[0] > 4095 || v[1] > 4095) return RQH7790_REG_BAD_PARAMETER;
    for (ULONG i = 2; i < RQH7790_OUTPUT_WINDOW_VALUES; ++i)
        if (v[i] > 2047) return RQH7790_REG_BAD_PARAMETER;
    result = WritePairs(inst, RQH7790_OUTPUT_ACTIVE_H, v, 1);
    if (result == RES_OK) result = WritePairs(inst, RQH7790_OUTPUT_ACTIVE_V, &v[2], 2);
    if (result != RES_OK) return result;
    // The third block takes two values that are not neighbours in the caller's array, so they are
    // gathered into a pair of their own before packing.
    const USHORT field2[2] = {v[6], v[10]};
    return WritePairs(inst, RQH7790_OUTPUT_FIELD2, field2, 1);
}

RESULT Rqh7790Reg_SetFreeRunWindow(ULONG inst, const USHORT* v) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!v) return RQH7790_REG_NULL_POINTER;
    if (v[0] > 4095 || v[1] > 4095) return RQH7790_REG_BAD_PARAMETER;
    for (ULONG i = 2; i < RQH7790_FREE_RUN_VALUES; ++i)
        if (v[i] > 2047) return RQH7790_REG_BAD_PARAMETER;
    result = WritePairs(inst, RQH7790_FREE_RUN_H, v, 1);
    if (result != RES_OK) return result;
    // Four pairs, v[2] to v[9], go out as twelve bytes, the same size as the vertical tables in
    // SetFreeRun. That function writes both of these registers too, so a window set here lasts
    // until its next call.
    return WritePairs(inst, RQH7790_FREE_RUN_V, &v[2], 4);
}

RESULT Rqh7790Reg_SetOutputSyncPosition(ULONG inst, USHORT a, USHORT b) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (a > 4095 || b > 4095) return RQH7790_REG_BAD_PARAMETER;
    const USHORT values[2] = {a, b};
    return WritePairs(inst, RQH7790_OUTPUT_SYNC_POSITION, values, 1);
}

RESULT Rqh7790Reg_GetOutputStatus(ULONG inst, UCHAR* flags, USHORT* a, USHORT* b) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!flags || !a || !b) return RQH7790_REG_NULL_POINTER;
    // The first byte carries three flags in bits 5 to 7 and the upper three bits of the first
    // count. The flags are handed out in place, not shifted down. The first count has 11 bits, the
    // second 12: s[2] = 0x02 with s[3] = 0x0D gives 525.
    UCHAR s[4] = {};
    result = Rqh7790Reg_Read(inst, RQH7790_OUTPUT_STATUS, sizeof(s), s);
    if (result != RES_OK) return result;
    *flags = (UCHAR)(s[0] & 0xE0);
    *a = (USHORT)(((s[0] & 0x07) << 8) | s[1]);
    *b = (USHORT)(((s[2] & 0x0F) << 8) | s[3]);
    return RES_OK;
}

RESULT Rqh7790Reg_SetOutputSyncDelay(ULONG inst, UCHAR a, UCHAR b) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Each delay has one nibble, so 15 is the limit for both. For a = 2 and b = 5 the byte is
    // 0x25; a larger b would spill into a's half.
    if (a >= 16 || b > 15) return RQH7790_REG_BAD_PARAMETER;
    return Rqh7790Reg_WriteByte(inst, RQH7790_OUTPUT_SYNC_DELAY, (UCHAR)(a * 16 + b));
}

RESULT Rqh7790Reg_SetOutputLevels(ULONG inst, USHORT a, USHORT b, USHORT c) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (a > 1023 || b > 1023 || c > 1023) return RQH7790_REG_BAD_PARAMETER;
    // The upper eight bits of each 10-bit level get a byte of their own and the low two bits share
    // the fourth. For a = 513 the first byte is 0x80 and the remainder 1 lands in bit 4 of the
    // last byte, whose top two bits stay zero.
    const UCHAR bytes[4] = {(UCHAR)(a >> 2), (UCHAR)(b >> 2), (UCHAR)(c >> 2),
                            (UCHAR)((a & 3) << 4 | (b & 3) << 2 | (c & 3))};
    return Rqh7790Reg_Write(inst, RQH7790_OUTPUT_LEVELS, sizeof(bytes), bytes);
}

RESULT Rqh7790Reg_SetSamplingPhase(ULONG inst, UCHAR a, UCHAR b) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Both arguments go into the upper nibble, a above b: a = 1 and b = 2 give 6, written as 0x60.
    // They must be 0 to 3, as there is no range check: a larger b runs into a's bits and a larger
    // a is cut off by the cast. The low nibble is SetUpsampling's.
    return Rqh7790Reg_Update(inst, RQH7790_SAMPLING, 0xF0, (UCHAR)((a * 4 + b) << 4));
}

RESULT Rqh7790Reg_SetBlankLevels(ULONG inst, USHORT a, USHORT b, USHORT c, USHORT d) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (a > 1023 || b > 1023 || c > 1023 || d > 1023) return RQH7790_REG_BAD_PARAMETER;
    // Same split as in SetOutputLevels, but four values fill the shared byte completely, so a's
    // low bits sit in bits 6 and 7. For a = 941 the first byte is 235 and the remainder 1 adds
    // 0x40 to the last.
    const UCHAR bytes[5] = {(UCHAR)(a >> 2), (UCHAR)(b >> 2), (UCHAR)(c >> 2), (UCHAR)(d >> 2),
                            (UCHAR)((a & 3) << 6 | (b & 3) << 4 | (c & 3) << 2 | (d & 3))};
    return Rqh7790Reg_Write(inst, RQH7790_BLANK_LEVELS, sizeof(bytes), bytes);
}

RESULT Rqh7790Reg_SetOutputEnable(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4,
                                  UCHAR mode) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Replaces the whole register, including bit 7, which the power tables set and clear. A call
    // made while the chip is powered down therefore changes that bit too, unless one of the flags
    // carries it.
    result = Rqh7790Reg_WriteByte(inst, RQH7790_OUTPUT_ENABLE, (UCHAR)(f0 | f1 | f2 | f3 | f4));
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, RQH7790_OUTPUT_CLOCK_MODE, mode == 2 ? 7 : 6);
}

RESULT Rqh7790Reg_SetUpsampling(ULONG inst, UCHAR a, UCHAR b) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Writes the low nibble and leaves the upper one to SetSamplingPhase. The arguments must
    // already be in register position.
    return Rqh7790Reg_Update(inst, RQH7790_SAMPLING, 0x0F, (UCHAR)(a | b));
}

RESULT Rqh7790Reg_SetChromaMode(ULONG inst, UCHAR a, UCHAR b) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Versions 1 to 4 accept neither a zero a nor a b of 0 or 1. Some refused values would pack to
    // the same bits as accepted ones, b = 1 and b = 3 for example, so the test has to look at the
    // arguments and not at the packed byte.
    if (Restricted(inst) && (a == 0 || b == 0 || b == 1)) return RQH7790_REG_NOT_SUPPORTED;
    return Rqh7790Reg_WriteByte(inst, RQH7790_CHROMA_MODE, (UCHAR)((b & 1) | (a & 2)));
}

RESULT Rqh7790Reg_SetOutputFormat(ULONG inst, UCHAR a, UCHAR b, UCHAR c) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (Restricted(inst) && (!a || !b || !c || c == 2)) return RQH7790_REG_NOT_SUPPORTED;
    // Several arguments share a register value: c = 3 is written as 2, and b = 8 as 0. The
    // restriction test above must see the raw arguments, since c = 2 is refused there and c = 3 is
    // not. Example: a = 64, b = 16, c = 3 gives 0x52.
    const UCHAR value = (UCHAR)((a & 64) | (c == 3 ? 2 : (c & 3)) | (b == 8 ? 0 : (b & 24)));
    return Rqh7790Reg_WriteByte(inst, RQH7790_OUTPUT_FORMAT, value);
}

RESULT Rqh7790Reg_SetSyncOutput(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4,
                                UCHAR f5, UCHAR f6, UCHAR last) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Bit 7 is kept because SetOutputBus owns it.
    result = Rqh7790Reg_Keep(inst, RQH7790_SYNC_OUTPUT, 0x80, (UCHAR)(f0 | f1 | f2 | f3 | f4 | f5 | f6));
    if (result != RES_OK) return result;
    // The division moves bit 7 down to bit 0, so 128 and above give 1 and anything lower gives 0.
    return Rqh7790Reg_WriteByte(inst, RQH7790_OUTPUT_SYNC_MODE, (UCHAR)(last / 128));
}

RESULT Rqh7790Reg_SetAudioOutput(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // c lands from bit 2 and d from bit 4: c = 2 and d = 1 give 0x18. Nothing is range checked, so
    // c must stay below 4 to keep clear of d's bits.
    return Rqh7790Reg_WriteByte(inst, RQH7790_AUDIO_OUTPUT, (UCHAR)(((d * 4 + c) * 4) | b | a));
}

RESULT Rqh7790Reg_SetClockOutput(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR e) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // The low nibble is e's, so a larger value would change the bits meant for the flags, which
    // are ORed in as they come.
    if (e > 15) return RQH7790_REG_BAD_PARAMETER;
    return Rqh7790Reg_WriteByte(inst, RQH7790_CLOCK_OUTPUT, (UCHAR)(f0 | f1 | f2 | f3 | e));
}

RESULT Rqh7790Reg_SetPortSelect(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3, UCHAR f4) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, RQH7790_PORT_SELECT, (UCHAR)(f0 | f1 | f2 | f3 | f4));
}

RESULT Rqh7790Reg_SetUpdateHold(ULONG inst, UCHAR flag) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Bit 0 goes out set whatever the flag is. SetFreeRun follows the same rule with its hold
    // values 0x09 and 0x01.
    return Rqh7790Reg_WriteByte(inst, RQH7790_UPDATE_HOLD, (UCHAR)(flag | 1));
}

RESULT Rqh7790Reg_SetAudioPacket(ULONG inst, const Rqh7790AudioPacketConfig* c) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!c) return RQH7790_REG_NULL_POINTER;
    // The layout occupies bits 2 to 6 of the first byte, five bits, so a value above 31 would
    // reach bit 7, which comes from Head.
    if (c->Layout > 31) return RQH7790_REG_BAD_PARAMETER;
    UCHAR bits = 0;
    // The first array entry becomes the top bit: Bits[0] gives 0x80 and Bits[7] gives 0x01.
    for (ULONG i = 0; i < 8; ++i) bits |= Bit(c->Bits[i], (UCHAR)(0x80 >> i));
    const UCHAR bytes[3] = {(UCHAR)((c->Head & 0x83) | (c->Layout << 2) | (c->Low & 0x03)), c->Second,
                            bits};
    result = Rqh7790Reg_Write(inst, RQH7790_AUDIO_PACKET, sizeof(bytes), bytes);
    if (result != RES_OK) return result;
    const UCHAR top = Bit(c->Top[0], 0x80) | Bit(c->Top[1], 0x40) | Bit(c->Top[2], 0x20);
    // The top three bits of the audio path are set here, bit 3 by SetAudioPathBit and the others
    // by SetAudioPath. The masked update leaves those other two setters' bits alone.
    return Rqh7790Reg_Update(inst, RQH7790_AUDIO_PATH, 0xE0, top);
}

RESULT Rqh7790Reg_SetPixelRepetition(ULONG inst, UCHAR value) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Only 0 to 9 are accepted, and the upper nibble is fixed at 9. A value of 0 thus writes 0x90,
    // the same byte SetFreeRun uses.
    if (value > 9) return RQH7790_REG_BAD_PARAMETER;
    return Rqh7790Reg_WriteByte(inst, RQH7790_PIXEL_REPETITION, (UCHAR)(value | 0x90));
}

RESULT Rqh7790Reg_SetAudioPath(ULONG inst, UCHAR a, UCHAR, UCHAR c, UCHAR d) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // The kept mask 0xE8 covers bits 5 to 7 from SetAudioPacket and bit 3 from SetAudioPathBit. An
    // a of 16 is written as 2; other values of a go in unchanged.
    return Rqh7790Reg_Keep(inst, RQH7790_AUDIO_PATH, 0xE8, (UCHAR)(c * 4 | d | (a == 16 ? 2 : a)));
}

RESULT Rqh7790Reg_SetAudioDelay(ULONG inst, UCHAR value) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, RQH7790_AUDIO_DELAY, value);
}

RESULT Rqh7790Reg_SetAudioPathBit(ULONG inst, UCHAR flag) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    return Rqh7790Reg_Update(inst, RQH7790_AUDIO_PATH, 0x08, Bit(flag, 0x08));
}

namespace {

RESULT ReadStatusWord(ULONG inst, USHORT reg, ULONG* out) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!out) return RQH7790_REG_NULL_POINTER;
    UCHAR value = 0;
    result = Rqh7790Reg_ReadByte(inst, reg, &value);
    // The register byte is placed in the top byte of the word, so 0x81 is returned as 0x81000000
    // and callers must test bits 24 to 31. On a failed read the output is not written.
    if (result == RES_OK) *out = (ULONG)value << 24;
    return result;
}

RESULT ReadOne(ULONG inst, USHORT reg, UCHAR* out) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!out) return RQH7790_REG_NULL_POINTER;
    return Rqh7790Reg_ReadByte(inst, reg, out);
}

// For registers written whole from values that need no range check. Callers build the byte before
// the instance is checked, which is harmless since the byte is computed from their arguments
// alone.
RESULT WriteOne(ULONG inst, USHORT reg, UCHAR value) {
    RESULT result = Check(inst);
    return result != RES_OK ? result : Rqh7790Reg_WriteByte(inst, reg, value);
}

// The array must hold at least count bytes; its size cannot be checked here. The callers pass a
// fixed count of 5 or 7.
RESULT WriteBlock(ULONG inst, USHORT reg, UCHAR count, const UCHAR* bytes) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!bytes) return RQH7790_REG_NULL_POINTER;
    return Rqh7790Reg_Write(inst, reg, count, bytes);
}

// An InfoFrame or packet block: two header bytes, then the body.
RESULT ReadFrame(ULONG inst, USHORT reg, UCHAR length, UCHAR* h0, UCHAR* h1, UCHAR* body) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!h0 || !h1 || !body) return RQH7790_REG_NULL_POINTER;
    // Sized for the longest block read through here, the gamut packet with 31 bytes. A greater
    // length would overrun it. Reading into a local first also leaves the caller's buffers
    // untouched when the transfer fails.
    UCHAR bytes[31] = {};
    result = Rqh7790Reg_Read(inst, reg, length, bytes);
    if (result != RES_OK) return result;
    *h0 = bytes[0];
    *h1 = bytes[1];
    // The body receives length - 2 bytes: 17 for the three InfoFrames and 29 for the gamut packet.
    // The caller's buffer must have that room.
    for (ULONG i = 2; i < length; ++i) body[i - 2] = bytes[i];
    return RES_OK;
}

} // namespace

RESULT Rqh7790Reg_GetInputStatus(ULONG inst, ULONG* status) {
    return ReadStatusWord(inst, RQH7790_INPUT_STATUS, status);
}

RESULT Rqh7790Reg_GetPacketStatus(ULONG inst, ULONG* status) {
    return ReadStatusWord(inst, RQH7790_PACKET_STATUS, status);
}

RESULT Rqh7790Reg_GetTmdsCounters(ULONG inst, ULONG* first, ULONG* second) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!first || !second) return RQH7790_REG_NULL_POINTER;
    // Both counters come from one six-byte read, three bytes for each, high byte first.
    UCHAR b[6] = {};
    result = Rqh7790Reg_Read(inst, RQH7790_TMDS_COUNTERS, sizeof(b), b);
    if (result != RES_OK) return result;
    *first = Big24(&b[0]);
    *second = Big24(&b[3]);
    return RES_OK;
}

RESULT Rqh7790Reg_GetErrorCounters(ULONG inst, USHORT* first, USHORT* second) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!first || !second) return RQH7790_REG_NULL_POINTER;
    // Two 16-bit counters, high byte first: 0x01, 0x02 reads as 258.
    UCHAR b[4] = {};
    result = Rqh7790Reg_Read(inst, RQH7790_ERROR_COUNTERS, sizeof(b), b);
    if (result != RES_OK) return result;
    *first = (USHORT)(b[0] << 8 | b[1]);
    *second = (USHORT)(b[2] << 8 | b[3]);
    return RES_OK;
}

RESULT Rqh7790Reg_GetErrorStatus(ULONG inst, UCHAR* value) {
    return ReadOne(inst, RQH7790_ERROR_STATUS, value);
}

RESULT Rqh7790Reg_GetErrorStatus2(ULONG inst, UCHAR* value) {
    return ReadOne(inst, RQH7790_ERROR_STATUS2, value);
}

RESULT Rqh7790Reg_SetAudioClockMode(ULONG inst, UCHAR a, UCHAR b) {
    return WriteOne(inst, RQH7790_AUDIO_CLOCK_MODE, (UCHAR)(a | b));
}

RESULT Rqh7790Reg_SetAudioFifoLevel(ULONG inst, UCHAR value) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // The level has seven bits; a value that would set bit 7 is refused instead of being masked.
    if (value > 127) return RQH7790_REG_BAD_PARAMETER;
    return Rqh7790Reg_WriteByte(inst, RQH7790_AUDIO_FIFO_LEVEL, value);
}

RESULT Rqh7790Reg_GetAudioFifoStatus(ULONG inst, ULONG* value) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!value) return RQH7790_REG_NULL_POINTER;
    UCHAR b[3] = {};
    result = Rqh7790Reg_Read(inst, RQH7790_AUDIO_FIFO_STATUS, sizeof(b), b);
    if (result == RES_OK) *value = Big24(b);
    return result;
}

RESULT Rqh7790Reg_SetHdmiConfig(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3) {
    // Bit 7 is set whatever the flags are, so a caller cannot clear it through this function.
    return WriteOne(inst, RQH7790_HDMI_CONFIG, (UCHAR)(f0 | f1 | f2 | f3 | 0x80));
}

RESULT Rqh7790Reg_SetAudioMute(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    UCHAR status = 0;
    // The input status is needed to build the first byte, so a failed read ends the call before
    // anything is written.
    result = Rqh7790Reg_ReadByte(inst, RQH7790_INPUT_STATUS, &status);
    if (result != RES_OK) return result;
    // Bit 6 of the input status moves down to bit 4, and d and b are clamped to 7 and 127 instead
    // of being refused. With status 0x40, c = 0 and d = 9 the first byte is 0x17.
    const UCHAR bytes[2] = {(UCHAR)(((status / 4) & 0x10) | c | (d > 7 ? 7 : d)),
                            (UCHAR)(a | (b > 127 ? 127 : b))};
    return Rqh7790Reg_Write(inst, RQH7790_AUDIO_MUTE, sizeof(bytes), bytes);
}

RESULT Rqh7790Reg_SetAudioMuteMode(ULONG inst, UCHAR a, UCHAR b, UCHAR c) {
    // Any nonzero argument counts as set: a contributes 4, b contributes 2 and c adds 1 on the
    // next line. On top of the fixed 0x10, all three together give 0x17.
    const UCHAR both = a && b ? 6 : a ? 4 : b ? 2 : 0;
    return WriteOne(inst, RQH7790_AUDIO_MUTE_MODE, (UCHAR)(0x10 + both + (c ? 1 : 0)));
}

RESULT Rqh7790Reg_SetChannelStatusMask(ULONG inst, const UCHAR* bytes) {
    return WriteBlock(inst, RQH7790_AUDIO_CHANNEL_STATUS_MASK, 5, bytes);
}

RESULT Rqh7790Reg_SetChannelStatusMode(ULONG inst, UCHAR value) {
    return WriteOne(inst, RQH7790_AUDIO_CHANNEL_STATUS_MODE, value);
}

RESULT Rqh7790Reg_SetChannelStatus(ULONG inst, const UCHAR* bytes) {
    return WriteBlock(inst, RQH7790_AUDIO_CHANNEL_STATUS, 7, bytes);
}

RESULT Rqh7790Reg_SetPacketFilter(ULONG inst, UCHAR value) {
    return WriteOne(inst, RQH7790_PACKET_FILTER, value);
}

RESULT Rqh7790Reg_SetPacketFilterTypes(ULONG inst, const UCHAR* bytes) {
    return WriteBlock(inst, RQH7790_PACKET_FILTER_TYPES, 5, bytes);
}

RESULT Rqh7790Reg_SetAudioChannelMap(ULONG inst, UCHAR a, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3,
                                     UCHAR g0, UCHAR g1, UCHAR g2) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (a > 7) return RQH7790_REG_BAD_PARAMETER;
    // The map value has a byte to itself, followed by the two flag groups, all sent in one
    // transfer so that the three registers change together.
    const UCHAR bytes[3] = {a, (UCHAR)(f0 | f1 | f2 | f3), (UCHAR)(g0 | g1 | g2)};
    return Rqh7790Reg_Write(inst, RQH7790_AUDIO_CHANNEL_MAP, sizeof(bytes), bytes);
}

RESULT Rqh7790Reg_GetPacketHeaders(ULONG inst, USHORT* counter, UCHAR* headers) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!counter || !headers) return RQH7790_REG_NULL_POINTER;
    UCHAR b[2] = {};
    result = Rqh7790Reg_Read(inst, RQH7790_PACKET_COUNTER, sizeof(b), b);
    // The headers buffer must hold 15 bytes and is filled directly. The counter is stored after
    // both reads succeed, so a failure leaves it alone even if the first read worked.
    if (result == RES_OK) result = Rqh7790Reg_Read(inst, RQH7790_PACKET_HEADERS, 15, headers);
    if (result == RES_OK) *counter = (USHORT)(b[0] << 8 | b[1]);
    return result;
}

RESULT Rqh7790Reg_ReadPacket(ULONG inst, ULONG type, UCHAR* b0, UCHAR* b1, UCHAR* b2, UCHAR* b3,
                             UCHAR* rest) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!b0 || !b1 || !b2 || !b3 || !rest) return RQH7790_REG_NULL_POINTER;
    // Indexed by the packet type, so the order of the rows is part of the interface. A new row may
    // not be longer than the 31-byte buffer below, and the type check must grow with the table.
    static const struct {
        USHORT Register;
        UCHAR Length;
    } kPackets[4] = {{RQH7790_PACKET_AVI, 17},
                     {RQH7790_PACKET_1, 31},
                     {RQH7790_PACKET_AUDIO_INFOFRAME, 14},
                     {RQH7790_PACKET_3, 14}};
    if (type >= 4) return RQH7790_REG_BAD_PARAMETER;
    UCHAR bytes[31] = {};
    result = Rqh7790Reg_Read(inst, kPackets[type].Register, kPackets[type].Length, bytes);
    if (result != RES_OK) return result;
    *b0 = bytes[0];
    *b1 = bytes[1];
    *b2 = bytes[2] & 0x1F;
    *b3 = bytes[3];
    // The rest follows the four separate bytes, so its size depends on the type: 13 bytes for type
    // 0, 27 for type 1 and 10 for types 2 and 3. A buffer of 27 bytes fits every type.
    for (ULONG i = 4; i < kPackets[type].Length; ++i) rest[i - 4] = bytes[i];
    return RES_OK;
}

RESULT Rqh7790Reg_ReadInfoFrameA(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body) {
    return ReadFrame(inst, RQH7790_INFOFRAME_A, 19, h0, h1, body);
}

RESULT Rqh7790Reg_ReadInfoFrameB(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body) {
    return ReadFrame(inst, RQH7790_INFOFRAME_B, 19, h0, h1, body);
}

RESULT Rqh7790Reg_ReadInfoFrameC(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body) {
    return ReadFrame(inst, RQH7790_INFOFRAME_C, 19, h0, h1, body);
}

RESULT Rqh7790Reg_ReadGamutPacket(ULONG inst, UCHAR* h0, UCHAR* h1, UCHAR* body) {
    return ReadFrame(inst, RQH7790_PACKET_GAMUT, 31, h0, h1, body);
}

RESULT Rqh7790Reg_SetControlBits(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d, UCHAR e,
                                 UCHAR f, UCHAR g, UCHAR h) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // h goes to the pulse register and the six combined flags to the one after it. The last
    // argument but one, g, is written separately and replaces its whole register, including bit 3,
    // which the power tables also use.
    const UCHAR bytes[2] = {h, (UCHAR)(a | b | c | d | e | f)};
    result = Rqh7790Reg_Write(inst, RQH7790_CONTROL_PULSE, sizeof(bytes), bytes);
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, RQH7790_CONTROL_13E0, g);
}

RESULT Rqh7790Reg_GetCapabilities(ULONG inst, ULONG* words) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!words) return RQH7790_REG_NULL_POINTER;
    const ULONG version = Version(inst);
    // The table below is known for versions up to 4, so a later chip is refused and the caller's
    // words stay as they were. Version 0 is accepted and reports all zeros.
    if (version > 4) return RQH7790_REG_BAD_PARAMETER;
    for (ULONG i = 0; i < RQH7790_CAPABILITY_WORDS; ++i) words[i] = 0;
    words[0] = version;
    if (version >= 1) {
        words[1] = 1;
        words[3] = 5;
        words[4] = words[5] = words[6] = words[7] = 1;
        words[10] = 1;
    }
    return RES_OK;
}

RESULT Rqh7790Reg_SetAudioOutputConfig(ULONG inst, UCHAR f0, UCHAR f1, UCHAR f2, UCHAR f3,
                                       UCHAR f4) {
    // Writes the full byte, so bit 7, which SetPowerMode sets on power down and clears on power
    // up, takes whatever the flags give it.
    return WriteOne(inst, RQH7790_AUDIO_OUTPUT_CONFIG, (UCHAR)(f0 | f1 | f2 | f3 | f4));
}

RESULT Rqh7790Reg_GetAudioOutputStatus(ULONG inst, UCHAR* bytes) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!bytes) return RQH7790_REG_NULL_POINTER;
    // Fills ten bytes directly in the caller's buffer, which must be at least that large.
    return Rqh7790Reg_Read(inst, RQH7790_AUDIO_OUTPUT_STATUS, 10, bytes);
}

RESULT Rqh7790Reg_GetPortClock(ULONG inst, ULONG selector, ULONG* value) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!value) return RQH7790_REG_NULL_POINTER;
    USHORT reg;
    // The selectors are not consecutive and do not follow the order of the ports: 0 is port B, 8
    // is A, 12 is D and 24 is C. Anything else is refused before the chip is read.
    switch (selector) {
    case 0: reg = RQH7790_PORT_B_CLOCK; break;
    case 8: reg = RQH7790_PORT_A_CLOCK; break;
    case 12: reg = RQH7790_PORT_D_CLOCK; break;
    case 24: reg = RQH7790_PORT_C_CLOCK; break;
    default: return RQH7790_REG_BAD_PARAMETER;
    }
    UCHAR b[3] = {};
    result = Rqh7790Reg_Read(inst, reg, sizeof(b), b);
    if (result == RES_OK) *value = Big24(b);
    return result;
}

RESULT Rqh7790Reg_GetAudioFormat(ULONG inst, UCHAR* flag, UCHAR* rate) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    if (!flag || !rate) return RQH7790_REG_NULL_POINTER;
    UCHAR status = 0;
    result = Rqh7790Reg_ReadByte(inst, RQH7790_AUDIO_STATUS, &status);
    if (result != RES_OK) return result;
    *flag = (status >> 7) & 1;
    *rate = status & 7;
    // Without clock correction the rate from the status register is final. With it, the rate is
    // read again from another register and replaces the first one; if that read fails, the call
    // fails but the outputs already hold the first values.
    if (!r->AudioClockCorrection) return RES_OK;
    UCHAR corrected = 0;
    result = Rqh7790Reg_ReadByte(inst, RQH7790_ACR_RATE, &corrected);
    // The corrected rate sits in bits 1 to 3, not 0 to 2 as in the status register: 0x0A gives 5.
    if (result == RES_OK) *rate = (corrected >> 1) & 7;
    return result;
}

RESULT Rqh7790Reg_SetEdidConfig(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Bits 1 to 3 keep their present state and the others are replaced. That includes bit 0, which
    // the power tables set on power down and clear on power up.
    return Rqh7790Reg_Keep(inst, RQH7790_EDID_CONFIG, 0x0E, (UCHAR)(a | b | c | d));
}

// Loads a 256-byte, two-block image that all ports share, then the parts that differ by port.
// checksums holds one entry for the base block followed by one for each port, and addresses holds
// one entry for each port. There is no rollback: a failure part way leaves the earlier pieces
// loaded.
RESULT Rqh7790Reg_LoadEdid(ULONG inst, const UCHAR* image, const USHORT* addresses,
                           const UCHAR* checksums, UCHAR offset) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!image || !addresses || !checksums) return RQH7790_REG_NULL_POINTER;
    // The base block is sent one byte short because its last byte is the checksum, which comes
    // from checksums[0]; image[127] is never used. The extension is sent in full from image[128].
    constexpr UCHAR kBaseBytes = 127, kExtensionBytes = 128;
    result = Rqh7790Reg_Write(inst, RQH7790_EDID_BASE, kBaseBytes, image);
    if (result == RES_OK) result = Rqh7790Reg_WriteByte(inst, RQH7790_EDID_BASE_CHECKSUM, checksums[0]);
    if (result == RES_OK)
        result = Rqh7790Reg_Write(inst, RQH7790_EDID_EXTENSION, kExtensionBytes, &image[128]);
    if (result == RES_OK) result = Rqh7790Reg_WriteByte(inst, RQH7790_EDID_ADDRESS_OFFSET, offset);
    if (result != RES_OK) return result;
    UCHAR bytes[2 * RQH7790_PORTS];
    for (ULONG port = 0; port < RQH7790_PORTS; ++port) {
        // High byte first, so an address of 0x1000 goes out as 0x10, 0x00.
        bytes[2 * port] = (UCHAR)(addresses[port] >> 8);
        bytes[2 * port + 1] = (UCHAR)addresses[port];
    }
    result = Rqh7790Reg_Write(inst, RQH7790_EDID_PORT_ADDRESSES, sizeof(bytes), bytes);
    if (result != RES_OK) return result;
    // The bytes of an EDID block must add up to 0 modulo 256, so an address that differs between
    // ports needs a checksum for each port. Index 0 was used for the base block, hence the start
    // at 1.
    return Rqh7790Reg_Write(inst, RQH7790_EDID_PORT_CHECKSUMS, RQH7790_PORTS, &checksums[1]);
}

RESULT Rqh7790Reg_GetColourDepth(ULONG inst, UCHAR* high, UCHAR* low) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    if (!high || !low) return RQH7790_REG_NULL_POINTER;
    UCHAR value = 0;
    result = Rqh7790Reg_ReadByte(inst, RQH7790_COLOUR_DEPTH, &value);
    if (result != RES_OK) return result;
    *high = value >> 4;
    *low = value & 0x0F;
    return RES_OK;
}

RESULT Rqh7790Reg_SetPowerMode(ULONG inst, ULONG mode) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    // Modes 0 and 1 both power up; every other value powers down, with no range check.
    const bool up = mode == 0 || mode == 1;
    const RegisterValue* steps = up ? kPowerUp : kPowerDown;
    const ULONG count = up ? sizeof(kPowerUp) / sizeof(kPowerUp[0])
                           : sizeof(kPowerDown) / sizeof(kPowerDown[0]);
    // The order of the table is the order on the chip. A failing step ends the sequence with the
    // earlier steps still applied, so the chip can be left between the two states; running the
    // sequence again starts from its first step.
    for (ULONG i = 0; i < count; ++i) {
        const RegisterValue& s = steps[i];
        result = s.Mask == 0xFF ? Rqh7790Reg_WriteByte(inst, s.Register, s.Value)
                                : Rqh7790Reg_Update(inst, s.Register, s.Mask, s.Value);
        if (result != RES_OK) return RQH7790_REG_READ_FAILED;
    }
    return RES_OK;
}

// Enters free run for mode 128 and leaves it for any other mode. Both directions write the same
// registers in the same order, and they do so whole: the format, input mode, totals, sync flags,
// sync output and pixel repetition set earlier are lost and must be set again afterwards.
RESULT Rqh7790Reg_SetFreeRun(ULONG inst, ULONG mode, ULONG format) {
    RESULT result = Check(inst);
    if (result != RES_OK) return result;
    const bool freeRun = mode == FREE_RUN_MODE;
    // Any format other than 32 is treated as 625 lines; there is no error for an unknown one.
    const bool line525 = format == FREE_RUN_FORMAT_525;
    // Twelve zeros serve both blocks, as the horizontal one reads just the first three. The tables
    // below are already in the packed form of Rqh7790Reg_PackPair: kH525 is the pair (1, 63) and
    // kH625 the pair (1, 65).
    static const UCHAR kNone[12] = {};
    static const UCHAR kH525[3] = {0x01, 0x00, 0x3F}, kH625[3] = {0x01, 0x00, 0x41};
    static const UCHAR kV525[12] = {0x00, 0x07, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
    static const UCHAR kV625[12] = {0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
    static const UCHAR kTotalsNone[6] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    static const UCHAR kTotals525[6] = {0x01, 0x03, 0x5A, 0x01, 0x02, 0x0D}; // 858 x 525
    static const UCHAR kTotals625[6] = {0x01, 0x03, 0x60, 0x01, 0x02, 0x71}; // 864 x 625
    const UCHAR* h = !freeRun ? kNone : line525 ? kH525 : kH625;
    const UCHAR* v = !freeRun ? kNone : line525 ? kV525 : kV625;
    const UCHAR* totals = !freeRun ? kTotalsNone : line525 ? kTotals525 : kTotals625;
    struct Step {
        USHORT Register;
        UCHAR Count;
        const UCHAR* Bytes;
    };
    const UCHAR hold = freeRun ? 0x09 : 0x01, control = freeRun ? 0xB6 : 0x37;
    // The mode and format bits go into the input register as passed, even when free run is being
    // left. For 525-line free run the byte is 128 + 32 + 16 = 0xB0.
    const UCHAR format8 = freeRun ? 0x00 : 0x12, input = (UCHAR)(mode | format | 0x10);
    const UCHAR flags = freeRun && line525 ? 0x08 : 0x00, fill = freeRun ? 0xFF : 0x00;
    const UCHAR sync = 0x38, repetition = 0x90;
    // The steps point at the locals above, so the table cannot outlive this call or be made
    // static. The counts must match the arrays: 3 for h, 12 for v and 6 for the totals. The update
    // hold register is written first.
    const Step steps[] = {
        {RQH7790_UPDATE_HOLD, 1, &hold},       {RQH7790_FREE_RUN_CONTROL, 1, &control},
        {RQH7790_FREE_RUN_H, 3, h},            {RQH7790_FREE_RUN_V, 12, v},
        {RQH7790_OUTPUT_FORMAT, 1, &format8},  {RQH7790_INPUT_MODE, 1, &input},
        {RQH7790_OUTPUT_SYNC_FLAGS, 1, &flags}, {RQH7790_FREE_RUN_FILL, 1, &fill},
        {RQH7790_OUTPUT_TOTALS, 6, totals},    {RQH7790_SYNC_OUTPUT, 1, &sync},
        {RQH7790_PIXEL_REPETITION, 1, &repetition},
    };
    for (const Step& step : steps) {
        result = Rqh7790Reg_Write(inst, step.Register, step.Count, step.Bytes);
        // Stops at the first failure and hands its code on, leaving the registers written so far
        // at their new values.
        if (result != RES_OK) return result;
    }
    return RES_OK;
}
