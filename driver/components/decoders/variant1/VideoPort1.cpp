/*
 * Keeps one record per instance for the stream port and writes its configuration, mode and flag to
 * the chip. Create must come first, because the other calls find the bus through the record.
 * SetMode and SetFlag store a value only once the chip has taken it, and Restore replays these
 * stored values.
 */
#include "driver/components/decoders/variant1/VideoPort1.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/components/decoders/variant1/VideoScaler1.h"
#include "driver/components/decoders/variant1/VideoScaler1Registers.h"

namespace {

VideoPort1Record g_records[DECODER_MAX_INSTANCES];

constexpr UCHAR MODE_2_BIT = 0x01, FLAG_BIT = 0x02;
constexpr ULONG CONFIG_RUN = 4;

// The eight bytes go out as two runs of four, and the second is skipped if the first fails. The
// bus's own code is replaced by the port's.
RESULT WriteConfig(const VideoPort1Record* r) {
    RESULT result = DecoderIo_Write(r->Bus, PORT1_REG_CONFIG_LOW, r->Config, CONFIG_RUN);
    if (result == RES_OK)
        result = DecoderIo_Write(r->Bus, PORT1_REG_CONFIG_HIGH, r->Config + CONFIG_RUN, CONFIG_RUN);
    return result == RES_OK ? (RESULT)RES_OK : (RESULT)VIDEO_PORT1_BUS_FAILED;
}

// Sets or clears bits of one register by read, modify and write.
RESULT UpdateByte(HalBusFunctionTable* bus, ULONG reg, UCHAR bits, bool set) {
    UCHAR value = 0;
    RESULT result = DecoderIo_ReadByte(bus, reg, &value);
    if (result != RES_OK) return result;
    value = set ? (UCHAR)(value | bits) : (UCHAR)(value & ~bits);
    return DecoderIo_WriteByte(bus, reg, value);
}

} // namespace

VideoPort1Record* VideoPort1_Find(ULONG instance) {
    // A released record keeps its instance number, so InUse has to be tested as well.
    for (VideoPort1Record& record : g_records)
        if (record.InUse && record.Instance == instance) return &record;
    return nullptr;
}

void VideoPort1_ResetRecords() { RtlZeroMemory(g_records, sizeof(g_records)); }

RESULT VideoPort1_Create(ULONG instance, HalBusFunctionTable* bus, const UCHAR* config) {
    if (instance >= DECODER_MAX_INSTANCES) return VIDEO_SCALER1_NOT_FOUND;
    if (!bus || !config) return VIDEO_SCALER1_BAD_ARGUMENT;
    // An instance opened again without a close keeps its one record.
    VideoPort1Record* r = VideoPort1_Find(instance);
    for (ULONG i = 0; i < DECODER_MAX_INSTANCES && !r; ++i)
        if (!g_records[i].InUse) r = &g_records[i];
    if (!r) return VIDEO_PORT1_NO_RECORD;
    // Clearing the record also forgets an earlier mode and flag, so a later Restore will not bring
    // them back.
    RtlZeroMemory(r, sizeof(*r));
    r->Instance = instance;
    r->Bus = bus;
    RtlCopyMemory(r->Config, config, VIDEO_PORT1_CONFIG_BYTES);
    // The record is taken before the write, so it stays in use even if the configuration fails;
    // another create for the instance reuses it.
    r->InUse = 1;
    return WriteConfig(r);
}

RESULT VideoPort1_Release(ULONG instance) {
    VideoPort1Record* r = VideoPort1_Find(instance);
    if (!r) return VIDEO_PORT1_NOT_FOUND;
    r->InUse = 0;
    return RES_OK;
}

RESULT VideoPort1_Restore(ULONG instance) {
    VideoPort1Record* r = VideoPort1_Find(instance);
    if (!r) return VIDEO_PORT1_NOT_FOUND;
    RESULT result = WriteConfig(r);
    // SetMode refuses 0, so a mode that was never set has to be skipped or Restore would fail.
    if (result == RES_OK && r->Mode != VIDEO_PORT1_MODE_NONE) result = VideoPort1_SetMode(instance, r->Mode);
    if (result == RES_OK) result = VideoPort1_SetFlag(instance, r->Flag);
    return result;
}

RESULT VideoPort1_SetMode(ULONG instance, ULONG mode) {
    VideoPort1Record* r = VideoPort1_Find(instance);
    if (!r) return VIDEO_PORT1_NOT_FOUND;
    if (mode != VIDEO_PORT1_MODE_1 && mode != VIDEO_PORT1_MODE_2) return VIDEO_PORT1_BAD_MODE;
    // Mode 2 sets the bit and mode 1 clears it; the register's other bits are kept.
    RESULT result = UpdateByte(r->Bus, PORT1_REG_MODE, MODE_2_BIT, mode == VIDEO_PORT1_MODE_2);
    if (result == RES_OK) r->Mode = mode;
    return result;
}

RESULT VideoPort1_SetFlag(ULONG instance, ULONG flag) {
    VideoPort1Record* r = VideoPort1_Find(instance);
    if (!r) return VIDEO_PORT1_NOT_FOUND;
    if (flag > 1) return VIDEO_PORT1_BAD_MODE;
    RESULT result = UpdateByte(r->Bus, PORT1_REG_FLAG, FLAG_BIT, flag == 1);
    if (result == RES_OK) r->Flag = flag;
    return result;
}
