/*
 * Fills a receiver table with slots that turn each call into device library calls, and supplies
 * the callbacks through which the library reaches the I2C buses and reports InfoFrames and events.
 * Creation allocates one state record and keeps it both in the table and in g_glue, because the
 * callbacks are not given a table. Start configures and opens the library, loads the EDID, pulses
 * the hot-plug lines and sets the outputs, and only then raises Started; format and audio queries
 * are refused before that. From then on events choose the output timing and InfoFrames the colour
 * matrix. Close undoes creation.
 */
#include "driver/components/hdmi/Rqh7790Receiver.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/hdmi/HdmiEdidImage.h"
#include "driver/components/hdmi/HdmiReceiverSlots.h"
#include "driver/components/hdmi/Rqh7790Lib.h"
#include "driver/components/hdmi/Rqh7790Registers.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/os/PoolMemory.h"

const USHORT RQH7790_PORT_ADDRESSES[RQH7790_PORTS] = {0x1000, 0x2000, 0x3000, 0x4000};

namespace {

// The I2C callbacks find their bus tables through this pointer. It also marks the single receiver
// as taken: creation sets it as its last step, so a failed allocation leaves it null.
Rqh7790GlueState* g_glue;

Rqh7790GlueState* StateOf(HdmiReceiverOps* table) {
    return static_cast<Rqh7790GlueState*>(HdmiReceiver_State(table));
}

// The acquire read pairs with the release writes in Start and Stop: a caller that sees 1 also sees
// the set-up written before it.
bool Started(const Rqh7790GlueState* state) { return ReadAcquire(&state->Started) != 0; }

ULONG InstanceOf(HdmiReceiverOps* table) { return (ULONG)table->InstanceIndex; }

// Device 0x82 selects the expander's table and any other address the chip's. Both tables must be
// present even if only one is wanted; the null result becomes RES_NULL_ARG in the transfer
// callbacks.
HalBusFunctionTable* BusFor(UCHAR device) {
    if (!g_glue || !g_glue->Chip || !g_glue->Expander) return nullptr;
    return device == RQH7790_EXPANDER_ADDRESS ? g_glue->Expander : g_glue->Chip;
}

// Blocks the caller for at least 1120 ms: 120 ms with the lines low, then 1000 ms after raising
// them. Only the result of raising the lines is returned.
RESULT PulseHotPlug(ULONG inst) {
    Rqh7790Lib_SetHotPlugMask(inst, 0);
    ComponentOs_Sleep(RQH7790_HOT_PLUG_LOW_MS);
    const RESULT result = Rqh7790Lib_SetHotPlugMask(inst, RQH7790_HOT_PLUG_ALL);
    ComponentOs_Sleep(RQH7790_HOT_PLUG_SETTLE_MS);
    return result;
}

// Frees the state and closes the bus tables it keeps; the library instance
// is closed first when a Stop did not.
void Release(Rqh7790GlueState* state, ULONG inst) {
    const Rqh7790Instance* record = Rqh7790Lib_Instance(inst);
    if (record && record->Open) Rqh7790Lib_Close(inst);
    // Chip and Expander are passed as an array of two, so the fields must stay adjacent. The
    // library is closed before them because its transfers run over these buses.
    HdmiReceiver_CloseBuses(&state->Chip, 2);
    if (g_glue == state) g_glue = nullptr;
    FreeMemory(state);
}

} // namespace

Rqh7790GlueState* Rqh7790Glue_State() { return g_glue; }

void Rqh7790Glue_Reset() { g_glue = nullptr; }

RESULT HdmiReceiver_CreateRQH7790(HdmiReceiverOps* table, const UCHAR* payload, ULONG,
                                  HalBusFunctionTable** buses) {
    if (!table || !payload || !buses) return RES_NULL_ARG;
    // One model-1 receiver per driver: its state and library instance are
    // single records, which a second receiver would take from the first.
    if (g_glue) return RES_BUSY;
    PVOID block = nullptr;
    const RESULT result = AllocateBlock(&block, sizeof(Rqh7790GlueState));
    if (result != RES_OK) return result;
    auto* state = static_cast<Rqh7790GlueState*>(block);
    state->Chip = buses[0];
    state->Expander = buses[1];
    state->LastFormat = HDMI_FORMAT_NONE;
    HdmiReceiver_FillShared(table);
    table->Close = Rqh7790Receiver_Close;
    table->Start = Rqh7790Receiver_Start;
    table->Stop = Rqh7790Receiver_Stop;
    table->ReservedQuery = Rqh7790Receiver_ReservedQuery;
    table->GetVideoFormat = Rqh7790Receiver_GetVideoFormat;
    table->GetAudioSampleRate = Rqh7790Receiver_GetAudioSampleRate;
    table->IsStarted = Rqh7790Receiver_IsStarted;
    table->HotPlugPulse = Rqh7790Receiver_HotPlugPulse;
    table->State = state;
    // The slots pass this index to the library with each call.
    table->InstanceIndex = Rqh7790Lib_CurrentInstance();
    g_glue = state;
    return RES_OK;
}

RESULT Rqh7790Receiver_Close(HdmiReceiverOps* table) {
    Rqh7790GlueState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    Release(state, InstanceOf(table));
    table->State = nullptr;
    return RES_OK;
}

// The library's results are not checked here: a receiver that does not
// answer still counts as started, and its slots report what they find.
RESULT Rqh7790Receiver_Start(HdmiReceiverOps* table, HdmiPathBinding* binding) {
    Rqh7790GlueState* state = StateOf(table);
    if (!state || !binding || !state->Chip) return RES_NULL_ARG;
    const ULONG inst = InstanceOf(table);
    // This must precede Open, which already needs the address and the transfer callbacks to talk
    // to the chip. The defaults are copied first, as the copy would overwrite the three fields set
    // after it.
    if (Rqh7790Config* config = Rqh7790Lib_Config(inst)) {
        *config = RQH7790_CONFIG;
        config->Address = RQH7790_I2C_ADDRESS;
        config->Read = Rqh7790Glue_I2cRead;
        config->Write = Rqh7790Glue_I2cWrite;
    }
    Rqh7790Lib_Open(inst);
    // Raising all four lines first gives the later pulse a real falling edge: the lines go 0x0F,
    // 0x00, 0x0F.
    Rqh7790Lib_SetHotPlugMask(inst, RQH7790_HOT_PLUG_ALL);
    Rqh7790Lib_RegisterCallbacks(inst, nullptr, Rqh7790Glue_OnPort, Rqh7790Glue_OnInfoFrame,
                                 Rqh7790Glue_OnEvent);
    // The last entry must be 1 here: with 0 the library treats the EDID as external and LoadEdid
    // refuses the image without any transfer.
    const ULONG config[4] = {1, 0, 0, 1};
    Rqh7790Lib_SetConfig(inst, config);
    Rqh7790Lib_LoadEdid(inst, HDMI_EDID_IMAGE, RQH7790_PORT_ADDRESSES,
                        RQH7790_EDID_ADDRESS_OFFSET_VALUE);
    // The pulse follows the EDID load because a connected source reads the EDID again when its
    // line rises.
    PulseHotPlug(inst);
    Rqh7790Lib_SetOutputMode(inst);
    // RGB is assumed until an AVI InfoFrame says otherwise.
    Rqh7790Lib_SetColourMatrix(inst, RQH7790_MATRIX_MODE_RGB_TO_YCBCR);
    Rqh7790Lib_SetOutputFormat(inst);
    Rqh7790Lib_SetAudioOutput(inst);
    Rqh7790Lib_SetAudioPath(inst);
    // Written last, so that queries are let through only once the set-up above has run.
    WriteRelease(&state->Started, 1);
    return RES_OK;
}

RESULT Rqh7790Receiver_Stop(HdmiReceiverOps* table) {
    Rqh7790GlueState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    // Cleared before the library closes, so that new queries are turned away first.
    WriteRelease(&state->Started, 0);
    Rqh7790Lib_Close(InstanceOf(table));
    return RES_OK;
}

RESULT Rqh7790Receiver_ReservedQuery(HdmiReceiverOps* table, ULONG* out) {
    if (!table || !out) return RES_INVALID_ARG;
    const ULONG inst = InstanceOf(table);
    const Rqh7790Instance* record = Rqh7790Lib_Instance(inst);
    // With a closed instance, or one that cannot be acquired, the output keeps the caller's value
    // and the result is still RES_OK.
    if (record && record->Open && Rqh7790Lib_AcquireInstance(inst) == RES_OK) {
        *out = record->Reserved2;
        Rqh7790Lib_ReleaseInstance(inst);
    }
    return RES_OK;
}

RESULT Rqh7790Receiver_GetVideoFormat(HdmiReceiverOps* table, ULONG* format) {
    Rqh7790GlueState* state = StateOf(table);
    if (!state || !format) return RES_NULL_ARG;
    if (!Started(state)) return RES_NOT_INITIALIZED;
    const ULONG inst = InstanceOf(table);
    // Detection runs with the instance held, and the release follows whatever detection returns.
    // If the acquire fails, neither the output nor LastFormat changes.
    RESULT result = Rqh7790Lib_AcquireInstance(inst);
    if (result != RES_OK) return result;
    // Preset so that there is a defined value to hand out: the output and LastFormat are written
    // even when detection reports an error.
    ULONG detected = HDMI_FORMAT_NONE;
    result = Rqh7790Lib_DetectFormat(inst, &detected);
    Rqh7790Lib_ReleaseInstance(inst);
    *format = detected;
    state->LastFormat = detected;
    return result;
}

RESULT Rqh7790Receiver_GetAudioSampleRate(HdmiReceiverOps* table, ULONG* status, ULONG* rate) {
    Rqh7790GlueState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    if (!Started(state)) return RES_NOT_INITIALIZED;
    return Rqh7790Lib_GetAudioFormat(InstanceOf(table), status, rate);
}

RESULT Rqh7790Receiver_IsStarted(HdmiReceiverOps* table, PVOID nonNull) {
    Rqh7790GlueState* state = StateOf(table);
    if (!state || !nonNull) return RES_NULL_ARG;
    return Started(state) ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT Rqh7790Receiver_HotPlugPulse(HdmiReceiverOps* table) {
    if (!StateOf(table)) return RES_NULL_ARG;
    return PulseHotPlug(InstanceOf(table));
}

// The register number goes out as a one-byte prefix ahead of the data. Device only picks the bus
// table and is not passed on to it.
RESULT Rqh7790Glue_I2cWrite(Rqh7790Transfer* transfer) {
    HalBusFunctionTable* bus = transfer ? BusFor(transfer->Device) : nullptr;
    if (!bus || !bus->Write) return RES_NULL_ARG;
    return bus->Write(bus, &transfer->Register, 1, transfer->Data, transfer->Count);
}

RESULT Rqh7790Glue_I2cRead(Rqh7790Transfer* transfer) {
    HalBusFunctionTable* bus = transfer ? BusFor(transfer->Device) : nullptr;
    if (!bus || !bus->Read) return RES_NULL_ARG;
    return bus->Read(bus, &transfer->Register, 1, transfer->Data, transfer->Count);
}

// Cable changes of the ports need nothing from the glue.
void Rqh7790Glue_OnPort(ULONG, ULONG) {}

// The AVI InfoFrame's colour space: an RGB source (0, or a value the
// standard does not define) is converted to YCbCr, a YCbCr one passes as it is.
void Rqh7790Glue_OnInfoFrame(ULONG kind, const UCHAR* data, ULONG length) {
    // The length must exceed the index, or the read below would pass the end of the record.
    if (kind != RQH7790_ID_AVI || !data || length <= RQH7790_AVI_RECORD_COLOUR_SPACE) return;
    const UCHAR colourSpace = data[RQH7790_AVI_RECORD_COLOUR_SPACE];
    // For example, 2 (YCbCr 4:4:4) turns the matrix off, while 0 and an undefined 5 both select
    // the RGB conversion.
    const bool rgb = colourSpace == 0 || colourSpace > 3;
    Rqh7790Lib_SetColourMatrix(Rqh7790Lib_CurrentInstance(),
                               rgb ? RQH7790_MATRIX_MODE_RGB_TO_YCBCR : RQH7790_MATRIX_MODE_OFF);
}

// Events carry a code but no instance, so the library's current one is used.
void Rqh7790Glue_OnEvent(ULONG code) {
    const ULONG inst = Rqh7790Lib_CurrentInstance();
    switch (code) {
    case RQH7790_ID_INPUT_ACTIVE: {
        // The format stays at none if detection writes nothing. Plugging in a 720p60 source yields
        // format 1 and its output timing; a format without output timing, such as 14, is refused
        // by SetVideoFormat and leaves the state unchanged.
        ULONG format = HDMI_FORMAT_NONE;
        Rqh7790Lib_DetectFormatDelayed(inst, &format);
        Rqh7790Lib_SetVideoFormat(inst, format);
        break;
    }
    // Returns to the matrix Start chose, so the next source does not inherit the setting of the
    // last one.
    case RQH7790_ID_INPUT_LOST: Rqh7790Lib_SetColourMatrix(inst, RQH7790_MATRIX_MODE_RGB_TO_YCBCR); break;
    case RQH7790_ID_AUDIO_LAYOUT: {
        ULONG flag = 0, rate = 0;
        // Both values are dropped here; GetAudioSampleRate asks the library afresh.
        Rqh7790Lib_GetAudioFormat(inst, &flag, &rate);
        break;
    }
    default: break;
    }
}
