/*
 * Fills a receiver operations table with routines that program an HDMI chip and read back its
 * picture format and audio rate. Creation allocates the state, copies the bus pointers into it and
 * hangs it on the table, where each later call finds it. Register traffic goes through
 * Rqh7611_WriteRegister and Rqh7611_ReadRegister, which choose the bus table from the map address.
 * The Started flag, set by Start and cleared by Stop, gates the format and rate queries, while
 * output switching and the hot-plug pulse work without it. Close frees the state, so it has to be
 * the last call.
 */
#include "driver/components/hdmi/Rqh7611Receiver.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/hdmi/HdmiEdidImage.h"
#include "driver/components/hdmi/HdmiReceiverSlots.h"
#include "driver/components/hdmi/Rqh7611TimingTable.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Map holds the map's I2C address, not its index among the bus tables; MapBus translates it when
// the entry is written. Entries are applied from top to bottom.
struct Rqh7611Setting {
    UCHAR Map;
    UCHAR Register;
    UCHAR Value;
};

// The fixed list of the initialisation, after the reset: the addresses of
// the maps, the IO settings, the CP map's free-run setting, the HDMI map
// settings. The registers the driver does not otherwise touch are given by
// number only, as the chip's set-up list gives them.
const Rqh7611Setting kInitSettings[] = {
    {RQH7611_MAP_IO, RQH7611_IO_CEC_ADDRESS, RQH7611_MAP_CEC},
    {RQH7611_MAP_IO, RQH7611_IO_INFOFRAME_ADDRESS, RQH7611_MAP_INFOFRAME},
    {RQH7611_MAP_IO, RQH7611_IO_DPLL_ADDRESS, RQH7611_MAP_DPLL},
    {RQH7611_MAP_IO, RQH7611_IO_REPEATER_ADDRESS, RQH7611_MAP_REPEATER},
    {RQH7611_MAP_IO, RQH7611_IO_EDID_ADDRESS, RQH7611_MAP_EDID},
    {RQH7611_MAP_IO, RQH7611_IO_HDMI_ADDRESS, RQH7611_MAP_HDMI},
    {RQH7611_MAP_IO, RQH7611_IO_CP_ADDRESS, RQH7611_MAP_CP},
    {RQH7611_MAP_IO, 0x01, 0x06},
    {RQH7611_MAP_IO, 0x02, 0xF5},
    {RQH7611_MAP_IO, 0x03, 0x80},
    {RQH7611_MAP_IO, 0x05, 0x2C},
    {RQH7611_MAP_IO, 0x06, 0xA7},
    {RQH7611_MAP_IO, 0x0B, 0x44},
    {RQH7611_MAP_IO, 0x0C, 0x42},
    {RQH7611_MAP_IO, 0x14, 0x3F},
    {RQH7611_MAP_IO, RQH7611_IO_OUTPUT_CONTROL, RQH7611_OUTPUT_OFF},
    {RQH7611_MAP_IO, 0x19, 0x83},
    {RQH7611_MAP_IO, 0x33, 0x40},
    {RQH7611_MAP_CP, RQH7611_CP_FREE_RUN, 0x01},
    {RQH7611_MAP_HDMI, 0x9B, 0x03},
    {RQH7611_MAP_HDMI, 0x00, 0x00},
    {RQH7611_MAP_HDMI, 0x83, 0xFE},
    {RQH7611_MAP_HDMI, 0x6F, 0x0C},
    {RQH7611_MAP_HDMI, 0x85, 0x1F},
    {RQH7611_MAP_HDMI, 0x87, 0x70},
    {RQH7611_MAP_HDMI, 0x8D, 0x04},
    {RQH7611_MAP_HDMI, 0x8E, 0x1E},
    {RQH7611_MAP_HDMI, 0x1A, 0x8A},
    {RQH7611_MAP_HDMI, 0x57, 0xDA},
    {RQH7611_MAP_HDMI, 0x58, 0x01},
    {RQH7611_MAP_HDMI, 0x75, 0x10},
    {RQH7611_MAP_HDMI, 0x90, 0x04},
    {RQH7611_MAP_HDMI, 0x91, 0x1E},
    {RQH7611_MAP_HDMI, 0x9D, 0x02},
};

constexpr LONG RESET_WAIT_MS = 100;
// HDMI asks for at least 100 ms of low level before a source must take the pulse as a new
// connection, so this value should not drop below that.
constexpr LONG HOT_PLUG_LOW_MS = 120;

// IEC 60958 channel-status byte 3 (the sampling-frequency code) to the rate
// code; any other byte reports 48000 Hz.
struct ChannelStatusRate {
    UCHAR StatusByte;
    ULONG Rate;
};

// The whole byte is compared, not just the bits of the frequency code, so 0x82 does not match the
// 0x02 row and gets its 48000 Hz from the fallback.
const ChannelStatusRate kChannelStatusRates[] = {
    {0x00, HDMI_AUDIO_RATE_44100},  {0x02, HDMI_AUDIO_RATE_48000},
    {0x03, HDMI_AUDIO_RATE_32000},  {0x08, HDMI_AUDIO_RATE_88200},
    {0x0A, HDMI_AUDIO_RATE_96000},  {0x0C, HDMI_AUDIO_RATE_176400},
    {0x0E, HDMI_AUDIO_RATE_192000},
};

// The result can be null, and each caller tests it before use.
Rqh7611State* StateOf(HdmiReceiverOps* table) {
    return static_cast<Rqh7611State*>(HdmiReceiver_State(table));
}

// The acquire read pairs with the release write in Start: a thread that sees 1 also sees what
// Start stored before it.
bool Started(const Rqh7611State* state) { return ReadAcquire(&state->Started) != 0; }

// One missing bus table blocks access to all the maps, even when the missing one is the CEC map,
// which MapBus never selects.
bool HasEveryMap(const Rqh7611State* state) {
    for (HalBusFunctionTable* map : state->Maps)
        if (!map) return false;
    return true;
}

// Callers run HasEveryMap first, so the pointer returned here is not null.
HalBusFunctionTable* MapBus(Rqh7611State* state, UCHAR map) {
    switch (map) {
    case RQH7611_MAP_INFOFRAME: return state->Maps[RQH7611_BUS_INFOFRAME];
    case RQH7611_MAP_DPLL: return state->Maps[RQH7611_BUS_DPLL];
    case RQH7611_MAP_REPEATER: return state->Maps[RQH7611_BUS_REPEATER];
    case RQH7611_MAP_HDMI: return state->Maps[RQH7611_BUS_HDMI];
    case RQH7611_MAP_EDID: return state->Maps[RQH7611_BUS_EDID];
    case RQH7611_MAP_CP: return state->Maps[RQH7611_BUS_CP];
    default: return state->Maps[RQH7611_BUS_IO];
    }
}

// Keeps the first failure of a sequence.
void Keep(RESULT* first, RESULT result) {
    // The register write passed as the second argument has already run when this is called, so an
    // earlier failure does not cut a sequence short; it only fixes the result that is reported.
    if (*first == RES_OK) *first = result;
}

// Writes to the bus directly, because Rqh7611_WriteRegister turns any write to the EDID map into a
// call of this function and would recurse without end. The sub-address is one byte, so the image
// may not exceed 256 bytes, or the cast would wrap to offset 0.
RESULT LoadEdid(HalBusFunctionTable* edid) {
    RESULT first = RES_OK;
    for (ULONG offset = 0; offset < HDMI_EDID_SIZE; ++offset)
        Keep(&first, HdmiReceiver_WriteByte(edid, (UCHAR)offset, HDMI_EDID_IMAGE[offset]));
    ComponentOs_Sleep(HDMI_REGISTER_WAIT_MS);
    return first;
}

// The two control writes bracket the low phase of the line. Since a failed write does not end the
// sequence, the line is still raised after an error on the way.
RESULT PulseHotPlug(Rqh7611State* state) {
    RESULT first = RES_OK;
    Keep(&first, Rqh7611_WriteRegister(state, RQH7611_MAP_HDMI, RQH7611_HDMI_HOT_PLUG_CONTROL,
                                       RQH7611_HOT_PLUG_CONTROL_PULSE));
    Keep(&first, Rqh7611_WriteRegister(state, RQH7611_MAP_IO, RQH7611_IO_HOT_PLUG,
                                       RQH7611_HOT_PLUG_LOW));
    ComponentOs_Sleep(HOT_PLUG_LOW_MS);
    Keep(&first, Rqh7611_WriteRegister(state, RQH7611_MAP_IO, RQH7611_IO_HOT_PLUG,
                                       RQH7611_HOT_PLUG_HIGH));
    Keep(&first, Rqh7611_WriteRegister(state, RQH7611_MAP_HDMI, RQH7611_HDMI_HOT_PLUG_CONTROL,
                                       RQH7611_HOT_PLUG_CONTROL_IDLE));
    return first;
}

// Reads the sync measurement: the valid bit is polled first (the last value
// is used when it never comes), then the rest.
RESULT Measure(Rqh7611State* state, ULONG* field, ULONG* block, ULONG* sync, bool* interlaced) {
    UCHAR blockHigh = 0;
    // With a read that waits 10 ms and a further 10 ms sleep, 50 polls take about one second when
    // the valid bit stays clear. Only a bus failure ends the query early.
    for (ULONG poll = 0; poll < RQH7611_MEASUREMENT_POLLS; ++poll) {
        const RESULT result =
            Rqh7611_ReadRegister(state, RQH7611_MAP_CP, RQH7611_CP_BLOCK_HIGH, &blockHigh);
        if (result != RES_OK) return result;
        if (blockHigh & RQH7611_CP_MEASUREMENT_VALID) break;
        ComponentOs_Sleep(HDMI_REGISTER_WAIT_MS);
    }
    // blockHigh is not read again: the byte from the last poll also supplies the interlace flag
    // and the upper block bits. For example, 0x93 with a low byte of 0xD8 is valid and
    // progressive, and gives 0x13D8, a block length of 5080.
    UCHAR blockLow = 0, fieldHigh = 0, fieldLow = 0, syncHigh = 0, syncLow = 0;
    const struct {
        UCHAR map, reg;
        UCHAR* value;
    } reads[] = {
        {RQH7611_MAP_CP, RQH7611_CP_BLOCK_LOW, &blockLow},
        {RQH7611_MAP_CP, RQH7611_CP_FIELD_HIGH, &fieldHigh},
        {RQH7611_MAP_CP, RQH7611_CP_FIELD_LOW, &fieldLow},
        {RQH7611_MAP_HDMI, RQH7611_HDMI_HSYNC_WIDTH_HIGH, &syncHigh},
        {RQH7611_MAP_HDMI, RQH7611_HDMI_HSYNC_WIDTH_LOW, &syncLow},
    };
    // The outputs are assigned only after all five reads succeed, so a failure leaves the caller's
    // values untouched.
    for (const auto& read : reads) {
        const RESULT result = Rqh7611_ReadRegister(state, read.map, read.reg, read.value);
        if (result != RES_OK) return result;
    }
    *interlaced = (blockHigh & RQH7611_CP_INTERLACED) != 0;
    *block = ((ULONG)(blockHigh & RQH7611_CP_BLOCK_HIGH_MASK) << 8) | blockLow;
    *field = ((ULONG)(fieldHigh & RQH7611_CP_FIELD_HIGH_MASK) << 8) | fieldLow;
    *sync = ((ULONG)(syncHigh & RQH7611_HDMI_HSYNC_HIGH_MASK) << 8) | syncLow;
    return RES_OK;
}

} // namespace

RESULT Rqh7611_WriteRegister(Rqh7611State* state, UCHAR map, UCHAR reg, UCHAR value) {
    if (!state || !HasEveryMap(state)) return RES_NULL_ARG;
    if (map == RQH7611_MAP_EDID) return LoadEdid(state->Maps[RQH7611_BUS_EDID]);
    return HdmiReceiver_WriteByte(MapBus(state, map), reg, value);
}

RESULT Rqh7611_ReadRegister(Rqh7611State* state, UCHAR map, UCHAR reg, UCHAR* value) {
    if (!state || !value || !HasEveryMap(state)) return RES_NULL_ARG;
    return HdmiReceiver_ReadByte(MapBus(state, map), reg, value);
}

// The order matters. The reset comes first so that it cannot undo later settings, and the list
// begins with the map addresses because the other maps have to answer at them before they can be
// written. The hot-plug pulse comes last, when the EDID is complete and readable.
RESULT Rqh7611_Init(Rqh7611State* state) {
    RESULT first = RES_OK;
    Keep(&first, Rqh7611_WriteRegister(state, RQH7611_MAP_IO, RQH7611_IO_RESET, RQH7611_RESET_CHIP));
    ComponentOs_Sleep(RESET_WAIT_MS);
    for (const Rqh7611Setting& setting : kInitSettings)
        Keep(&first, Rqh7611_WriteRegister(state, setting.Map, setting.Register, setting.Value));
    // Register and value are placeholders here, as the EDID map address alone triggers the load.
    // It has to finish before the next write lets the source read the memory.
    Keep(&first, Rqh7611_WriteRegister(state, RQH7611_MAP_EDID, 0, 0));
    Keep(&first, Rqh7611_WriteRegister(state, RQH7611_MAP_REPEATER, RQH7611_REPEATER_EDID_ENABLE,
                                       0x01));
    Keep(&first, PulseHotPlug(state));
    ComponentOs_Sleep(HDMI_REGISTER_WAIT_MS);
    return first;
}

RESULT HdmiReceiver_CreateRQH7611(HdmiReceiverOps* table, const UCHAR* payload, ULONG,
                                  HalBusFunctionTable** buses) {
    if (!table || !payload || !buses) return RES_NULL_ARG;
    PVOID block = nullptr;
    const RESULT result = AllocateBlock(&block, sizeof(Rqh7611State));
    if (result != RES_OK) return result;
    auto* state = static_cast<Rqh7611State*>(block);
    // Only the pointers are copied, and the array must have eight entries. A null entry is
    // accepted here and shows up later as RES_NULL_ARG from each register access.
    for (ULONG i = 0; i < RQH7611_BUS_COUNT; ++i) state->Maps[i] = buses[i];
    state->LastFormat = HDMI_FORMAT_NONE;
    // The shared entries go in first, so that the model's own entries assigned below are the ones
    // that remain.
    HdmiReceiver_FillShared(table);
    table->Close = Rqh7611_Close;
    table->Start = Rqh7611_Start;
    table->Stop = Rqh7611_Stop;
    table->SetOutputState = Rqh7611_SetOutputState;
    table->GetVideoFormat = Rqh7611_GetVideoFormat;
    table->GetAudioSampleRate = Rqh7611_GetAudioSampleRate;
    table->IsStarted = Rqh7611_IsStarted;
    table->HotPlugPulse = Rqh7611_HotPlugPulse;
    // From here on the table holds the only reference to the block, which Close releases.
    table->State = state;
    // The picture output stays off until the stream starts.
    Rqh7611_WriteRegister(state, RQH7611_MAP_IO, RQH7611_IO_OUTPUT_CONTROL, RQH7611_OUTPUT_OFF);
    // The result of the output write is dropped, so creation succeeds even when the chip does not
    // answer.
    return RES_OK;
}

RESULT Rqh7611_Close(HdmiReceiverOps* table) {
    Rqh7611State* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    // The bus array lies inside the state, so the buses must be closed before the block is freed.
    HdmiReceiver_CloseBuses(state->Maps, RQH7611_BUS_COUNT);
    FreeMemory(state);
    table->State = nullptr;
    return RES_OK;
}

// The binding is only checked for null. Nothing guards against a second Start, which would reset
// and reprogram the chip again.
RESULT Rqh7611_Start(HdmiReceiverOps* table, HdmiPathBinding* binding) {
    Rqh7611State* state = StateOf(table);
    if (!state || !binding) return RES_NULL_ARG;
    Rqh7611_Init(state); // a silent chip does not keep the card from starting
    // Set only after the initialisation, so that queries do not reach a chip that is still being
    // programmed.
    WriteRelease(&state->Started, 1);
    return RES_OK;
}

// Clears the flag and leaves the chip alone: the picture output keeps its state until
// SetOutputState changes it.
RESULT Rqh7611_Stop(HdmiReceiverOps* table) {
    Rqh7611State* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    WriteRelease(&state->Started, 0);
    return RES_OK;
}

RESULT Rqh7611_SetOutputState(HdmiReceiverOps* table, ULONG outputState, ULONG) {
    Rqh7611State* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    if (outputState == HDMI_OUTPUT_ON)
        return Rqh7611_WriteRegister(state, RQH7611_MAP_IO, RQH7611_IO_OUTPUT_CONTROL,
                                     RQH7611_OUTPUT_ON);
    if (outputState == HDMI_OUTPUT_OFF)
        return Rqh7611_WriteRegister(state, RQH7611_MAP_IO, RQH7611_IO_OUTPUT_CONTROL,
                                     RQH7611_OUTPUT_OFF);
    // Other states are accepted without a register write, and the unnamed mask parameter has no
    // effect.
    return RES_OK;
}

RESULT Rqh7611_GetVideoFormat(HdmiReceiverOps* table, ULONG* format) {
    Rqh7611State* state = StateOf(table);
    if (!state || !format) return RES_NULL_ARG;
    if (!Started(state)) {
        *format = (ULONG)ReadAcquire(&state->LastFormat);
        return RES_NOT_INITIALIZED;
    }
    *format = HDMI_FORMAT_NONE;
    ULONG field = 0, block = 0, sync = 0;
    bool interlaced = false;
    const RESULT result = Measure(state, &field, &block, &sync, &interlaced);
    // A measurement that could not be read detects nothing.
    if (result == RES_OK) *format = Rqh7611_MatchTiming(field, block, sync, interlaced);
    // A failed measurement is stored too: if 720p60 was detected and the next read fails, a query
    // after Stop reports HDMI_FORMAT_NONE, not 720p60.
    WriteRelease(&state->LastFormat, (LONG)*format);
    return result;
}

// The status parameter is ignored and never filled in. The rate is written only after a successful
// read, so the caller should preset it.
RESULT Rqh7611_GetAudioSampleRate(HdmiReceiverOps* table, ULONG*, ULONG* rate) {
    Rqh7611State* state = StateOf(table);
    if (!state || !rate) return RES_NULL_ARG;
    if (!Started(state)) return RES_NOT_INITIALIZED;
    UCHAR statusByte = 0;
    const RESULT result =
        Rqh7611_ReadRegister(state, RQH7611_MAP_HDMI, RQH7611_HDMI_CHANNEL_STATUS_3, &statusByte);
    if (result != RES_OK) return result; // the pin keeps its 48000 Hz
    *rate = HDMI_AUDIO_RATE_48000;
    for (const ChannelStatusRate& entry : kChannelStatusRates)
        if (entry.StatusByte == statusByte) *rate = entry.Rate;
    return RES_OK;
}

// The answer is the result code itself; the second argument is not used.
RESULT Rqh7611_IsStarted(HdmiReceiverOps* table, PVOID) {
    Rqh7611State* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    return Started(state) ? RES_OK : RES_NOT_INITIALIZED;
}

// Does not require Start and does not reload the EDID, so the source rereads whatever the chip's
// memory holds. The caller is blocked for about 160 ms: the 120 ms low phase and four register
// writes.
RESULT Rqh7611_HotPlugPulse(HdmiReceiverOps* table) {
    Rqh7611State* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    return PulseHotPlug(state);
}
