// The RQH7790 device library: opening and closing instance 0, its
// configuration, the output set-up, the EDID and hot-plug lines, and the
// enabling of its events.
#include "driver/components/hdmi/Rqh7790Lib.h"

#include "driver/components/hdmi/HdmiFormats.h"
#include "driver/components/hdmi/Rqh7790LibInternal.h"
#include "driver/components/hdmi/Rqh7790Os.h"

namespace {

// Builds the start-up value of g_work, which Rqh7790Lib_Reset assigns again later. StoredFormat
// and Countdown are set apart from the zero fill because a Countdown of 0 lies within the range
// the poll counts down, while 255 lies outside it.
constexpr Rqh7790LibState InitialState() {
    Rqh7790LibState state{};
    state.StoredFormat = HDMI_FORMAT_NONE;
    state.Countdown = RQH7790_COUNTDOWN_IDLE;
    // Each row carries its own index as Id. Every id starts masked except RQH7790_ID_INPUT_ACTIVE,
    // so an active input can be reported before any id is enabled; the others stay silent until
    // Rqh7790Lib_EnableInterrupt clears their mask.
    for (ULONG id = 0; id < RQH7790_ID_COUNT; ++id)
        state.Masks[id] = {id, id == RQH7790_ID_INPUT_ACTIVE ? 0u : 1u};
    return state;
}

Rqh7790Config g_config;
Rqh7790Instance g_record;
Rqh7790LibState g_work = InitialState();
ULONG g_current;

// Kept in ControlField from Open until Rqh7790Lib_SetConfig, called with word 0 equal to 1, has
// finished the audio clock set-up.
constexpr ULONG CONTROL_CONFIGURING = 128;
constexpr UCHAR UPDATE_HOLD_ON = 8;
constexpr UCHAR LAYOUT_MAX = 31;

// Register-layer arguments of the output set-up.
constexpr UCHAR kAudioPacketHead = 128;

// Checks the instance first and the semaphore second, so a bad instance number gives BAD_INSTANCE
// even when nothing is open. A caller that gets anything but RES_OK does not hold the semaphore
// and must not release it.
RESULT Lock(ULONG inst) {
    if (inst != 0) return RQH7790_LIB_BAD_INSTANCE;
    if (!g_work.HasSemaphore) return RQH7790_LIB_SEMAPHORE;
    return Rqh7790Os_WaitSemaphore(g_work.Semaphore);
}

void Unlock() {
    if (g_work.HasSemaphore) Rqh7790Os_ReleaseSemaphore(g_work.Semaphore);
}

// HasSemaphore is cleared even if the destruction fails, so the next Open creates a new semaphore
// instead of waiting on the old index.
RESULT DestroySemaphore() {
    const RESULT result = Rqh7790Os_DestroySemaphore(g_work.Semaphore);
    g_work.HasSemaphore = 0;
    return result;
}

// Releases the semaphore and passes the result through. The argument is evaluated before the body
// runs, so in Unlocked(SomethingLocked(inst)) the inner call does its work with the semaphore
// still held.
RESULT Unlocked(RESULT result) {
    Unlock();
    return result;
}

// The empty initialiser clears every field not assigned here, so the packet differs from zero in
// Head, Layout and the first of Bits. The semaphore must be held.
RESULT AudioPacket(ULONG inst, UCHAR layout) {
    Rqh7790AudioPacketConfig config{};
    config.Head = kAudioPacketHead;
    config.Layout = layout;
    config.Bits[0] = 128;
    return Rqh7790Lib_Reg().SetAudioPacket(inst, &config);
}

// Runs the steps in order; the first failure (other than "not supported") ends it.
#define RQH7790_STEP(call)                                                                         \
    do {                                                                                           \
        const RESULT step_ = (call);                                                               \
        if (!Rqh7790Lib_Done(step_)) return step_;                                                 \
    } while (0)

// Brings up the register layer and identifies the chip. layerOpen turns true as soon as the
// register layer is open, so that OpenLocked knows whether a later failure has to close it again.
RESULT OpenSteps(ULONG inst, bool* layerOpen) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    // Whatever a previous session configured is dropped, the callbacks included: SetConfig and
    // RegisterCallbacks must be called again after each Open.
    g_record.InputConfig = g_record.InternalEdid = g_record.Config1 = g_record.Config2 = 0;
    g_record.CodeCallback = nullptr;
    g_record.PortCallback = nullptr;
    g_record.InfoFrameCallback = nullptr;
    g_record.EventCallback = nullptr;
    g_current = inst;
    RQH7790_STEP(reg.Open(inst, g_config.Address, g_config.Write, g_config.Read,
                          Rqh7790Lib_EventEntry, Rqh7790Os_Delay));
    *layerOpen = true;
    ULONG version = 0;
    RQH7790_STEP(reg.GetVersion(inst, &version));
    // Versions 0 to 4 are accepted. A higher one ends the open before the version is stored or a
    // control bit is written.
    if (version > 4) return RQH7790_LIB_BAD_PARAMETER;
    // Rqh7790Lib_ReportInitialState reads this word back to choose the event numbers for the chip.
    if (g_config.Capabilities) g_config.Capabilities[0] = version;
    // The control bits are written between switching the update hold on and off, the same bracket
    // SetConfigLocked uses.
    RQH7790_STEP(reg.SetUpdateHold(inst, UPDATE_HOLD_ON));
    g_work.ControlField = CONTROL_CONFIGURING;
    RQH7790_STEP(reg.SetControlBits(inst, (UCHAR)g_work.ControlField, 0, 0, 0, 0, 0, 0, 0));
    RQH7790_STEP(reg.SetUpdateHold(inst, 0));
    // Set last, because RegisterCallbacks demands this state and must not find it before the chip
    // has been set up.
    Rqh7790Lib_SetState(RQH7790_STATE_OPENED);
    return RES_OK;
}

// A failed Open leaves the instance closed, with the register layer closed
// too: the set-up that follows it at a start then finds no open instance
// instead of programming a chip that was not identified.
RESULT OpenLocked(ULONG inst) {
    if (g_record.Open) return RQH7790_LIB_ALREADY_OPEN;
    // The state is checked as well as the Open flag, since the two are stored separately; both
    // must say closed before the record is reused.
    if (Rqh7790Lib_GetState(0) != RQH7790_STATE_CLOSED) return RQH7790_LIB_WRONG_STATE;
    g_record.Open = 1;
    bool layerOpen = false;
    const RESULT result = OpenSteps(inst, &layerOpen);
    if (result == RES_OK) return RES_OK;
    // A failure inside the register layer's own Open leaves layerOpen false, and then there is
    // nothing to close.
    if (layerOpen) Rqh7790Lib_Reg().Close(inst);
    g_record.Open = 0;
    Rqh7790Lib_SetState(RQH7790_STATE_CLOSED);
    return result;
}

// A capability word, or 0 when the configuration has no capability block, so a missing block reads
// as a feature that is absent. The word must be below 11, the size of the block.
ULONG Capability(ULONG word) {
    return g_config.Capabilities ? g_config.Capabilities[word] : 0;
}

// Applies the four configuration words in the order 2, 1, 3, 0. Each is recorded in g_record just
// before its registers are written; the event side reads Config2 and LoadEdid reads InternalEdid
// from there.
RESULT SetConfigLocked(ULONG inst, const ULONG* c) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    if (!g_record.Open) return RQH7790_LIB_NOT_OPEN;
    g_record.Config2 = c[2];
    RQH7790_STEP(reg.SetHdmiConfig(inst, c[2] > 0 ? 0x40 : 0, Capability(2) > 0 ? 0x10 : 0,
                                   Capability(9) > 0 ? 0x02 : 0, Capability(7) != 0 ? 1 : 0));
    g_record.Config1 = c[1];
    // Word 1 picks the port bits: 1 gives 16, 2 gives 32, and any other value gives 0.
    const UCHAR port = c[1] == 1 ? 16 : c[1] == 2 ? 32 : 0;
    RQH7790_STEP(reg.SetPortSelect(inst, 0, port, 0, 0, 1));
    // The EDID comes from the chip's own memory (config word 3 = 1) or from
    // outside.
    if (c[3] == 1) {
        g_record.InternalEdid = 1;
        RQH7790_STEP(reg.SetEdidConfig(inst, 0, 0, 0, 0));
    } else {
        g_record.InternalEdid = 0;
        RQH7790_STEP(reg.SetEdidConfig(inst, 128, 0, 32, 16));
    }
    g_record.InputConfig = c[0];
    // Unless word 0 is 1 the audio set-up is skipped, and ControlField keeps its value, which is
    // 128 after a fresh Open.
    if (c[0] != 1) return RES_OK;
    RQH7790_STEP(reg.SetUpdateHold(inst, UPDATE_HOLD_ON));
    g_work.ControlField = CONTROL_CONFIGURING;
    RQH7790_STEP(reg.SetControlBits(inst, (UCHAR)g_work.ControlField, 0, 0, 0, 0, 0, 0, 0));
    RQH7790_STEP(reg.SetChannelStatusMode(inst, 0));
    RQH7790_STEP(reg.SetAudioClockMode(inst, 4, 2));
    // The control bits stay at 128 for this wait, after the audio clock mode is written and before
    // they are cleared. The semaphore is held throughout, so other callers wait too.
    Rqh7790Os_Delay(20);
    g_work.ControlField = 0;
    RQH7790_STEP(reg.SetControlBits(inst, 0, 0, 0, 0, 0, 0, 0, 0));
    RQH7790_STEP(reg.SetAudioChannelMap(inst, 7, 0, 0, 24, 0, 48, 12, 3));
    return reg.SetUpdateHold(inst, 0);
}

// The audio packet is written with the layout last applied, so running this again does not lose
// what an audio InfoFrame has set.
RESULT OutputModeLocked(ULONG inst) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    RQH7790_STEP(reg.SetInputMode(inst, 32, 16, 0, 4));
    RQH7790_STEP(reg.SetOutputFormat(inst, 32, 16, 3));
    RQH7790_STEP(reg.SetOutputBus(inst, 0, 32, 12, 3));
    RQH7790_STEP(reg.SetChromaMode(inst, 4, 2));
    RQH7790_STEP(reg.SetAudioChannelMap(inst, 7, 0, 0, 24, 0, 48, 12, 3));
    return AudioPacket(inst, g_work.AppliedLayout);
}

// Programs the output timing for a format. It needs an active input, and it may be repeated in
// FORMAT_SET to change the format. A format without a row in the configured table is refused
// before any register is written.
RESULT VideoFormatLocked(ULONG inst, ULONG format) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    const ULONG state = Rqh7790Lib_GetState(inst);
    if (state != RQH7790_STATE_INPUT_ACTIVE && state != RQH7790_STATE_FORMAT_SET)
        return RQH7790_LIB_WRONG_STATE;
    const Rqh7790OutputTiming* row = nullptr;
    // The loop does not stop at a match, so the last row wins if a format is listed twice. A null
    // table leaves row null.
    for (ULONG i = 0; g_config.OutputTimings && i < g_config.OutputTimingRows; ++i)
        if (g_config.OutputTimings[i].Format == format) row = &g_config.OutputTimings[i];
    if (!row) return RQH7790_LIB_NO_OUTPUT_TIMING;
    // The 720- and 640-pixel formats (negative syncs) take the other sync flags.
    const bool standard = format == HDMI_FORMAT_480P60 || format == HDMI_FORMAT_480I60 ||
                          format == HDMI_FORMAT_576P50 || format == HDMI_FORMAT_576I50 ||
                          format == HDMI_FORMAT_640P60;
    // For the formats listed above p is 8 and q is 16; for the others both are 0.
    const UCHAR p = standard ? 8 : 0, q = standard ? 16 : 0;
    const USHORT* v = row->Values;
    RQH7790_STEP(reg.SetOutputSyncPosition(inst, 751, 321));
    // Values 0 to 3 are the totals; the window call below gets a pointer to value 4 and reads on
    // from there.
    RQH7790_STEP(reg.SetOutputTotals(inst, v[0], v[1], v[2], v[3]));
    RQH7790_STEP(reg.SetOutputSyncFlags(inst, 0, 0, 24, 0, 0, 0));
    RQH7790_STEP(reg.SetOutputWindow(inst, &v[4]));
    RQH7790_STEP(reg.SetSyncOutput(inst, 0, 32, q, p, 0, 0, 0, 128));
    // Reached when no step has failed. This state switches on the poll's format detection and the
    // HDMI mode reports of the status event.
    Rqh7790Lib_SetState(RQH7790_STATE_FORMAT_SET);
    return RES_OK;
}

// Modes 2, 3 and 4 select matrix rows 0, 1 and 2, so mode 4 needs a MatrixCount of at least 3.
// Mode 1 is refused without touching the chip, and mode 0 passes no coefficients.
RESULT ColourMatrixLocked(ULONG inst, ULONG mode) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    switch (mode) {
    case RQH7790_MATRIX_MODE_OFF: return reg.SetColourMatrix(inst, 4, nullptr);
    case 1: return RQH7790_LIB_NULL_POINTER;
    case RQH7790_MATRIX_MODE_RGB_TO_YCBCR:
    case RQH7790_MATRIX_MODE_YCBCR_TO_RGB:
    case 4: {
        const ULONG row = mode - RQH7790_MATRIX_MODE_RGB_TO_YCBCR;
        if (!g_config.Matrices || row >= g_config.MatrixCount) return RQH7790_LIB_BAD_PARAMETER;
        return reg.SetColourMatrix(inst, 0, g_config.Matrices[row]);
    }
    default: return RQH7790_LIB_BAD_PARAMETER;
    }
}

RESULT OutputFormatLocked(ULONG inst) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    RQH7790_STEP(reg.SetSamplingPhase(inst, 3, 3));
    RQH7790_STEP(reg.SetOutputEnable(inst, 0, 64, 32, 0, 0, 1));
    RQH7790_STEP(reg.SetOutputBus(inst, 0, 32, 12, 3));
    RQH7790_STEP(reg.SetOutputClock(inst, g_config.ClockFlag ? 128 : 0, (UCHAR)g_config.ClockValue));
    reg.SetOutputSyncDelay(inst, g_config.SyncDelayA, g_config.SyncDelayB);
    return reg.SetClockOutput(inst, 0, 0, 0, 16, 8);
}

// Writes the audio packet again with the stored layout before the path registers, so a layout
// received earlier stays in force.
RESULT AudioPathLocked(ULONG inst) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    RQH7790_STEP(AudioPacket(inst, g_work.AppliedLayout));
    RQH7790_STEP(reg.SetAudioPath(inst, 0, 0, 4, 0));
    RQH7790_STEP(reg.SetAudioPathBit(inst, 0));
    return reg.SetAudioOutputConfig(inst, 0, 0, 16, 8, 1);
}

// The extension checksum of a port: the extension's bytes without the
// physical address, then the port's address.
UCHAR PortChecksum(const UCHAR* image, USHORT address) {
    // The two address bytes in the image are skipped because they differ from port to port, while
    // one image serves every port.
    constexpr ULONG kAddressFirst = 136, kAddressSecond = 137;
    ULONG sum = 0;
    // Stops at 254: byte 255 is the place of the checksum itself and must not be counted.
    for (ULONG i = 128; i < 255; ++i)
        if (i != kAddressFirst && i != kAddressSecond) sum += image[i];
    // Both halves of the address count as bytes: 0x1000 adds 0x10 + 0x00 = 16.
    sum += (address >> 8) + (address & 0xFF);
    // An EDID block must sum to 0 modulo 256. A sum of 0x1234 leaves 0x34 = 52, so the checksum is
    // 204, and 52 + 204 = 256. When the low byte is 0 the 256 is cut to 0 by the cast.
    return (UCHAR)(256 - (sum & 0xFF));
}

} // namespace

Rqh7790Instance& Rqh7790Lib_Record() { return g_record; }
Rqh7790LibState& Rqh7790Lib_Work() { return g_work; }

// Falls back to RQH7790_REGISTER_OPS while the configuration names no table, which is the case
// after a reset. A table in the configuration replaces every register call of the library.
const Rqh7790RegisterOps& Rqh7790Lib_Reg() {
    return g_config.Registers ? *g_config.Registers : RQH7790_REGISTER_OPS;
}

Rqh7790Config* Rqh7790Lib_Config(ULONG inst) { return inst == 0 ? &g_config : nullptr; }
const Rqh7790Instance* Rqh7790Lib_Instance(ULONG inst) { return inst == 0 ? &g_record : nullptr; }
const Rqh7790LibState* Rqh7790Lib_State(ULONG inst) { return inst == 0 ? &g_work : nullptr; }
ULONG Rqh7790Lib_CurrentInstance() { return g_current; }

// The acquire read pairs with the release write in Rqh7790Lib_SetState, so the state can be read
// without the semaphore. A bad instance gives 0, which equals RQH7790_STATE_CLOSED.
ULONG Rqh7790Lib_GetState(ULONG inst) {
    return inst == 0 ? (ULONG)ReadAcquire(reinterpret_cast<volatile LONG*>(&g_record.State)) : 0;
}

void Rqh7790Lib_SetState(ULONG state) {
    WriteRelease(reinterpret_cast<volatile LONG*>(&g_record.State), (LONG)state);
}

// Takes no semaphore, since it drops them all: no other thread may be inside the library. The
// register and system layers are reset before the records here are cleared.
void Rqh7790Lib_Reset() {
    Rqh7790Reg_Reset();
    Rqh7790Os_Reset();
    RtlZeroMemory(&g_config, sizeof(g_config));
    RtlZeroMemory(&g_record, sizeof(g_record));
    g_work = InitialState();
    g_current = 0;
    // The capability block lies outside g_config and is not reached by the clearing above, so the
    // version stored at Open is removed separately.
    if (RQH7790_CONFIG.Capabilities) RQH7790_CONFIG.Capabilities[0] = 0;
}

RESULT Rqh7790Lib_AcquireInstance(ULONG inst) { return Lock(inst); }
void Rqh7790Lib_ReleaseInstance(ULONG inst) {
    if (inst == 0) Unlock();
}

// Writes the given control bits and then zeros, so that they act once. If the first write fails
// the second is not made. The caller must hold the semaphore.
RESULT Rqh7790Lib_Pulse(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d, UCHAR e, UCHAR f, UCHAR g,
                        UCHAR h) {
    const RESULT result = Rqh7790Lib_Reg().SetControlBits(inst, a, b, c, d, e, f, g, h);
    if (result != RES_OK) return result;
    return Rqh7790Lib_Reg().SetControlBits(inst, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Creates the semaphore if needed, then opens under it. A second Open gets ALREADY_OPEN and leaves
// the semaphore in place, because the open instance still uses it.
RESULT Rqh7790Lib_Open(ULONG inst) {
    if (inst != 0) return RQH7790_LIB_BAD_OPEN_INSTANCE;
    // An instance keeps its one semaphore until Close: a second Open waits
    // on it (and is refused) instead of replacing it.
    if (!g_work.HasSemaphore) {
        ULONG index = 0;
        const RESULT created = Rqh7790Os_CreateSemaphore(&index);
        if (created != RES_OK) return created;
        g_work.Semaphore = index;
        g_work.HasSemaphore = 1;
    }
    const RESULT locked = Lock(inst);
    if (locked != RES_OK) return locked;
    const RESULT result = Unlocked(OpenLocked(inst));
    // Close gives the semaphore back only for an open instance: one that did
    // not open gives it back here.
    if (result != RES_OK && !g_record.Open) DestroySemaphore();
    return result;
}

// The instance counts as closed even if the register layer reports an error on the way; that error
// is returned in preference to one from the semaphore.
RESULT Rqh7790Lib_Close(ULONG inst) {
    RESULT result = Lock(inst);
    if (result != RES_OK) return result;
    if (!g_record.Open) return Unlocked(RQH7790_LIB_NOT_OPEN);
    g_record.Open = 0;
    result = Rqh7790Lib_Reg().Close(inst);
    Rqh7790Lib_SetState(RQH7790_STATE_CLOSED);
    // The semaphore is released before it is destroyed, and from then on Lock answers
    // RQH7790_LIB_SEMAPHORE until the next Open.
    Unlock();
    const RESULT destroyed = DestroySemaphore();
    return result != RES_OK ? result : destroyed;
}

RESULT Rqh7790Lib_RegisterCallbacks(ULONG inst, Rqh7790CodeCallback code, Rqh7790PortCallback port,
                                    Rqh7790InfoFrameCallback infoFrame,
                                    Rqh7790LibEventCallback event) {
    const RESULT result = Lock(inst);
    if (result != RES_OK) return result;
    if (!g_record.Open) return Unlocked(RQH7790_LIB_NOT_OPEN);
    // Callbacks can be set between Open and the first input activity, which moves the state on
    // from OPENED. Null is accepted for each of them: the event side checks before it calls.
    if (Rqh7790Lib_GetState(inst) != RQH7790_STATE_OPENED) return Unlocked(RQH7790_LIB_WRONG_STATE);
    g_record.CodeCallback = code;
    g_record.PortCallback = port;
    g_record.InfoFrameCallback = infoFrame;
    g_record.EventCallback = event;
    return Unlocked(RES_OK);
}

RESULT Rqh7790Lib_SetConfig(ULONG inst, const ULONG* config) {
    if (inst != 0) return RQH7790_LIB_BAD_INSTANCE;
    if (!config) return RQH7790_LIB_NULL_POINTER;
    const RESULT locked = Lock(inst);
    if (locked != RES_OK) return locked;
    // The semaphore is released here because Rqh7790Lib_SetOutputMode takes it itself. Another
    // caller may get in between the two halves.
    const RESULT result = Unlocked(SetConfigLocked(inst, config));
    if (result != RES_OK) return result;
    return Rqh7790Lib_SetOutputMode(inst);
}

RESULT Rqh7790Lib_SetOutputMode(ULONG inst) {
    const RESULT locked = Lock(inst);
    return locked != RES_OK ? locked : Unlocked(OutputModeLocked(inst));
}

RESULT Rqh7790Lib_SetVideoFormat(ULONG inst, ULONG format) {
    const RESULT locked = Lock(inst);
    return locked != RES_OK ? locked : Unlocked(VideoFormatLocked(inst, format));
}

RESULT Rqh7790Lib_SetColourMatrix(ULONG inst, ULONG mode) {
    const RESULT locked = Lock(inst);
    return locked != RES_OK ? locked : Unlocked(ColourMatrixLocked(inst, mode));
}

RESULT Rqh7790Lib_SetOutputFormat(ULONG inst) {
    const RESULT locked = Lock(inst);
    return locked != RES_OK ? locked : Unlocked(OutputFormatLocked(inst));
}

RESULT Rqh7790Lib_SetAudioOutput(ULONG inst) {
    const RESULT locked = Lock(inst);
    return locked != RES_OK ? locked : Unlocked(Rqh7790Lib_Reg().SetAudioOutput(inst, 64, 0, 2, 3));
}

RESULT Rqh7790Lib_SetAudioPath(ULONG inst) {
    const RESULT locked = Lock(inst);
    return locked != RES_OK ? locked : Unlocked(AudioPathLocked(inst));
}

RESULT Rqh7790Lib_ApplyAudioLayout(ULONG inst, UCHAR layout) {
    // An unchanged layout is skipped, so an audio InfoFrame that keeps repeating does not rewrite
    // the packet and pulse the chip each time. Layouts above 31 are ignored without an error.
    if (layout > LAYOUT_MAX || layout == g_work.AppliedLayout) return RES_OK;
    // Stored for later as well: OutputModeLocked and AudioPathLocked write the packet again from
    // this value.
    g_work.AppliedLayout = layout;
    AudioPacket(inst, layout);
    Rqh7790Lib_Pulse(inst, 0, 0, 0, 1, 0, 32, 0, 0);
    return RES_OK;
}

// Computes the checksums and hands the image to the register layer. The image must have at least
// 255 readable bytes, and addresses one entry for each port.
RESULT Rqh7790Lib_LoadEdid(ULONG inst, const UCHAR* image, const USHORT* addresses, UCHAR offset) {
    if (inst != 0) return RQH7790_LIB_BAD_INSTANCE;
    if (!image || !addresses) return RQH7790_LIB_NULL_POINTER;
    const RESULT locked = Lock(inst);
    if (locked != RES_OK) return locked;
    // Open clears InternalEdid, so SetConfig with word 3 equal to 1 has to come first.
    if (!g_record.InternalEdid) return Unlocked(RQH7790_LIB_EDID_EXTERNAL);
    UCHAR checksums[RQH7790_EDID_CHECKSUMS];
    ULONG sum = 0;
    // Bytes 0 to 126 make up the base block without its checksum at 127. That result goes to entry
    // 0, and the extension checksum of port n to entry 1 + n.
    for (ULONG i = 0; i < 127; ++i) sum += image[i];
    checksums[0] = (UCHAR)(256 - (sum & 0xFF));
    for (ULONG port = 0; port < RQH7790_PORTS; ++port)
        checksums[1 + port] = PortChecksum(image, addresses[port]);
    return Unlocked(Rqh7790Lib_Reg().LoadEdid(inst, image, addresses, checksums, offset));
}

RESULT Rqh7790Lib_SetHotPlugMask(ULONG inst, UCHAR mask) {
    const RESULT locked = Lock(inst);
    return locked != RES_OK ? locked : Unlocked(Rqh7790Lib_Reg().SetHotPlugMask(inst, mask));
}

// Asks the register layer to raise an event again, so that a newly enabled id learns the present
// level and not just the next change. Ids without a level to report, such as the InfoFrames, give
// BAD_PARAMETER.
RESULT Rqh7790Lib_ReportInitialState(ULONG inst, ULONG id) {
    static const ULONG kPortEvents[] = {RQH7790_EVENT_PORT_B, RQH7790_EVENT_PORT_A,
                                        RQH7790_EVENT_PORT_C, RQH7790_EVENT_PORT_D};
    static const USHORT kStatusPending[] = {RQH7790_PENDING_28_SET, RQH7790_PENDING_28_CLEAR,
                                            RQH7790_PENDING_29_SET, RQH7790_PENDING_29_CLEAR};
    static const USHORT kSignalPending[] = {RQH7790_PENDING_SIGNAL, RQH7790_PENDING_LOST,
                                            RQH7790_PENDING_AV_MUTE_SET,
                                            RQH7790_PENDING_AV_MUTE_CLEAR};
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    if (id >= RQH7790_ID_COUNT) return RQH7790_LIB_BAD_PARAMETER;
    if (g_work.Masks[id].Masked) return RES_OK;
    // The first chips know no events below 11: their re-report is refused.
    const bool firstChip = Capability(0) == 0;
    // Capability word 0 is the chip version from Open, and it also reads as 0 when there is no
    // capability block.
    if (firstChip && (id == RQH7790_ID_CABLE_IN || id == RQH7790_ID_INPUT_ACTIVE))
        return reg.ReportEventState(inst, id == RQH7790_ID_CABLE_IN ? 1 : 7);
    if (id == RQH7790_ID_CABLE_IN) {
        for (ULONG event : kPortEvents) {
            const RESULT result = reg.ReportEventState(inst, event);
            if (result != RES_OK) return result;
        }
        return RES_OK;
    }
    if (id == RQH7790_ID_INPUT_ACTIVE) return reg.ReportEventState(inst, RQH7790_EVENT_INPUT_ACTIVITY);
    if (id >= RQH7790_ID_STATUS_28_SET && id <= RQH7790_ID_STATUS_29_CLEAR) {
        // The pending bit makes StatusEvent report a level that has not changed. Id 12 gives index
        // 12 - 10 = 2, the pending bit for status 29 set. The bit must be set before the event is
        // raised.
        g_work.Pending |= kStatusPending[id - RQH7790_ID_STATUS_28_SET];
        return reg.ReportEventState(inst, RQH7790_EVENT_STATUS);
    }
    if (id >= RQH7790_ID_COLOUR_DEPTH_FIRST && id < RQH7790_ID_COLOUR_DEPTH_FIRST + 4)
        return reg.ReportEventState(inst, RQH7790_EVENT_COLOUR_DEPTH);
    if (id >= RQH7790_ID_SIGNAL && id <= RQH7790_ID_AV_MUTE_CLEAR) {
        // Works the same way for ids 24 to 27: id 26 gives index 2, AV mute set.
        g_work.Pending |= kSignalPending[id - RQH7790_ID_SIGNAL];
        return reg.ReportEventState(inst, RQH7790_EVENT_STATUS);
    }
    return RQH7790_LIB_BAD_PARAMETER;
}

// Unmasks an id and then does what its kind needs: enable the chip interrupt and pulse a control
// bit, ask for the present state, or nothing more.
RESULT Rqh7790Lib_EnableInterrupt(ULONG inst, ULONG id) {
    if (inst != 0) return RQH7790_LIB_BAD_INSTANCE;
    if (id >= RQH7790_ID_COUNT) return RQH7790_LIB_BAD_PARAMETER;
    const RESULT locked = Lock(inst);
    if (locked != RES_OK) return locked;
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    // Must come first, because Rqh7790Lib_ReportInitialState returns early for a masked id and the
    // callbacks are held back by the same flag.
    g_work.Masks[id].Masked = 0;
    RESULT result = RES_OK;
    switch (id) {
    case RQH7790_ID_INFOFRAME_B:
    case RQH7790_ID_INFOFRAME_C:
    case RQH7790_ID_INFOFRAME_A: {
        static const ULONG kEvents[] = {RQH7790_EVENT_INFOFRAME_B, RQH7790_EVENT_INFOFRAME_C,
                                        RQH7790_EVENT_INFOFRAME_A};
        result = reg.SetInterruptEnable(inst, kEvents[id - RQH7790_ID_INFOFRAME_B], 1);
        if (result == RES_OK) result = Rqh7790Lib_Pulse(inst, 0, 4, 0, 0, 0, 0, 0, 0);
        break;
    }
    case RQH7790_ID_AVI:
    case RQH7790_ID_PACKET_1:
    case RQH7790_ID_AUDIO_INFOFRAME:
    case RQH7790_ID_PACKET_3:
        // Relies on the four events being numbered in the same order as ids 5 to 8:
        // RQH7790_ID_PACKET_3 is AVI + 3 in both.
        result = reg.SetInterruptEnable(inst, RQH7790_EVENT_AVI + (id - RQH7790_ID_AVI), 1);
        if (result == RES_OK) result = Rqh7790Lib_Pulse(inst, 0, 0, 2, 0, 0, 0, 0, 0);
        break;
    case RQH7790_ID_GAMUT:
        result = reg.SetInterruptEnable(inst, RQH7790_EVENT_GAMUT, 1);
        if (result == RES_OK) result = Rqh7790Lib_Pulse(inst, 0, 0, 0, 0, 8, 0, 0, 0);
        break;
    // These ids need no chip access here; clearing the mask is enough to let their reports
    // through.
    case RQH7790_ID_CABLE_OUT:
    case RQH7790_ID_TRACKING:
    case RQH7790_ID_PACKET_STATUS_FIRST:
    case RQH7790_ID_PACKET_STATUS_FIRST + 1:
    case RQH7790_ID_PACKET_STATUS_FIRST + 2:
    case RQH7790_ID_PACKET_STATUS_FIRST + 3:
    case RQH7790_ID_AUDIO_LAYOUT:
    case RQH7790_ID_ROW5:
    case RQH7790_ID_HDMI_MODE_LOST:
    case RQH7790_ID_HDMI_MODE: break;
    default: result = Rqh7790Lib_ReportInitialState(inst, id); break;
    }
    return Unlocked(result);
}
