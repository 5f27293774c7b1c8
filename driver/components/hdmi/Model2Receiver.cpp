/*
 * Drives one receiver chip through an operation table whose State entry holds everything the
 * routines share. Creation allocates that state, Start programs the chip and makes the rate timer,
 * and switching the output on arms the timer. From then on interrupts are counted, the timer turns
 * each period's count into a 50/60 Hz flag, and the next format query combines that flag with the
 * chip's line count. The query also does any reprogramming, because the timer callback may not
 * sleep. Stop or Close ends the timer before its state goes away.
 */
#include "driver/components/hdmi/Model2Receiver.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/hdmi/HdmiReceiverSlots.h"
#include "driver/components/hdmi/Model2Registers.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

// Column order of MODEL2_FORMAT_VALUES: Init pairs the two arrays by index, so a register added or
// moved here needs the same change in every row.
const UCHAR MODEL2_FORMAT_REGISTERS[MODEL2_FORMAT_REGISTER_COUNT] = {
    0x01, 0x02, 0x03, 0x04, 0x12, 0x13, 0x14, 0x15, 0x16,
    0x17, 0x18, 0x19, 0x1A, 0x1B, 0x36, 0x3A, 0x3B,
};

// Row numbers are used by kRowFormats and kLineCounts too, so keep all three in step. Example for
// the first two columns: row 0 holds 0x35A0 = 13728, and 13728 / 16 = 858 pixels per line; row 4
// holds 0x6720 = 26400, which gives 1650.
const UCHAR MODEL2_FORMAT_VALUES[MODEL2_FORMAT_ROWS][MODEL2_FORMAT_REGISTER_COUNT] = {
    // 0: 720 x 480 interlaced 60
    {0x35, 0xA0, 0x28, 0x40, 0xC8, 0x20, 0xCC, 0x0A, 0x08, 0x0C, 0x2A, 0x08, 0x14, 0x33, 0x01, 0x00, 0x00},
    // 1: 720 x 480 progressive 60
    {0x35, 0xA0, 0x28, 0x90, 0xC8, 0x30, 0xCE, 0x0A, 0x08, 0x0C, 0x2A, 0x1E, 0x0A, 0x33, 0x00, 0x87, 0x5A},
    // 2: 720 x 576 interlaced 50
    {0x36, 0x00, 0x28, 0x40, 0xC8, 0x20, 0xCC, 0x0A, 0x08, 0x0C, 0x2A, 0x08, 0x14, 0x33, 0x01, 0x00, 0x00},
    // 3: 720 x 576 progressive 50
    {0x36, 0x00, 0x28, 0x90, 0xC8, 0x20, 0xCE, 0x0A, 0x08, 0x0C, 0x2A, 0x1E, 0x0A, 0x33, 0x00, 0x87, 0x5A},
    // 4: 1280 x 720 progressive 60
    {0x67, 0x20, 0xA8, 0x90, 0xC8, 0x20, 0xCE, 0x0A, 0x04, 0x04, 0x2A, 0x28, 0x14, 0x3B, 0x00, 0x4B, 0x2C},
    // 5: 1280 x 720 progressive 50
    {0x7B, 0xC0, 0xA8, 0x90, 0xC8, 0x20, 0xCE, 0x0A, 0x04, 0x04, 0x2A, 0x28, 0x14, 0x3B, 0x00, 0x80, 0x80},
    // 6: 1920 x 1080 interlaced 60
    {0x89, 0x80, 0xA0, 0x90, 0xC8, 0x70, 0xCC, 0x0A, 0x04, 0x04, 0x2A, 0x28, 0x14, 0x3B, 0x00, 0x40, 0xD6},
    // 7: 1920 x 1080 interlaced 50
    {0xA5, 0x00, 0xA0, 0x90, 0xC8, 0x70, 0xCC, 0x0A, 0x04, 0x04, 0x2A, 0x28, 0x14, 0x3B, 0x00, 0x40, 0xD6},
};

namespace {

// One register write; used for the fixed list and for the contrast writes.
struct Model2Setting {
    UCHAR Register;
    UCHAR Value;
};

// The fixed part of the initialisation; it also resets brightness and
// contrast to their start values.
const Model2Setting kFixedSettings[] = {
    {MODEL2_CONTRAST_RED, 0x61}, {MODEL2_CONTRAST_RED_HIGH, 0x00},
    {MODEL2_CONTRAST_GREEN, 0x64}, {MODEL2_CONTRAST_GREEN_HIGH, 0x00},
    {MODEL2_CONTRAST_BLUE, 0x60}, {MODEL2_CONTRAST_BLUE_HIGH, 0x00},
    {0x0B, 0x40}, {0x0C, 0x00},
    {MODEL2_BRIGHTNESS, 0x08}, {MODEL2_BRIGHTNESS_LATCH, 0x00},
    {0x0F, 0x40}, {0x10, 0x00}, {0x11, 0x20}, {0x1C, 0xFF}, {0x1D, 0xC3}, {0x1F, 0xB4},
    {0x20, 0x07}, {0x23, 0x14}, {0x28, 0xBF}, {0x29, 0x02}, {0x2C, 0x00}, {0x2D, 0xE8},
    {0x2E, 0xE0}, {0x2F, 0x00}, {0x30, 0xFF}, {0x31, 0x96}, {0x32, 0x0D}, {0x33, 0x95},
    {0x34, 0xB0}, {0x35, 0xF0}, {0x37, 0x80}, {0x38, 0x80}, {0x39, 0x00}, {0x3C, 0x00},
    {0x3D, 0x00}, {0x3E, 0x00},
};

// The format each row of MODEL2_FORMAT_VALUES is for.
const ULONG kRowFormats[MODEL2_FORMAT_ROWS] = {
    HDMI_FORMAT_480I60, HDMI_FORMAT_480P60, HDMI_FORMAT_576I50, HDMI_FORMAT_576P50,
    HDMI_FORMAT_720P60, HDMI_FORMAT_720P50, HDMI_FORMAT_1080I60, HDMI_FORMAT_1080I50,
};

constexpr ULONG ROW_1080I60 = 6;
// Start programs this row before any line count has been read.
constexpr ULONG INITIAL_ROW = ROW_1080I60;

// Lines per field to the format row, first match wins; the 60 Hz flag
// chooses between the two rows of a line count that both rates share.
struct LineCountRange {
    // Both bounds are inclusive.
    USHORT Min;
    USHORT Max;
    UCHAR Row60;
    UCHAR Row50;
};

// Only the 1080 interlaced and 720 progressive ranges have two different rows. With 562 lines the
// first entry matches and gives row 6 at 60 Hz or row 7 at 50 Hz; with 525 lines the result is row
// 1 whatever the flag says.
const LineCountRange kLineCounts[] = {
    {559, 566, 6, 7}, // 1080 interlaced
    {747, 758, 4, 5}, // 720 progressive
    {622, 628, 3, 3}, // 576 progressive
    {309, 316, 2, 2}, // 576 interlaced
    {522, 528, 1, 1}, // 480 progressive
    {259, 266, 0, 0}, // 480 interlaced
};

constexpr LONG INIT_SETTLE_MS = 400;
constexpr LONG OUTPUT_ON_SETTLE_MS = 600;
constexpr ULONG BRIGHTNESS_MAX = 255, BRIGHTNESS_DEFAULT = 127;
constexpr ULONG CONTRAST_DEFAULT = 63;

Model2ReceiverState* StateOf(HdmiReceiverOps* table) {
    return static_cast<Model2ReceiverState*>(HdmiReceiver_State(table));
}

bool Started(const Model2ReceiverState* state) { return ReadAcquire(&state->Started) != 0; }

// Remembers the first failure of a series while the caller carries on with the remaining writes.
void Keep(RESULT* first, RESULT result) {
    if (*first == RES_OK) *first = result;
}

// The result is a valid index into kRowFormats for any count, so callers need no range check. A
// count of 0 matches no range and ends at row 6.
ULONG RowOfLines(ULONG lines, bool rate60) {
    for (const LineCountRange& range : kLineCounts)
        if (lines >= range.Min && lines <= range.Max) return rate60 ? range.Row60 : range.Row50;
    return ROW_1080I60; // no signal or an unknown count
}

// Does nothing without a timer, so Close may follow Stop. The running flag has to fall together
// with the pointer: if it stayed 1, the next switch to output on would take a newly made timer for
// an armed one and not start it.
void DestroyTimer(Model2ReceiverState* state) {
    if (!state->RateTimer) return;
    ComponentOs_TimerDestroy(state->RateTimer); // cancels it and waits for its DPC
    state->RateTimer = nullptr;
    WriteRelease(&state->TimerRunning, 0);
}

// Destroys an earlier timer first, so a repeated Start does not leak one. If the initialisation
// fails, the new timer stays in the state and the next DestroyTimer releases it.
RESULT CreateTimer(HdmiReceiverOps* table, Model2ReceiverState* state) {
    DestroyTimer(state);
    RESULT result = ComponentOs_TimerCreate(&state->RateTimer);
    if (result != RES_OK) return result;
    // The callback receives the table and not the state, so the table must stay valid until the
    // timer is destroyed.
    const ComponentTimerSettings settings = {Model2Receiver_RateTimer, table,
                                             MODEL2_RATE_PERIOD_MS, 0, MODEL2_RATE_PERIOD_MS, 0};
    return ComponentOs_TimerInit(state->RateTimer, &settings);
}

} // namespace

RESULT Model2Receiver_WriteRegister(Model2ReceiverState* state, UCHAR reg, UCHAR value) {
    if (!state) return RES_NULL_ARG;
    return HdmiReceiver_WriteByte(state->Bus, reg, value);
}

RESULT Model2Receiver_ReadRegister(Model2ReceiverState* state, UCHAR reg, UCHAR* value) {
    if (!state) return RES_NULL_ARG;
    return HdmiReceiver_ReadByte(state->Bus, reg, value);
}

// A failed write does not stop the sequence; the remaining registers are still tried. The routine
// sleeps, so it must not be called from the timer callback.
RESULT Model2Receiver_Init(Model2ReceiverState* state) {
    if (!state) return RES_NULL_ARG;
    RESULT first = RES_OK;
    for (const Model2Setting& setting : kFixedSettings)
        Keep(&first, Model2Receiver_WriteRegister(state, setting.Register, setting.Value));
    // The modulo keeps the index inside the eight rows. Callers set FormatRow before calling.
    const UCHAR* values = MODEL2_FORMAT_VALUES[state->FormatRow % MODEL2_FORMAT_ROWS];
    for (ULONG i = 0; i < MODEL2_FORMAT_REGISTER_COUNT; ++i)
        Keep(&first, Model2Receiver_WriteRegister(state, MODEL2_FORMAT_REGISTERS[i], values[i]));
    ComponentOs_Sleep(INIT_SETTLE_MS);
    return first;
}

// Reads and clears the count in one exchange, so an interrupt arriving meanwhile falls into the
// next period and is not lost. At one interrupt per field, 60 Hz gives about 30 in 500 ms and 50
// Hz about 25; the limit of 28 lies between them.
void Model2Receiver_RateTimer(PVOID context, ComponentTimer*) {
    Model2ReceiverState* state = StateOf(static_cast<HdmiReceiverOps*>(context));
    if (!state) return;
    const LONG count = InterlockedExchange(&state->InterruptCount, 0);
    if (count >= MODEL2_60HZ_INTERRUPTS) {
        WriteRelease(&state->Rate60Hz, 1);
        // Only requests the reprogramming; at DISPATCH_LEVEL the register waits are not possible,
        // so the next format query does the work. A count of 100 or more sets the 60 Hz flag as
        // well.
        if (count >= MODEL2_REINIT_INTERRUPTS) WriteRelease(&state->Reinitialise, 1);
    } else {
        WriteRelease(&state->Rate60Hz, 0);
    }
}

RESULT Model2Receiver_CountInterrupt(HdmiReceiverOps* table) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    // Interrupts are counted whether or not the timer is armed; the count is cleared when the
    // output is switched on, so older ones do not enter the first period.
    InterlockedIncrement(&state->InterruptCount);
    return RES_OK;
}

RESULT Model2Receiver_ClearInterrupts(HdmiReceiverOps* table) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    InterlockedExchange(&state->InterruptCount, 0);
    return RES_OK;
}

// The payload must be present but is not read. Once this succeeds the state holds the bus table
// and Close closes it; if the allocation fails, nothing has been taken over.
RESULT HdmiReceiver_CreateModel2(HdmiReceiverOps* table, const UCHAR* payload, ULONG,
                                 HalBusFunctionTable** buses) {
    if (!table || !payload || !buses) return RES_NULL_ARG;
    PVOID block = nullptr;
    const RESULT result = AllocateBlock(&block, sizeof(Model2ReceiverState));
    if (result != RES_OK) return result;
    auto* state = static_cast<Model2ReceiverState*>(block);
    state->Bus = buses[0];
    // Until the timer has judged a period, line counts shared by both rates are taken as 60 Hz.
    // The set Reinitialise flag makes the first format query program the chip even if it finds the
    // format stored in LastFormat.
    state->FormatRow = INITIAL_ROW;
    state->LastFormat = HDMI_FORMAT_480P60;
    state->Rate60Hz = 1;
    state->Reinitialise = 1;
    // The shared entries go in first, so that the model's own routines assigned below have the
    // last word.
    HdmiReceiver_FillShared(table);
    table->Close = Model2Receiver_Close;
    table->Start = Model2Receiver_Start;
    table->Stop = Model2Receiver_Stop;
    table->SetOutputState = Model2Receiver_SetOutputState;
    table->GetVideoFormat = Model2Receiver_GetVideoFormat;
    table->GetAudioSampleRate = Model2Receiver_GetAudioSampleRate;
    table->IsStarted = Model2Receiver_IsStarted;
    table->SetPictureControl = Model2Receiver_SetPictureControl;
    table->GetPictureControl = Model2Receiver_GetPictureControl;
    table->GetPictureControlRange = Model2Receiver_GetPictureControlRange;
    table->State = state;
    // The bus result is dropped on purpose of the return value: a chip that does not answer does
    // not make creation fail.
    Model2Receiver_WriteRegister(state, MODEL2_OUTPUT_CONTROL, MODEL2_OUTPUT_OFF);
    return RES_OK;
}

// The order matters: the timer callback reaches the state through the table, so the timer must be
// gone before the memory is freed. Clearing State makes later calls through this table return
// RES_NULL_ARG.
RESULT Model2Receiver_Close(HdmiReceiverOps* table) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    DestroyTimer(state); // Stop has normally done so
    HdmiReceiver_CloseBuses(&state->Bus, 1);
    FreeMemory(state);
    table->State = nullptr;
    return RES_OK;
}

// The binding is only checked for null. The output is left off here; SetOutputState turns it on.
RESULT Model2Receiver_Start(HdmiReceiverOps* table, HdmiPathBinding* binding) {
    Model2ReceiverState* state = StateOf(table);
    if (!state || !binding || !state->Bus) return RES_NULL_ARG;
    Model2Receiver_Init(state); // a silent chip does not keep the card from starting
    Model2Receiver_WriteRegister(state, MODEL2_OUTPUT_CONTROL, MODEL2_OUTPUT_OFF);
    WriteRelease(&state->Started, 1);
    // The timer is made here but armed only while the picture output runs.
    const RESULT result = CreateTimer(table, state);
    if (result != RES_OK) return result;
    InterlockedExchange(&state->InterruptCount, 0);
    return RES_OK;
}

RESULT Model2Receiver_Stop(HdmiReceiverOps* table) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    // Format and audio queries begun after this point return RES_NOT_INITIALIZED.
    WriteRelease(&state->Started, 0);
    DestroyTimer(state);
    return RES_OK;
}

// The mask is ignored, and a state other than on or off returns RES_OK without touching the chip.
// A failed register write does not keep the timer from being armed or cancelled; it is reported at
// the end.
RESULT Model2Receiver_SetOutputState(HdmiReceiverOps* table, ULONG outputState, ULONG) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    if (outputState == HDMI_OUTPUT_ON) {
        const RESULT result =
            Model2Receiver_WriteRegister(state, MODEL2_OUTPUT_CONTROL, MODEL2_OUTPUT_ON);
        // The count is cleared before the timer is armed, so the first period holds only its own
        // interrupts.
        InterlockedExchange(&state->InterruptCount, 0);
        WriteRelease(&state->Reinitialise, 1);
        // A second switch to on leaves a running timer and its current period alone. The flag is
        // set only after a successful start, so a failed one is tried again next time.
        if (!ReadAcquire(&state->TimerRunning)) {
            const RESULT armed = ComponentOs_TimerStart(state->RateTimer);
            if (armed != RES_OK) return armed;
            WriteRelease(&state->TimerRunning, 1);
        }
        ComponentOs_Sleep(OUTPUT_ON_SETTLE_MS);
        return result;
    }
    if (outputState == HDMI_OUTPUT_OFF) {
        const RESULT result =
            Model2Receiver_WriteRegister(state, MODEL2_OUTPUT_CONTROL, MODEL2_OUTPUT_OFF);
        // With the output already off, or before Start, the flag is 0 and the cancel is skipped;
        // RateTimer may be null then.
        if (ReadAcquire(&state->TimerRunning)) {
            const RESULT cancelled = ComponentOs_TimerCancel(state->RateTimer);
            if (cancelled != RES_OK) return cancelled;
            WriteRelease(&state->TimerRunning, 0);
        }
        return result;
    }
    return RES_OK;
}

// Turns line count and rate flag into a row, and the row into the format. The call blocks: three
// reads take about 30 ms, and a reprogramming adds about 930 ms, together nearly two rate periods.
RESULT Model2Receiver_GetVideoFormat(HdmiReceiverOps* table, ULONG* format) {
    Model2ReceiverState* state = StateOf(table);
    if (!state || !format) return RES_NULL_ARG;
    if (!Started(state)) return RES_NOT_INITIALIZED;
    UCHAR status = 0, high = 0, low = 0;
    RESULT result = Model2Receiver_ReadRegister(state, MODEL2_STATUS, &status);
    if (result == RES_OK) result = Model2Receiver_ReadRegister(state, MODEL2_LINES_HIGH, &high);
    if (result == RES_OK) result = Model2Receiver_ReadRegister(state, MODEL2_LINES_LOW, &low);
    if (result != RES_OK) {
        *format = HDMI_FORMAT_NONE; // no count read, nothing detected
        return result;
    }
    // The count has 12 bits: eight in the high register and four in the upper half of the low one.
    // 562 is 0x232, so high is 0x23 and the upper half of low is 2: 0x230 | 2.
    const ULONG lines = ((ULONG)high << 4) | (low >> 4);
    const ULONG row = RowOfLines(lines, ReadAcquire(&state->Rate60Hz) != 0);
    *format = kRowFormats[row];
    // Must be stored before Init runs, which takes the row from here.
    state->FormatRow = row;
    // A request made while the chip is programmed is kept for the next query.
    const bool reinitialise = InterlockedExchange(&state->Reinitialise, 0) != 0;
    if (*format != state->LastFormat || reinitialise) {
        state->LastFormat = *format;
        Model2Receiver_Init(state);
    }
    return RES_OK;
}

// The model always reports 48000 Hz and reads no register for it.
RESULT Model2Receiver_GetAudioSampleRate(HdmiReceiverOps* table, ULONG*, ULONG* rate) {
    // The second parameter is ignored and may be null.
    Model2ReceiverState* state = StateOf(table);
    if (!state || !rate) return RES_NULL_ARG;
    if (!Started(state)) return RES_NOT_INITIALIZED;
    *rate = HDMI_AUDIO_RATE_48000;
    return RES_OK;
}

RESULT Model2Receiver_IsStarted(HdmiReceiverOps* table, PVOID) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    // The answer is the status code itself; the pointer argument is not used.
    return Started(state) ? RES_OK : RES_NOT_INITIALIZED;
}

// Does not need a started receiver. An unknown control writes nothing and returns RES_OK.
RESULT Model2Receiver_SetPictureControl(HdmiReceiverOps* table, UCHAR control, UCHAR value) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    RESULT first = RES_OK;
    if (control == HDMI_PICTURE_BRIGHTNESS) {
        Keep(&first, Model2Receiver_WriteRegister(state, MODEL2_BRIGHTNESS, value));
        Keep(&first, Model2Receiver_WriteRegister(state, MODEL2_BRIGHTNESS_LATCH, 0x00));
    } else if (control == HDMI_PICTURE_CONTRAST) {
        // The chip's contrast registers run the other way round.
        const UCHAR inverted = (UCHAR)(MODEL2_CONTRAST_MAX - (value & MODEL2_CONTRAST_MAX));
        // Only the low seven bits of the value count. 0 is written as 127; 0xC0 is masked to 64
        // and written as 63. All three colours get the same value.
        const Model2Setting contrast[] = {
            {MODEL2_CONTRAST_RED, inverted},   {MODEL2_CONTRAST_RED_HIGH, 0x00},
            {MODEL2_CONTRAST_GREEN, inverted}, {MODEL2_CONTRAST_GREEN_HIGH, 0x00},
            {MODEL2_CONTRAST_BLUE, inverted},  {MODEL2_CONTRAST_BLUE_HIGH, 0x00},
        };
        for (const Model2Setting& setting : contrast)
            Keep(&first, Model2Receiver_WriteRegister(state, setting.Register, setting.Value));
    }
    return first;
}

// Green stands for all three colours, which SetPictureControl sets alike. An unknown control
// returns RES_OK and leaves the caller's value as it was, even before the null check.
RESULT Model2Receiver_GetPictureControl(HdmiReceiverOps* table, UCHAR control, UCHAR* value) {
    Model2ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    if (control != HDMI_PICTURE_BRIGHTNESS && control != HDMI_PICTURE_CONTRAST) return RES_OK;
    if (!value) return RES_NULL_ARG;
    // Read into a local, so a bus failure leaves the caller's value unchanged.
    UCHAR read = 0;
    const RESULT result = Model2Receiver_ReadRegister(
        state, control == HDMI_PICTURE_BRIGHTNESS ? MODEL2_BRIGHTNESS : MODEL2_CONTRAST_GREEN, &read);
    if (result != RES_OK) return result;
    *value = control == HDMI_PICTURE_BRIGHTNESS
                 ? read
                 : (UCHAR)(MODEL2_CONTRAST_MAX - (read & MODEL2_CONTRAST_MAX));
    return RES_OK;
}

RESULT Model2Receiver_GetPictureControlRange(HdmiReceiverOps* table, UCHAR control,
                                             HdmiPictureControlRange* range) {
    if (!StateOf(table) || !range) return RES_NULL_ARG;
    // Runs before the control is checked, so the shared fields are filled in even when
    // RES_NOT_SUPPORTED is returned.
    HdmiReceiver_BeginRange(range);
    range->Minimum = 0;
    if (control == HDMI_PICTURE_BRIGHTNESS) {
        range->Maximum = BRIGHTNESS_MAX;
        range->Default = BRIGHTNESS_DEFAULT;
    } else if (control == HDMI_PICTURE_CONTRAST) {
        range->Maximum = MODEL2_CONTRAST_MAX;
        range->Default = CONTRAST_DEFAULT;
    } else {
        return RES_NOT_SUPPORTED;
    }
    return RES_OK;
}
