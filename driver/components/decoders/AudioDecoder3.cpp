/*
 * Implements the slots of an AudioDecoderOps table by writing and reading chip registers through
 * RegisterAccess. AudioDecoder3_Create allocates the state and fills the table, and Open binds the
 * bus and profile and loads the default registers; most other slots refuse to work until then.
 * Setters keep the caller's choices in the state as well as sending them, so that SetPowerState
 * can load the defaults and repeat the choices after a power-off. Lock events come back through
 * the table's Restart slot. Close drops the subscription and Destroy frees the memory.
 */
#include "driver/components/decoders/AudioDecoder3.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/AudioDecoderShared.h"
#include "driver/components/decoders/AudioRegisters3.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/SlotStubs.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// The two built-in profiles: for the DECODER_CONFIG_ID boards and the rest.
const AudioProfile3 kProfiles[] = {
    {AUDIO3_INPUT_MODE_INITIAL, 0, DECODER_CONFIG_ID},
    {AUDIO3_INPUT_MODE_INITIAL, 0, DECODER_CONFIG_ID_6000},
};

// One write of the default set.
struct AudioWrite {
    // Entries are written in array order and a field may occur more than once, the last value
    // staying: kAudio3DemodMode first gets 0x1E0000 and later 0x1EB800.
    RegisterFieldDescriptor Field;
    ULONG Value;
};

// The default set: results of the first part are not checked, the first
// failure of the second is returned.
const AudioWrite kDefaultsFirst[] = {
    {{AUDIO3_REG_CLOCK_ENABLE, 1, 1, 0x01}, 1},
    {{AUDIO3_REG_CLOCK_ENABLE, 0, 1, 0x01}, 1},
    {Audio3Byte(AUDIO3_REG_ANALOG), 0xA0},
    {kAudio3DemodMode, 0x1E0000},
    {Audio3Word(AUDIO3_REG_DEMOD_FILTER), 0x10080},
    {Audio3Word(AUDIO3_REG_DEMOD_GAIN), 0x39080},
    {kAudio3StandardSelect, 0x80290},
    {kAudio3OutputRouting, 0x729555},
    {kAudio3InputMode, 0x70000},
    {Audio3Word(AUDIO3_REG_DEEMPHASIS), 0xC2040},
    {kAudio3MuteGain, 0x40},
    {Audio3Word(AUDIO3_REG_PRESCALE), 0x3C00},
    {Audio3Word(AUDIO3_REG_AGC), 0x60},
    {Audio3Word(AUDIO3_REG_MATRIX), 0x15E15E},
    {kAudio3LineEnable, 2},
    {kAudio3LineSelect, 0xF0},
    {kAudio3Levels, 0x78000},
    {kAudio3DemodMode, 0x1EB800},
    {Audio3Word(AUDIO3_REG_NICAM), 0xA0A},
};
// All five registers here were already written by the first part, so this part must come second:
// the prescale register goes from 0x3C00 to 0x38AC.
const AudioWrite kDefaultsSecond[] = {
    {Audio3Word(AUDIO3_REG_DEEMPHASIS), 0x40004},
    {kAudio3InputMode, 0x40404},
    {Audio3Word(AUDIO3_REG_MATRIX), 0x5EE015},
    {Audio3Word(AUDIO3_REG_PRESCALE), 0x38AC},
    {kAudio3OutputRouting, 0x519571},
};

constexpr ULONG STANDARD_MODE_AUTOMATIC = 0, STANDARD_MODE_FORCED = 1;
// Exclusive limits: forced codes reach 18, automatic values fill five bits up to 31.
constexpr ULONG FORCED_LIMIT = 19, AUTOMATIC_LIMIT = 32;
constexpr RESULT RES_AUDIO3_BAD_STANDARD = 2049;
constexpr ULONG STANDARD_MASK_BITS = 31;
// Standard indexes 0..12 -> the chip's codes.
constexpr ULONG kStandardCodes[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18};
constexpr ULONG CODE_17 = 17, CODE_18 = 18;
constexpr ULONG DEMOD_MODE_17_18 = 0x9595, DEMOD_MODE_OTHER = 0x1EB800;
// The largest selection is 31 * 4 = 124, so mode and value fit in the seven select bits and leave
// bit 7 for the run bit.
constexpr ULONG RUN_BIT = 0x80, SELECT_BITS = 0x7F;
constexpr ULONG STATUS_STANDARD_BITS = 0x1F;

constexpr ULONG MUTE_GAIN_ON = 255, MUTE_GAIN_OFF = 248;
constexpr ULONG MODE_MUTED = 0x55454, MODE_LINE = 0x55400, MODE_TUNER = 0x55402;
constexpr ULONG INPUT_MODE_VALUE = 0x545454;
constexpr ULONG MUTE_SETTLE_MS = 80;
constexpr ULONG LINE_ENABLE = 2, LINE_SELECT_ODD = 0xFC, LINE_SELECT_EVEN = 0xFD;
constexpr ULONG AUDIO_INPUT_LINE_LAST = 4;
constexpr RESULT RES_AUDIO3_BAD_INPUT = 80;

constexpr ULONG ROUTING_BASE = 0x509570, ROUTING_MAIN = 1, ROUTING_SECOND = 2;
constexpr ULONG MODE_MONO = 0x40422, MODE_STEREO = 0x40402, MODE_LANGUAGE_A = 0x40442, MODE_LANGUAGE_B = 0x40462;

constexpr ULONG kOutputClocks[] = {6144000, 7509333, 8192000, 8874667, 14609067};
constexpr ULONG DELAY_MODE_LAST = 2;
constexpr RESULT RES_AUDIO3_NO_CHANNEL = 102; // SetVolume without a channel
constexpr ULONG LEVEL_BITS = 0x1F;
// Four five-bit levels share one register: the decoder level in bits 0-4, then mono in 5-9, NICAM
// in 10-14 and SAP in 15-19.
constexpr ULONG MONO_SHIFT = 5, NICAM_SHIFT = 10, SAP_SHIFT = 15;

AudioDecoder3State* StateOf(AudioDecoderOps* table) { return AudioDecoder3_State(table); }

// The common gate of the slots. The output is set only on RES_OK, so callers must return on any
// other result before using it.
RESULT OpenStateOf(AudioDecoderOps* table, AudioDecoder3State** state) {
    AudioDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    if (!s->Open) return RES_NOT_OPEN;
    *state = s;
    return RES_OK;
}

// The slots that only read what the decoder keeps.
template <typename Value, Value AudioDecoder3State::*Kept>
constexpr auto GetKept = AudioDecoder_GetKept<AudioDecoder3State, OpenStateOf, Value, Kept>;

// Bass and treble are only kept: nothing is sent to the chip.
template <LONG AudioDecoder3State::*Kept>
RESULT SetKeptTone(AudioDecoderOps* table, LONG value) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    s->*Kept = value;
    return RES_OK;
}

const RegisterAccess* AccessOf(const AudioDecoder3State* s) {
    return s->Registers ? &s->Registers->Access : nullptr;
}

RESULT Write(const AudioDecoder3State* s, const RegisterFieldDescriptor& field, ULONG value) {
    return RegisterAccess_Write(AccessOf(s), &field, value);
}

RESULT Read(const AudioDecoder3State* s, const RegisterFieldDescriptor& field, ULONG* value) {
    return RegisterAccess_Read(AccessOf(s), &field, value);
}

// Makes the run bit go from 0 to 1 without changing the selection: a selection of 0x11 is written
// as 0x11 and then as 0x91. Skipping the first write would leave no change when the bit was
// already set.
RESULT Restart(const AudioDecoder3State* s) {
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    ULONG select = 0;
    RESULT result = Read(s, kAudio3StandardSelect, &select);
    if (result != RES_OK) return result;
    select &= SELECT_BITS;
    result = Write(s, kAudio3StandardSelect, select);
    if (result != RES_OK) return result;
    return Write(s, kAudio3StandardSelect, select | RUN_BIT);
}

RESULT SelectStandard(const AudioDecoder3State* s, ULONG mode, ULONG value) {
    if (mode == STANDARD_MODE_FORCED) {
        if (value >= FORCED_LIMIT) return RES_AUDIO3_BAD_STANDARD;
    } else if (mode == STANDARD_MODE_AUTOMATIC) {
        if (value >= AUTOMATIC_LIMIT) return RES_AUDIO3_BAD_STANDARD;
    } else {
        return RES_NOT_SUPPORTED;
    }
    // The demodulator mode is written before the selection, so it is in place when Restart sets
    // the run bit.
    Write(s, kAudio3DemodMode, value == CODE_17 || value == CODE_18 ? DEMOD_MODE_17_18 : DEMOD_MODE_OTHER);
    // The mode takes the low two bits and the value the bits above: forced code 17 becomes 17 * 4
    // + 1 = 0x45, and Restart then writes 0x45 and 0xC5.
    RESULT result = Write(s, kAudio3StandardSelect, value * 4 | mode);
    if (result != RES_OK) return result;
    return Restart(s);
}

// Registers must not be null; Open and SetPowerState test it first. The links are set before the
// writes because Write goes through the same access record.
RESULT LoadDefaults(AudioDecoder3State* s) {
    s->Registers->Access.Bus = s->Bus;
    // This is a pointer into the state, not a copy, so an input mode changed later by SetInputMode
    // is what SetMute finds here.
    s->Registers->Profile = &s->Profile;
    s->Registers->Usable = 1;
    for (const AudioWrite& w : kDefaultsFirst) Write(s, w.Field, w.Value);
    for (const AudioWrite& w : kDefaultsSecond) {
        RESULT result = Write(s, w.Field, w.Value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// Input mode 6 (tuner sound) or 3 (a line input).
RESULT SetInputMode(AudioDecoder3State* s, UCHAR mode) {
    RESULT result = Write(s, kAudio3Mode, mode == AUDIO3_INPUT_MODE_LINE ? MODE_LINE : MODE_TUNER);
    if (result == RES_OK) result = Write(s, kAudio3InputMode, INPUT_MODE_VALUE);
    // Changed only after both writes succeeded, because SetMute chooses the mode to return to from
    // this value.
    if (result == RES_OK) s->Profile.InputMode = mode;
    return result;
}

// Each level is a 5-bit field of its register: a registry value beyond it
// is cut so that it cannot reach the neighbouring fields.
RESULT OrLevel(AudioDecoder3State* s, const RegisterFieldDescriptor& field, ULONG level, ULONG shift) {
    ULONG value = 0;
    RESULT result = Read(s, field, &value);
    if (result != RES_OK) return result;
    // The level is ORed in, so bits already set in the field stay set. Level 0x25 with shift 5 is
    // first cut to 5 and then adds 0xA0.
    return Write(s, field, value | ((level & LEVEL_BITS) << shift));
}

RESULT ApplyLevels(AudioDecoder3State* s) {
    ComponentRegistryOps* registry = s->Params ? s->Params->Registry : nullptr;
    // Without a registry the levels from the default set stay in force, and this counts as
    // success.
    if (!registry || !registry->ReadDword) return RES_OK;
    // Each level's kept value and its field, in the registry table's order.
    const struct {
        // Points into the state, so the values read stay there after the call. The loop pairs this
        // array with kAudioLevelSettings by index, so both must keep the same order.
        ULONG* Value;
        const RegisterFieldDescriptor& Field;
        ULONG Shift;
    } levels[AUDIO_LEVEL_SETTINGS] = {
        {&s->DecoderLevel, kAudio3Levels, 0},       {&s->MonoLevel, kAudio3Levels, MONO_SHIFT},
        {&s->NicamLevel, kAudio3Levels, NICAM_SHIFT}, {&s->SapLevel, kAudio3Levels, SAP_SHIFT},
        {&s->AdcLevel, kAudio3AdcLevel, 0},
    };
    RESULT result = RES_OK;
    for (ULONG kind = 0; kind < AUDIO_LEVEL_SETTINGS; ++kind)
        result = registry->ReadDword(registry, kAudioLevelSettings[kind].Name, levels[kind].Value, "AudioDecoder",
                                     kAudioLevelSettings[kind].Default);
    for (const auto& level : levels) OrLevel(s, level.Field, *level.Value, level.Shift);
    return result;
}

// The context is the open parameters, not the table, so they must stay valid while the
// subscription exists. The restart goes through whichever audio decoder they name at that moment.
void OnLockEvent(ULONG, PVOID context, ULONG, PVOID) {
    DecoderOpenParams* params = static_cast<DecoderOpenParams*>(context);
    AudioDecoderOps* audio = params ? params->AudioDecoder : nullptr;
    if (audio && audio->Restart) audio->Restart(audio);
}

RESULT Destroy(AudioDecoderOps* table) {
    AudioDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    // Registers is reached through the state, so it is freed first. The table belongs to the
    // caller and only loses its state pointer, after which its slots find no state.
    FreeMemory(s->Registers);
    FreeMemory(s);
    table->State = nullptr;
    return RES_OK;
}

RESULT Open(AudioDecoderOps* table, DecoderOpenParams* params) {
    AudioDecoder3State* s = StateOf(table);
    if (!params || !params->DecoderChip || !params->DecoderChip->GetBusHandle || !s) return RES_NULL_ARG;
    if (s->Open) return RES_BUSY;
    s->Params = params;
    RESULT result = DecoderChip_GetBusHandle(params->DecoderChip, &s->Bus);
    if (result != RES_OK) return result;
    DecoderChipState* chip = DecoderChip_State(params->DecoderChip);
    // The chip must be open first, since its revision is copied into the profile below.
    if (!chip || !chip->Open) return RES_NOT_INITIALIZED;
    const ULONG configId = DecoderChipSettings_ConfigId(s->Settings + AUDIO_DECODER3_CONFIG_ID_OFFSET);
    // A copy of the built-in profile, because the revision and the input mode are changed per
    // device.
    s->Profile = kProfiles[configId == DECODER_CONFIG_ID ? 0 : 1];
    s->Profile.ChipRevision = chip->Revision;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    result = LoadDefaults(s);
    if (result != RES_OK) return result;
    // Set only once the defaults are in, so a failure above leaves the decoder closed and Open can
    // be called again.
    s->Open = 1;
    // The result is not passed on: Open succeeds even when a level cannot be read or written.
    ApplyLevels(s);
    return RES_OK;
}

RESULT Close(AudioDecoderOps* table) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    s->Registers->Usable = 0;
    // Params supplies the interrupt unit, so it must not be cleared before this call.
    if (s->EventHandle) InterruptUnit_Unsubscribe(s->Params->InterruptUnit, s->EventHandle);
    s->EventHandle = nullptr;
    s->Open = 0;
    s->Params = nullptr;
    return RES_OK;
}

// Declared ahead because SetPowerState repeats the kept choices through these slots, which are
// defined below it.
RESULT SetStandardMask(AudioDecoderOps* table, ULONG mask, ULONG argument);
RESULT SetStandard(AudioDecoderOps* table, ULONG index);
RESULT SetMute(AudioDecoderOps* table, ULONG on, ULONG requester);
RESULT SetTvAudioMode(AudioDecoderOps* table, ULONG mode);
RESULT SetInput(AudioDecoderOps* table, ULONG input);

RESULT SetPowerState(AudioDecoderOps* table, ULONG state, ULONG requester) {
    UNREFERENCED_PARAMETER(requester);
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    switch (state) {
    // The standby states are only recorded; no register is touched.
    case DECODER_POWER_STANDBY1:
    case DECODER_POWER_STANDBY2:
        break;
    case DECODER_POWER_OFF:
        if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
        break;
    case DECODER_POWER_ON:
        if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
        result = LoadDefaults(s);
        if (result != RES_OK) return result;
        // The defaults have just replaced the register contents, so the kept choices are sent
        // again when the last state was off. Their results are not checked, and one refused choice
        // does not stop the others.
        if (s->PowerState == DECODER_POWER_OFF) {
            // Volume, bass and treble are only stored: nothing to send.
            SetMute(table, s->Mute, DECODER_REQUESTER_STREAMING);
            // Only the selection made last is repeated. A kept mask of 0 sends nothing and leaves
            // the standard from the default set.
            if (s->StandardMode == STANDARD_MODE_AUTOMATIC) {
                SetStandardMask(table, s->StandardMask, 0);
            } else {
                SetStandard(table, s->ForcedStandard);
            }
            SetTvAudioMode(table, s->TvAudioMode);
            SetInput(table, s->Input);
        }
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    // Reached only on success. If loading the defaults fails, the state stays off and the next
    // attempt still repeats the choices.
    s->PowerState = state;
    return RES_OK;
}

RESULT SetStandardMask(AudioDecoderOps* table, ULONG mask, ULONG argument) {
    UNREFERENCED_PARAMETER(argument);
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // An empty mask is accepted but changes neither the chip nor the kept mode.
    if (mask == 0) return RES_OK;
    s->StandardMode = STANDARD_MODE_AUTOMATIC;
    s->StandardMask = mask;
    // The whole mask is kept but only its low five bits are sent: 0x123 becomes 3 and is written
    // as 3 * 4 = 12.
    return SelectStandard(s, STANDARD_MODE_AUTOMATIC, mask & STANDARD_MASK_BITS);
}

// The status word is read whole and cut here: a five-bit field read through
// the wrapper would come back in bits 16..20.
RESULT GetStandard(AudioDecoderOps* table, ULONG* code) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!code) return RES_NULL_ARG;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    ULONG status = 0;
    result = Read(s, kAudio3Status, &status);
    if (result != RES_OK) return result;
    // Codes 1 to 14 are returned as they are, 17 becomes 15, 18 becomes 16 and the rest 0. These
    // are not the indexes SetStandard takes: index 0 sends code 4, which reads back here as 4.
    const ULONG value = status & STATUS_STANDARD_BITS;
    *code = value >= 1 && value <= 14 ? value : value == CODE_17 ? 15 : value == CODE_18 ? 16 : 0;
    return RES_OK;
}

RESULT SetStandard(AudioDecoderOps* table, ULONG index) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (index >= ARRAYSIZE(kStandardCodes)) return RES_NOT_SUPPORTED;
    result = SelectStandard(s, STANDARD_MODE_FORCED, kStandardCodes[index]);
    // Kept even when the chip refused the selection, so a later return from power-off tries it
    // again.
    s->ForcedStandard = index;
    s->StandardMode = STANDARD_MODE_FORCED;
    return result;
}

RESULT SetVolume(AudioDecoderOps* table, ULONG channels, LONG value) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // A set top bit also selects the left channel, so a negative value such as -1 is accepted; the
    // right channel needs its own bit.
    const bool left = (LONG)channels < 0 || (channels & AUDIO_CHANNEL_LEFT);
    const bool right = (channels & AUDIO_CHANNEL_RIGHT) != 0;
    if (!left && !right) return RES_AUDIO3_NO_CHANNEL;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    // Volume is kept in the state only; no register is written.
    if (left) s->VolumeLeft = value;
    if (right) s->VolumeRight = value;
    return RES_OK;
}

RESULT SetMute(AudioDecoderOps* table, ULONG on, ULONG requester) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // Other requesters get RES_OK, but nothing is written and the kept mute state does not change.
    if (requester != DECODER_REQUESTER_STREAMING && requester != DECODER_REQUESTER_TUNING) return RES_OK;
    if (!s->Registers || !s->Registers->Profile) return RES_AUDIO_NO_REGISTERS;
    result = Write(s, kAudio3MuteGain, on ? MUTE_GAIN_ON : MUTE_GAIN_OFF);
    if (result != RES_OK) return result;
    // Unmuting returns to the line or tuner mode of the current input, as last recorded by
    // SetInputMode.
    Write(s, kAudio3Mode, on ? MODE_MUTED : s->Registers->Profile->InputMode == AUDIO3_INPUT_MODE_LINE ? MODE_LINE
                                                                                                     : MODE_TUNER);
    // Holds the caller for 80 ms both when muting and when unmuting.
    ComponentOs_Delay(MUTE_SETTLE_MS);
    s->Mute = on ? 1 : 0;
    return RES_OK;
}

bool IsTunerSound(ULONG input) { return input == AUDIO_INPUT_TUNER || input == AUDIO_INPUT_TUNER_ALTERNATE; }

RESULT SetTvAudioMode(AudioDecoderOps* table, ULONG mode) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    ULONG modeValue;
    switch (mode) {
    case TV_AUDIO_MONO: modeValue = MODE_MONO; break;
    case TV_AUDIO_STEREO: modeValue = MODE_STEREO; break;
    case TV_AUDIO_LANGUAGE_A: modeValue = MODE_LANGUAGE_A; break;
    case TV_AUDIO_LANGUAGE_B: modeValue = MODE_LANGUAGE_B; break;
    case TV_AUDIO_LANGUAGE_C: modeValue = MODE_STEREO; break;
    default: return RES_NOT_SUPPORTED;
    }
    // On a line input the choice is only kept and the registers stay as the line set-up left them.
    if (!IsTunerSound(s->Input)) {
        s->TvAudioMode = mode;
        return RES_OK;
    }
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    // Starts at 0, so a failed read counts as no second carrier and the main routing is used.
    ULONG second = 0;
    Read(s, kAudio3SecondCarrier, &second);
    // Language B with a second carrier gives 0x509572; the other cases give 0x509571.
    const ULONG select = mode == TV_AUDIO_LANGUAGE_B && second ? ROUTING_SECOND : ROUTING_MAIN;
    Write(s, kAudio3OutputRouting, ROUTING_BASE + select);
    Write(s, kAudio3Mode, modeValue);
    s->TvAudioMode = mode;
    return RES_OK;
}

RESULT SetInput(AudioDecoderOps* table, ULONG input) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // Tuner inputs are let through before the range test; as line inputs only 1 to 4 are accepted.
    if (!IsTunerSound(input) && (input == 0 || input > AUDIO_INPUT_LINE_LAST)) return RES_AUDIO3_BAD_INPUT;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    if (IsTunerSound(input)) {
        result = SetInputMode(s, AUDIO3_INPUT_MODE_TUNER);
        if (result != RES_OK) return result;
        Restart(s);
    } else {
        Write(s, kAudio3LineEnable, LINE_ENABLE);
        Write(s, kAudio3LineSelect, input == 1 || input == 3 ? LINE_SELECT_ODD : LINE_SELECT_EVEN);
        result = SetInputMode(s, AUDIO3_INPUT_MODE_LINE);
        if (result != RES_OK) return result;
    }
    // The new input is kept only after its mode was written; after a failure the previous number
    // stays.
    s->Input = input;
    return RES_OK;
}

RESULT EnableEvents(AudioDecoderOps* table, ULONG kind, ULONG on) {
    UNREFERENCED_PARAMETER(kind);
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // Only the value 1 acts, and an existing handle prevents a second subscription. Other values
    // leave the subscription in place until Close removes it.
    if (on == 1 && !s->EventHandle && s->Params)
        InterruptUnit_Subscribe(s->Params->InterruptUnit, &s->EventHandle, DECODER3_EVENT_LOCK, OnLockEvent, s->Params);
    return RES_OK;
}

// Takes the low bits as a signed number, for widths of 1 to 31. With 18 bits, 0x3FFFF becomes
// 0x1FFFF after the XOR, and subtracting 0x20000 gives -1; 5 becomes 0x20005 and then 5 again.
LONG SignExtend(ULONG value, ULONG bits) {
    const ULONG sign = 1u << (bits - 1);
    value &= (sign << 1) - 1;
    return (LONG)(value ^ sign) - (LONG)sign;
}

// The TV audio modes the status word offers.
ULONG AvailableModes(ULONG status) {
    const bool pilot = status & (1u << 5), dual = status & (1u << 6), second = status & (1u << 12);
    const bool flags = (status & ((1u << 0) | (1u << 1) | (1u << 3))) != 0;
    if (!pilot && !dual) return !second ? (ULONG)TV_AUDIO_MONO : flags ? 33u : 32u;
    if (!pilot) return !second ? (flags ? 113 : 112) : 19;
    if (!dual) return !second ? 3 : 35;
    return 19;
}

RESULT GetStatus(AudioDecoderOps* table, ULONG selector, ULONG* value) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!value) return RES_NULL_ARG;
    *value = 0;
    // Only 0 to 4 pass, so the default case of the switch is selector 4.
    if (selector > 4) return RES_NOT_SUPPORTED;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    ULONG raw = 0;
    switch (selector) {
    case 0:
        // Callers only test it for zero: kept in the form the chip's
        // field read gives (0 or 0x10000).
        result = Read(s, kAudio3Carrier, &raw);
        if (result == RES_OK) *value = raw;
        break;
    case 1:
        result = Read(s, kAudio3Level, &raw);
        // The level is the signed number in bits 6 to 23: a raw value of 0xFFFFC0 shifts to
        // 0x3FFFF and is returned as -1.
        if (result == RES_OK) *value = (ULONG)SignExtend(raw >> 6, 18);
        break;
    case 2:
        result = Read(s, kAudio3CarrierOffset, &raw);
        // All 24 low bits count here, so 0xFFFFFF is returned as -1.
        if (result == RES_OK) *value = (ULONG)SignExtend(raw, 24);
        break;
    case 3:
        result = Read(s, kAudio3CarrierLevel, &raw);
        if (result == RES_OK) *value = raw;
        break;
    default:
        result = Read(s, kAudio3Status, &raw);
        if (result == RES_OK) *value = AvailableModes(raw);
        break;
    }
    return result;
}

RESULT SetOutputClock(AudioDecoderOps* table, ULONG choice) {
    AudioDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (choice >= ARRAYSIZE(kOutputClocks)) return RES_NOT_SUPPORTED;
    if (!s->Registers) return RES_AUDIO_NO_REGISTERS;
    // The choice is an index into the table and the entry itself is written: choice 2 sends
    // 8192000.
    return Write(s, kAudio3OutputClock, kOutputClocks[choice]);
}

RESULT SetDelay(AudioDecoderOps*, ULONG) { return RES_OK; }

// Checks its argument but neither keeps nor sends it, and works on a closed decoder as well.
RESULT SetDelayMode(AudioDecoderOps* table, ULONG mode) {
    AudioDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    if (mode > DELAY_MODE_LAST) return RES_NOT_SUPPORTED;
    return s->Registers ? (RESULT)RES_OK : (RESULT)RES_AUDIO_NO_REGISTERS;
}

// Does not ask for an open decoder, unlike most slots; Restart itself only needs the register
// block.
RESULT RestartSlot(AudioDecoderOps* table) {
    AudioDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    return Restart(s);
}

// Never delivers an event: the two outputs stay untouched, and the result only tells an open
// decoder from a closed one.
RESULT ReadEvent(AudioDecoderOps* table, ULONG*, ULONG*) {
    AudioDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    return s->Open ? (RESULT)RES_NOT_SUPPORTED : (RESULT)RES_NOT_OPEN;
}

} // namespace

AudioDecoder3State* AudioDecoder3_State(AudioDecoderOps* table) {
    AudioDecoder3State* s = table ? static_cast<AudioDecoder3State*>(table->State) : nullptr;
    // The state remembers the table it was created for, so a byte copy of the table does not reach
    // it and its slots get null.
    return s && s->Table == table ? s : nullptr;
}

RESULT AudioDecoder3_Create(AudioDecoderOps* table, const ComponentSettings* settings) {
    if (!table || !settings) return RES_NULL_ARG;
    PVOID state = nullptr, registers = nullptr;
    RESULT result = AllocateBlock(&state, sizeof(AudioDecoder3State));
    if (result == RES_OK) result = AllocateBlock(&registers, sizeof(AudioRegisterAccess3));
    if (result != RES_OK) {
        // On failure at most the first block exists, and the table has not been touched yet.
        if (state) FreeMemory(state);
        return result;
    }
    AudioDecoder3State* s = static_cast<AudioDecoder3State*>(state);
    s->Registers = static_cast<AudioRegisterAccess3*>(registers);
    s->Table = table;
    // The state keeps its own copy of the settings, limited to its buffer; Open later reads the
    // config id from it.
    DecoderSettings_Copy(s->Settings, sizeof(s->Settings), DecoderSettings_Block(settings),
                         DecoderSettings_BlockLength(settings));
    s->TvAudioMode = TV_AUDIO_STEREO;
    table->State = s;
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    // The getters made from GetKept answer from the state without a register read, and like the
    // setters they need an open decoder.
    table->GetPowerState = GetKept<ULONG, &AudioDecoder3State::PowerState>;
    table->SetPowerState = SetPowerState;
    table->SetStandardMask = SetStandardMask;
    table->GetStandard = GetStandard;
    table->SetStandard = SetStandard;
    table->GetVolume = AudioDecoder_GetVolume<AudioDecoder3State, OpenStateOf>;
    table->SetVolume = SetVolume;
    table->GetMute = GetKept<ULONG, &AudioDecoder3State::Mute>;
    table->SetMute = SetMute;
    table->GetBass = GetKept<LONG, &AudioDecoder3State::Bass>;
    table->SetBass = SetKeptTone<&AudioDecoder3State::Bass>;
    table->GetTreble = GetKept<LONG, &AudioDecoder3State::Treble>;
    table->SetTreble = SetKeptTone<&AudioDecoder3State::Treble>;
    table->GetTvAudioMode = GetKept<ULONG, &AudioDecoder3State::TvAudioMode>;
    table->SetTvAudioMode = SetTvAudioMode;
    SetSlotReturnZero(table->GetRouteMode);
    SetSlotReturnZero(table->SetRouteMode);
    SetSlotNotSupported(table->GetLevelIndex);
    SetSlotNotSupported(table->SetLevelIndex);
    table->GetControlRange = AudioDecoder_GetControlRange<AudioDecoder3State, OpenStateOf>;
    table->GetInput = GetKept<ULONG, &AudioDecoder3State::Input>;
    table->SetInput = SetInput;
    table->EnableEvents = EnableEvents;
    table->GetStatus = GetStatus;
    table->SetOutputClock = SetOutputClock;
    table->SetDelay = SetDelay;
    table->SetDelayMode = SetDelayMode;
    // This slot is also the one that OnLockEvent calls when the lock event arrives.
    table->Restart = RestartSlot;
    table->ReadEvent = ReadEvent;
    return RES_OK;
}
