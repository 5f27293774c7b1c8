/*
 * Drives the two digital video ports of a decoder instance from a per-instance record in g_units
 * that holds the bus, the settings and the last accepted source and mode of each port.
 * VideoOutput1_Open must fill that record first, since most calls go through OpenUnit and refuse a
 * unit that is not open. Opening leaves both ports disabled, and enabling one routes its stored
 * source before clearing its disable bit. Source codes that are also format slots reprogram the
 * formatter, which both ports share. Power-up replays the stored settings onto the chip.
 */
#include "driver/components/decoders/variant1/VideoOutput1.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOutputControl.h"
#include "driver/components/decoders/variant1/VideoOutput1Registers.h"
#include "driver/components/decoders/variant1/VideoOutputFormatter1.h"

namespace {

VideoOutput1Unit g_units[DECODER_MAX_INSTANCES];

constexpr ULONG kDefaultFormatCodes[VIDEO_OUTPUT1_SLOTS] = {48, 10, 14, 16, 18, 32, 33, 34, 35};
constexpr ULONG LEVEL_RESET = 221;
// Covers the whole three-bit disable field, so one write sets both ports' disable bits (bits 0 and
// 1).
constexpr ULONG ALL_DISABLED = 0x7;
constexpr ULONG MUX_ENABLED = 4;
constexpr ULONG PORT_MODES = 4;
constexpr ULONG SOURCE_DECODER_LAST = 9, SOURCE_10 = 10, SOURCE_11 = 11;
constexpr ULONG SLOT_LAST = VIDEO_OUTPUT1_SLOTS - 1;

RESULT Write(VideoOutput1Unit* unit, const RegisterFieldDescriptor& field, ULONG value) {
    return RegisterField_Write(unit->Bus, 0, &field, &value);
}

// 6 above 14, 17 unless open; else 0 with the unit.
RESULT OpenUnit(ULONG index, VideoOutput1Unit** unit) {
    *unit = VideoOutput1_Unit(index);
    if (!*unit) return RES_NO_BUS_HANDLE;
    return (*unit)->Open ? RES_OK : RES_NOT_INITIALIZED;
}

// Ports count from 1, while the arrays and the enable mask bits use port - 1.
bool ValidPort(ULONG port) { return port == 1 || port == 2; }

// The value of a source code on the chip's source field: the decoder for
// codes up to 9, 2 and 3 for codes 10 and 11.
bool SourceValue(ULONG source, ULONG* value) {
    if (source <= SOURCE_DECODER_LAST) *value = 0;
    else if (source == SOURCE_10) *value = 2;
    else if (source == SOURCE_11) *value = 3;
    else return false;
    return true;
}

void ResetPinsAndPorts(VideoOutput1Unit* unit, ULONG index) {
    DecoderOutput_ResetOutputs(unit->Bus, index);
    Write(unit, kOutput1Disables, ALL_DISABLED);
    Write(unit, kOutput1Level, LEVEL_RESET);
}

// The output pins' mode, the level and the port modes, as stored.
void ApplySettings(VideoOutput1Unit* unit, ULONG index) {
    DecoderOutput_SetOutputMode(unit->Bus, index,
                                unit->ControlMode == 0 ? DECODER_OUTPUT_MODE_0 : DECODER_OUTPUT_MODE_2);
    Write(unit, kOutput1Level, unit->Level);
    for (ULONG port = 1; port <= VIDEO_OUTPUT1_PORTS; ++port)
        VideoOutput1_SetPortMode(index, port, unit->Mode[port - 1]);
}

} // namespace

VideoOutput1Unit* VideoOutput1_Unit(ULONG index) {
    return index < DECODER_MAX_INSTANCES ? &g_units[index] : nullptr;
}

void VideoOutput1_ResetUnits() { RtlZeroMemory(g_units, sizeof(g_units)); }

// Copies the settings and format codes, so the caller's structures may go away afterwards, but
// keeps the bus pointer, which must outlive the unit's use. The sources are only stored here;
// VideoOutput1_EnablePort routes them.
RESULT VideoOutput1_Open(ULONG* index, ULONG instance, HalBusFunctionTable* bus,
                         const VideoOutput1OpenParams* params) {
    VideoOutput1Unit* unit = VideoOutput1_Unit(instance);
    if (!unit) return RES_NO_BUS_HANDLE;
    if (!index || !bus || !params || !params->Settings) return RES_INVALID_ARG;
    if (unit->Open) return RES_NULL_TABLE;
    const VideoOutput1Settings& settings = *params->Settings;
    // Checked before anything is written, so a refused open leaves the unit
    // closed for the next one.
    if (settings.ControlMode > 1) return RES_INVALID_ARG;

    unit->Bus = bus;
    unit->VbiSelect = settings.Revision == 1 ? kOutput1VbiSelectRev1 : kOutput1VbiSelect;
    for (ULONG p = 0; p < VIDEO_OUTPUT1_PORTS; ++p) {
        unit->Source[p] = settings.Source[p];
        unit->Mode[p] = settings.Mode[p];
    }
    unit->Level = settings.Level;
    unit->ControlMode = settings.ControlMode;
    unit->EnableMask = settings.EnableMask;
    unit->PowerState = 0;
    const ULONG* codes = params->FormatCodes ? params->FormatCodes : kDefaultFormatCodes;
    for (ULONG slot = 0; slot < VIDEO_OUTPUT1_SLOTS; ++slot) unit->FormatCodes[slot] = codes[slot];
    VideoOutputFormatter1_Reset(unit);
    ResetPinsAndPorts(unit, instance);
    // Must come before ApplySettings: with the flag clear, the port mode calls in it would return
    // early and the modes would not reach the chip.
    unit->Open = 1;
    ApplySettings(unit, instance);
    *index = instance;
    return RES_OK;
}

// Clears only the flag, so the bus and the VBI register pair stay in the record and
// VideoOutput1_SelectVbiPort can still use them.
RESULT VideoOutput1_Close(ULONG index) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK) return result;
    result = Write(unit, kOutput1Ports[0].Disable, 1);
    if (result == RES_OK) result = Write(unit, kOutput1Ports[1].Disable, 1);
    // A unit whose ports cannot be disabled stays open.
    if (result == RES_OK) unit->Open = 0;
    return result;
}

RESULT VideoOutput1_SelectFormatSlot(ULONG index, ULONG slot) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK) return result;
    if (slot > SLOT_LAST) return RES_INVALID_ARG;
    // Drops the strobe bit before the format changes; VideoOutput1_Strobe raises it again later.
    Write(unit, kOutput1Strobe, 0);
    result = Write(unit, kOutput1FormatCode, unit->FormatCodes[slot]);
    if (result == RES_OK) VideoOutputFormatter1_Program(unit, slot, true);
    return result;
}

// Codes 0 to 8 are both a source and a format slot, 9 is a source without a slot, 10 and 11 are
// the other sources, and anything higher is refused before a register is written.
RESULT VideoOutput1_SetPortSource(ULONG index, ULONG port, ULONG source) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK) return result;
    if (!ValidPort(port)) return RES_NOT_SUPPORTED;
    if (source <= SLOT_LAST) {
        result = VideoOutput1_SelectFormatSlot(index, source);
        if (result != RES_OK) return result;
    }
    ULONG value = 0;
    if (!SourceValue(source, &value)) return RES_NOT_SUPPORTED;
    const Output1PortFields& fields = kOutput1Ports[port - 1];
    // For port 2 the mask bit is 1 << 1 = 2. With it set, source 10 writes 4 to the port's mux and
    // 2 to the source field; with it clear, the 2 goes straight into the mux.
    if (unit->EnableMask & (1u << (port - 1))) {
        // A programmed port takes the scaler's output, whose source the
        // chip's source field picks.
        result = Write(unit, fields.Mux, MUX_ENABLED);
        if (result == RES_OK) result = Write(unit, kOutput1PortSource, value);
    } else {
        result = Write(unit, fields.Mux, value);
    }
    // Stored only after the writes succeed, so later enables and mask changes replay the last
    // source that was accepted.
    if (result == RES_OK) unit->Source[port - 1] = source;
    return result;
}

RESULT VideoOutput1_SetPortMode(ULONG index, ULONG port, ULONG mode) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK) return result;
    if (!ValidPort(port)) return RES_NOT_SUPPORTED;
    if (mode >= PORT_MODES) return RES_INVALID_ARG;
    const Output1PortFields& fields = kOutput1Ports[port - 1];
    // The extra bit is 1 for mode 0 and 0 for mode 2; modes 1 and 3 leave it as it was.
    if (mode == 0 || mode == 2) result = Write(unit, fields.ModeBit, mode == 0 ? 1 : 0);
    if (result == RES_OK) result = Write(unit, fields.Mode, mode);
    if (result == RES_OK) unit->Mode[port - 1] = mode;
    return result;
}

RESULT VideoOutput1_SetEnableMask(ULONG index, ULONG mask) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK || mask == unit->EnableMask) return result;
    // Stored before the loop because VideoOutput1_SetPortSource reads it to choose the routing.
    // Port 2 goes last, so when both ports are masked in, its source is the one left in the shared
    // source field.
    unit->EnableMask = mask;
    for (ULONG port = 1; port <= VIDEO_OUTPUT1_PORTS && result == RES_OK; ++port)
        result = VideoOutput1_SetPortSource(index, port, unit->Source[port - 1]);
    return result;
}

RESULT VideoOutput1_EnablePort(ULONG index, ULONG port) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK) return result;
    if (!ValidPort(port)) return RES_NOT_SUPPORTED;
    // Routed while the port is still disabled; if this fails, the disable bit is not touched.
    result = VideoOutput1_SetPortSource(index, port, unit->Source[port - 1]);
    if (result == RES_OK) result = Write(unit, kOutput1Ports[port - 1].Disable, 0);
    return result;
}

RESULT VideoOutput1_DisablePort(ULONG index, ULONG port) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK) return result;
    if (!ValidPort(port)) return RES_NOT_SUPPORTED;
    return Write(unit, kOutput1Ports[port - 1].Disable, 1);
}

// A repeat of the current state writes nothing. State 0 rebuilds the chip from the record, state 1
// only calls the formatter, and other values are just recorded.
RESULT VideoOutput1_SetPower(ULONG index, ULONG state) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK || state == unit->PowerState) return result;
    // The formatter follows port 2's source as its slot.
    const ULONG slot = unit->Source[1];
    if (state == 0) {
        // The reset sets both disable bits and the replay below does not clear them, so ports need
        // VideoOutput1_EnablePort again after returning to state 0.
        ResetPinsAndPorts(unit, index);
        VideoOutputFormatter1_Reset(unit);
        ApplySettings(unit, index);
        VideoOutput1_SelectFormatSlot(index, slot);
    } else if (state == 1) {
        VideoOutputFormatter1_Program(unit, slot, false);
    }
    unit->PowerState = state;
    return RES_OK;
}

RESULT VideoOutput1_SelectVbiPort(ULONG instance, ULONG port) {
    VideoOutput1Unit* unit = VideoOutput1_Unit(instance);
    if (!unit) return RES_INVALID_ARG;
    if (!ValidPort(port)) return RES_NOT_SUPPORTED;
    // The pair is null in a zeroed record, one not opened since the last table reset; the
    // non-revision-1 pair is then used.
    const RegisterFieldDescriptor* pair = unit->VbiSelect ? unit->VbiSelect : kOutput1VbiSelect;
    // Both bits are written each time so that one port is selected: port 1 gives 1 and 0, port 2
    // gives 0 and 1.
    Write(unit, pair[0], port == 1 ? 1 : 0);
    return Write(unit, pair[1], port == 2 ? 1 : 0);
}

RESULT VideoOutput1_Strobe(ULONG index) {
    VideoOutput1Unit* unit;
    RESULT result = OpenUnit(index, &unit);
    if (result != RES_OK) return result;
    return Write(unit, kOutput1Strobe, 1);
}

RESULT VideoOutput1_SetFormatterTest(HalBusFunctionTable* bus) {
    const struct {
        const RegisterFieldDescriptor* Field;
        ULONG Value;
    } steps[] = {{&kOutput1Test65, 1}, {&kOutput1Test67Bit1, 1}, {&kOutput1Test66, 2}, {&kOutput1Test67Mid, 4}};
    for (const auto& step : steps) RegisterField_Write(bus, 0, step.Field, &step.Value);
    return RES_OK;
}
