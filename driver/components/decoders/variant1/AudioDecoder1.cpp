// The variant-1 audio decoder's creation, Open, Close, power states,
// standards and levels. Inputs, route kinds, the TV audio mode, status,
// clock and delay are in AudioDecoder1Routing.cpp.
#include "driver/components/decoders/variant1/AudioDecoder1.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/AudioDecoderShared.h"
#include "driver/components/decoders/ComponentInstanceTable.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/variant1/AudioCore1Registers.h"
#include "driver/components/decoders/variant1/AudioDecoder1Internal.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

using namespace audio_decoder1;

// The audio decoders of the driver, by instance number.
ComponentInstanceTable g_instances;

constexpr ULONG VOLUME_ALL_CHANNELS = 0x80000000;
// A forced standard is an index from 0 to 12. Indexes 0 to 10 become codes 4 to 14 by adding 4; 11
// and 12 have the separate codes 17 and 18. SetStandard maps one way and GetStandard reads the
// same codes back, so a change here affects both.
constexpr ULONG STANDARD_INDEX_MAX = 12, STANDARD_LAST_PLAIN_INDEX = 10;
constexpr ULONG STANDARD_CODE_OFFSET = 4, STANDARD_CODE_11 = 17, STANDARD_CODE_12 = 18;
constexpr ULONG STANDARD_CODE_PLAIN_LAST = 14;
constexpr ULONG STANDARD_MODE_AUTOMATIC = 0, STANDARD_MODE_FORCED = 1;
constexpr ULONG STANDARD_MASK_BITS = 0x1F;
constexpr ULONG MASK_NEEDING_DETECTION = 4, DETECTION_LOW_FOR_MASK_4 = 7;
constexpr ULONG FIRST_NEW_REVISION = 4;
constexpr ULONG TV_AUDIO_MODE_INITIAL = TV_AUDIO_STEREO;
constexpr ULONG LEVEL_MAX = 31;

// The registry's levels are the chip's level kinds, in the same order.
static_assert(AUDIO_LEVEL_SETTINGS == AUDIO_LEVEL_KINDS, "one registry level per level kind");
// Used as a count: the kinds numbered below AUDIO_LEVEL_ADC are the demodulator levels, so the ADC
// kind has to stay directly after them in the order of kinds.
constexpr ULONG DEMODULATOR_LEVELS = AUDIO_LEVEL_ADC; // the four of 0x678

// The levels from the registry: each of the four demodulator levels is
// written as it is read (a value above 31 is refused and left out), the
// ADC level when it fits. Without a registry the defaults stay unwritten.
void ReadLevels(AudioDecoder1State* s) {
    // The defaults go in first, so that Levels holds usable values even when the function returns
    // early for want of a registry.
    for (ULONG kind = 0; kind < AUDIO_LEVEL_KINDS; ++kind) s->Levels[kind] = kAudioLevelSettings[kind].Default;
    ComponentRegistryOps* registry = s->Params ? s->Params->Registry : nullptr;
    if (!registry || !registry->ReadDword) return;
    for (ULONG kind = 0; kind < AUDIO_LEVEL_KINDS; ++kind) {
        registry->ReadDword(registry, kAudioLevelSettings[kind].Name, &s->Levels[kind], "AudioDecoder",
                            kAudioLevelSettings[kind].Default);
        // The short circuit passes a demodulator level on whatever its value, while the ADC level
        // is checked here: 31 is written, 32 is not.
        if (kind < DEMODULATOR_LEVELS || s->Levels[kind] <= LEVEL_MAX)
            AudioCore1_SetLevel(s->Instance, kind, s->Levels[kind]);
    }
}

// Needed after each AudioCore1_Init, on Open as well as on power-up. It writes from the kept
// Levels and does not read the registry again.
void WriteDemodulatorLevels(AudioDecoder1State* s) {
    for (ULONG kind = 0; kind < DEMODULATOR_LEVELS; ++kind) AudioCore1_SetLevel(s->Instance, kind, s->Levels[kind]);
}

// The route mode and sub-mode the chip holds.
RESULT ReadRoute(AudioDecoder1State* s) {
    ULONG mode = 0, bit = 0;
    RESULT result = Read(s, kAudio1RouteMode, &mode);
    if (result != RES_OK) return result;
    s->RouteMode = mode;
    const RegisterFieldDescriptor* const bits[] = {&kAudio1RouteBit0, &kAudio1RouteBit1, &kAudio1RouteBit2};
    // The sub-mode is the position of the first set bit plus one, and 0 when none is set. With
    // only bit 1 set it is 2; with bits 0 and 2 both set it is 1, because the loop stops at the
    // first hit.
    s->RouteSubMode = 0;
    for (ULONG i = 0; i < ARRAYSIZE(bits); ++i) {
        result = Read(s, *bits[i], &bit);
        if (result != RES_OK) return result;
        if (bit) {
            s->RouteSubMode = i + 1;
            break;
        }
    }
    return RES_OK;
}

RESULT Destroy(AudioDecoderOps* table);
RESULT Close(AudioDecoderOps* table);

// Brings the core up for this instance and marks the decoder open only once the core and the route
// read have succeeded. An earlier failure leaves Open at 0, so the caller can try again; a second
// Open without a Close gets RES_BUSY.
RESULT Open(AudioDecoderOps* table, DecoderOpenParams* params) {
    AudioDecoder1State* s = table ? static_cast<AudioDecoder1State*>(table->State) : nullptr;
    if (!s || !params || !params->DecoderChip || !params->DecoderChip->GetBusHandle) return RES_NULL_ARG;
    if (s->Open) return RES_BUSY;
    // ReadLevels finds the registry through Params, so this has to be set before that call.
    s->Params = params;
    RESULT result = DecoderChip_GetBusHandle(params->DecoderChip, &s->Bus);
    if (result != RES_OK) return result;
    const DecoderChipState* chip = DecoderChip_State(params->DecoderChip);
    if (!chip) return RES_NULL_ARG;
    // The chip object has to be open before its audio decoder, since the revision used below is
    // taken from its state.
    if (!chip->Open) return RES_NOT_INITIALIZED;
    // The set is copied by value, so the revision can be filled in for this decoder alone. The
    // copy is kept because SetPowerState initialises the core from it again and SetStandardMask
    // tests its revision.
    s->Defaults = *AudioCore1_DefaultSetFor(s->Settings.configId);
    s->Defaults.Revision = (UCHAR)chip->Revision;
    result = AudioCore1_Init(s->Instance, s->Bus, &s->Defaults);
    // Mode and sub-mode are taken from the chip, so a later power-up writes back what was found
    // here unless the caller has changed it. The read goes through the core by instance number and
    // therefore follows the initialisation.
    if (result == RES_OK) result = ReadRoute(s);
    if (result != RES_OK) return result;
    s->Open = 1;
    s->OpenParams = params;
    CallbackGuard_Open(&s->Callbacks);
    ReadLevels(s);
    // When there is no registry, ReadLevels returns before writing anything, and this call is what
    // puts the four default demodulator levels on the chip.
    WriteDemodulatorLevels(s);
    return RES_OK;
}

RESULT Close(AudioDecoderOps* table) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    AudioCore1Record* core = AudioCore1_Record(s->Instance);
    if (!core) return AUDIO_CORE1_BAD_INSTANCE;
    core->Ready = 0;
    // The order matters: the guard is closed first so that AudioDecoder1_OnEvent is turned away at
    // its Enter, then the subscription is removed, and the drain comes before Open and OpenParams
    // are cleared, for a handler that is already between Enter and Leave.
    CallbackGuard_Close(&s->Callbacks);
    if (s->Subscription && s->OpenParams && s->OpenParams->InterruptUnit)
        InterruptUnit_Unsubscribe(s->OpenParams->InterruptUnit, s->Subscription);
    s->Subscription = nullptr;
    CallbackGuard_Drain(&s->Callbacks);
    s->Open = 0;
    s->OpenParams = nullptr;
    return RES_OK;
}

// An open decoder is closed first, so that no event of the unit reaches the
// freed state.
RESULT Destroy(AudioDecoderOps* table) {
    AudioDecoder1State* s;
    // StateOf rather than OpenStateOf, so that a decoder that was never opened, or is already
    // closed, can be destroyed too.
    RESULT result = StateOf(table, &s);
    if (result != RES_OK) return result;
    if (s->Open) Close(table);
    // The instance number lives in the state, so the slot is given back before the memory is
    // freed.
    InstanceTable_Release(&g_instances, s->Instance, table);
    FreeMemory(s);
    // With State null, later calls through this table end in StateOf with RES_NULL_ARG and do not
    // touch freed memory.
    table->State = nullptr;
    return RES_OK;
}

RESULT SetStandardMask(AudioDecoderOps* table, ULONG mask, ULONG argument);
RESULT SetStandard(AudioDecoderOps* table, ULONG index);
RESULT SetVolume(AudioDecoderOps* table, ULONG channels, LONG value);
RESULT SetMute(AudioDecoderOps* table, ULONG on, ULONG requester);
RESULT SetBass(AudioDecoderOps* table, LONG value);
RESULT SetTreble(AudioDecoderOps* table, LONG value);
RESULT SetLevelIndex(AudioDecoderOps* table, ULONG index);

// What a return to state 0 writes again, in this order. The result is
// that of the last of the level-index and standard steps; a standard never
// chosen (automatic with an empty mask) is not written.
RESULT Reapply(AudioDecoderOps* table, AudioDecoder1State* s) {
    // Only called with the decoder open: the setters below go through OpenStateOf and would
    // otherwise refuse. Each is handed the value the state already keeps, so a successful write
    // leaves the stored settings as they were.
    WriteDemodulatorLevels(s);
    SetVolume(table, AUDIO_CHANNEL_LEFT, s->VolumeLeft);
    SetVolume(table, AUDIO_CHANNEL_RIGHT, s->VolumeRight);
    // The streaming requester is named because its mute acts whatever the input is; a tuning
    // request would be ignored for any input but the tuner.
    SetMute(table, s->Mute, DECODER_REQUESTER_STREAMING);
    SetBass(table, s->Bass);
    SetTreble(table, s->Treble);
    SetRouteMode(table, s->RouteMode, s->RouteSubMode);
    RESULT result = SetLevelIndex(table, s->LevelIndex);
    // Forced and automatic exclude each other, so just one of the two is restored.
    if (s->StandardMode == STANDARD_MODE_FORCED) result = SetStandard(table, s->ForcedStandard);
    else if (s->StandardMask != 0) result = SetStandardMask(table, s->StandardMask, 0);
    SetTvAudioMode(table, s->TvAudioMode);
    // Route kinds count from 1 and the array from 0: kind 1 is RouteKinds[0], kind 6 is
    // RouteKinds[5].
    for (ULONG kind = 1; kind <= AUDIO_DECODER1_ROUTE_KINDS; ++kind) Route(s, kind, s->RouteKinds[kind - 1]);
    SetInput(table, s->Input);
    return result;
}

RESULT SetPowerState(AudioDecoderOps* table, ULONG state, ULONG requester) {
    UNREFERENCED_PARAMETER(requester);
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (state > DECODER_POWER_OFF) return RES_NOT_SUPPORTED;
    // A repeated request does nothing, so asking for state 0 while already in it does not write
    // the settings again.
    if (state == s->PowerState) return RES_OK;
    if (state != DECODER_POWER_ON) {
        if (state == DECODER_POWER_OFF && s->Instance >= DECODER_MAX_INSTANCES) return AUDIO_CORE1_BAD_INSTANCE;
        // Leaving state 0 only records the new state; no register is written here. The work is
        // done on the way back.
        s->PowerState = state;
        return RES_OK;
    }
    // The core's initialisation writes the default set over the standard,
    // the line-input flags, the channel pair and the delay whatever state
    // the power comes from (from the device's standby states 1 and 2 too),
    // so the stored settings follow it every time; the chip would otherwise
    // run on defaults while the decoder reports the caller's standard and
    // input.
    result = AudioCore1_Init(s->Instance, s->Bus, &s->Defaults);
    // PowerState is still the old one here, so after a failed initialisation the next request for
    // state 0 runs the whole sequence again.
    if (result != RES_OK) return result;
    result = Reapply(table, s);
    s->PowerState = DECODER_POWER_ON;
    return result;
}

// Sets up the detector, then writes mode and mask and restarts the audio processing. After a
// failed write the remaining ones are skipped and the first error is returned.
RESULT SetStandardMask(AudioDecoderOps* table, ULONG mask, ULONG argument) {
    UNREFERENCED_PARAMETER(argument);
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (mask == 0) return RES_NOT_SUPPORTED;
    // Older chips detect the standard of mask 4 only with their detector
    // set up for it.
    if (s->Defaults.Revision < FIRST_NEW_REVISION && mask == MASK_NEEDING_DETECTION) {
        result = Write(s, kAudio1DetectionBit6, 1);
        if (result == RES_OK) result = Write(s, kAudio1DetectionLow, DETECTION_LOW_FOR_MASK_4);
    } else {
        result = Write(s, kAudio1DetectionBit6, 0);
        if (result == RES_OK) result = Write(s, kAudio1DetectionBit5, 0);
    }
    // Kept even if a detector write above has failed, so the next power-up applies this mask.
    // SetStandard differs: it keeps its choice only after success.
    s->StandardMode = STANDARD_MODE_AUTOMATIC;
    s->StandardMask = mask;
    if (result == RES_OK) result = Write(s, kAudio1StandardMode, STANDARD_MODE_AUTOMATIC);
    // The same register field takes a mask or a forced code, and the mode written just before
    // tells them apart: mask 4 and forced index 0 both write 4 here.
    if (result == RES_OK) result = Write(s, kAudio1StandardCode, mask & STANDARD_MASK_BITS);
    if (result == RES_OK) result = AudioCore1_Restart(s->Instance);
    return result;
}

// The mode, the code and the restart run in that order, and the choice is stored only if all three
// succeed. Until then a power-up goes back to the previous choice.
RESULT SetStandard(AudioDecoderOps* table, ULONG index) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (index > STANDARD_INDEX_MAX) return RES_NOT_SUPPORTED;
    const ULONG code = index <= STANDARD_LAST_PLAIN_INDEX ? index + STANDARD_CODE_OFFSET
                       : index == 11                      ? STANDARD_CODE_11
                                                          : STANDARD_CODE_12;
    result = Write(s, kAudio1StandardMode, STANDARD_MODE_FORCED);
    if (result == RES_OK) result = Write(s, kAudio1StandardCode, code);
    if (result == RES_OK) result = AudioCore1_Restart(s->Instance);
    if (result == RES_OK) {
        s->StandardMode = STANDARD_MODE_FORCED;
        s->ForcedStandard = index;
    }
    return result;
}

RESULT GetStandard(AudioDecoderOps* table, ULONG* standard) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!standard) return RES_NULL_ARG;
    ULONG code = 0;
    result = Read(s, kAudio1DetectedStandard, &code);
    if (result != RES_OK) return result;
    // Codes 1 to 14 are reported unchanged, while 17 and 18 close up to 15 and 16, which leaves no
    // gap in the reported numbers. Forced index 10 has code 14 and reads as 14; index 11 has code
    // 17 and reads as 15. Any other code gives 0.
    if (code >= 1 && code <= STANDARD_CODE_PLAIN_LAST) *standard = code;
    else if (code == STANDARD_CODE_11) *standard = 15;
    else if (code == STANDARD_CODE_12) *standard = 16;
    else *standard = 0;
    return RES_OK;
}

// Bit 31 of the channel mask names both channels.
RESULT SetVolume(AudioDecoderOps* table, ULONG channels, LONG value) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (value < AUDIO_VOLUME_MIN || value > AUDIO_VOLUME_MAX) return AUDIO_CORE1_OUT_OF_RANGE;
    const bool left = (channels & (VOLUME_ALL_CHANNELS | AUDIO_CHANNEL_LEFT)) != 0;
    const bool right = (channels & (VOLUME_ALL_CHANNELS | AUDIO_CHANNEL_RIGHT)) != 0;
    if (!left && !right) return RES_SCAN_FAILED;
    // The register takes the low eight bits of the two's complement value: -83 becomes 0xAD and 24
    // becomes 0x18.
    const ULONG field = (ULONG)value & 0xFF;
    if (left) {
        result = Write(s, kAudio1VolumeLeft, field);
        if (result != RES_OK) return result;
        // Each side is kept as soon as its own write succeeds. If the right side then fails, the
        // left one stays changed both on the chip and in the state.
        s->VolumeLeft = value;
    }
    if (right) {
        result = Write(s, kAudio1VolumeRight, field);
        if (result != RES_OK) return result;
        s->VolumeRight = value;
    }
    return RES_OK;
}

// The tuning requester mutes only the tuner's own sound.
RESULT SetMute(AudioDecoderOps* table, ULONG on, ULONG requester) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    const bool acts = requester == DECODER_REQUESTER_STREAMING ||
                      (requester == DECODER_REQUESTER_TUNING && s->Input == AUDIO_INPUT_TUNER);
    // A request that does not act still returns RES_OK and changes neither the chip nor the kept
    // mute.
    if (!acts) return RES_OK;
    const ULONG value = on != 0 ? 1 : 0;
    Write(s, kAudio1MuteBit0, value);
    Write(s, kAudio1MuteBit1, value);
    result = Write(s, kAudio1MuteBit2, value);
    if (result == RES_OK) s->Mute = value;
    return result;
}

// Shared by bass and treble; the caller names the register field and the state member that belong
// together. The member changes only after a successful write.
RESULT SetTone(AudioDecoderOps* table, LONG value, const RegisterFieldDescriptor& field, LONG AudioDecoder1State::*kept) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (value < AUDIO_TONE_MIN || value > AUDIO_TONE_MAX) return AUDIO_CORE1_OUT_OF_RANGE;
    // Five bits of two's complement: -16 is written as 0x10, -1 as 0x1F and 15 as 0x0F.
    result = Write(s, field, (ULONG)value & 0x1F);
    if (result == RES_OK) s->*kept = value;
    return result;
}

RESULT SetBass(AudioDecoderOps* t, LONG v) { return SetTone(t, v, kAudio1Bass, &AudioDecoder1State::Bass); }
RESULT SetTreble(AudioDecoderOps* t, LONG v) { return SetTone(t, v, kAudio1Treble, &AudioDecoder1State::Treble); }

RESULT SetLevelIndex(AudioDecoderOps* table, ULONG index) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (index > AUDIO_LEVEL_INDEX_MAX) return AUDIO_CORE1_OUT_OF_RANGE;
    result = Write(s, kAudio1LevelIndex, index);
    if (result == RES_OK) s->LevelIndex = index;
    return result;
}

// Unlike the setters, this does not check that the decoder is open; the answer is whatever the
// core returns for the instance.
RESULT Restart(AudioDecoderOps* table) {
    AudioDecoder1State* s;
    RESULT result = StateOf(table, &s);
    if (result != RES_OK) return result;
    return AudioCore1_Restart(s->Instance);
}

// No event is ever delivered: the arguments are checked, the two outputs stay untouched, and the
// result only tells an open decoder from a closed one.
RESULT ReadEvent(AudioDecoderOps* table, ULONG* first, ULONG* second) {
    AudioDecoder1State* s;
    RESULT result = StateOf(table, &s);
    if (result != RES_OK) return result;
    if (!first || !second) return RES_NULL_ARG;
    return s->Open ? RES_NOT_SUPPORTED : RES_NOT_OPEN;
}

} // namespace

namespace audio_decoder1 {

RESULT StateOf(AudioDecoderOps* table, AudioDecoder1State** state) {
    *state = table ? static_cast<AudioDecoder1State*>(table->State) : nullptr;
    return *state ? RES_OK : RES_NULL_ARG;
}

// On RES_NOT_OPEN the state pointer is still filled in; it is null only when StateOf itself fails.
RESULT OpenStateOf(AudioDecoderOps* table, AudioDecoder1State** state) {
    RESULT result = StateOf(table, state);
    if (result != RES_OK) return result;
    return (*state)->Open ? RES_OK : RES_NOT_OPEN;
}

// Write and Read address the core by instance number and do not look at Open, which is why
// ReadRoute can use Read while Open is still under way.
RESULT Write(const AudioDecoder1State* s, const RegisterFieldDescriptor& field, ULONG value) {
    return AudioCore1_Write(s->Instance, &field, value);
}

RESULT Read(const AudioDecoder1State* s, const RegisterFieldDescriptor& field, ULONG* value) {
    return AudioCore1_Read(s->Instance, &field, value);
}

} // namespace audio_decoder1

RESULT AudioDecoder1_Create(AudioDecoderOps* table, const ComponentSettings* settings) {
    if (!table || !settings) return RES_NULL_ARG;
    ULONG index = 0;
    RESULT result = InstanceTable_Claim(&g_instances, table, &index);
    // A full instance table is reported as RES_NOT_SUPPORTED, which keeps it apart from a failed
    // allocation below.
    if (result == RES_NO_MEMORY) return RES_NOT_SUPPORTED;
    if (result != RES_OK) return result;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(AudioDecoder1State));
    if (result != RES_OK) {
        // Gives the claimed number back, as otherwise each failed allocation would use up an
        // instance for good.
        InstanceTable_Release(&g_instances, index, table);
        return result;
    }
    // Cleared only after both the claim and the allocation have succeeded, so a failed creation
    // leaves the caller's table contents alone. It has to come before the slots are filled.
    RtlZeroMemory(table, sizeof(*table));
    AudioDecoder1State* s = static_cast<AudioDecoder1State*>(block);
    DecoderSettings_Copy(&s->Settings, sizeof(s->Settings), DecoderSettings_Block(settings),
                         DecoderSettings_BlockLength(settings));
    s->Instance = (UCHAR)index;
    s->TvAudioMode = TV_AUDIO_MODE_INITIAL;
    s->Table = table;
    table->State = s;
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    // The GetKept slots return the stored value without reading the chip, and because they are
    // built on OpenStateOf they refuse a closed decoder.
    table->GetPowerState = GetKept<ULONG, &AudioDecoder1State::PowerState>;
    table->SetPowerState = SetPowerState;
    table->SetStandardMask = SetStandardMask;
    table->GetStandard = GetStandard;
    table->SetStandard = SetStandard;
    table->GetVolume = AudioDecoder_GetVolume<AudioDecoder1State, OpenStateOf>;
    table->SetVolume = SetVolume;
    table->GetMute = GetKept<ULONG, &AudioDecoder1State::Mute>;
    table->SetMute = SetMute;
    table->GetBass = GetKept<LONG, &AudioDecoder1State::Bass>;
    table->SetBass = SetBass;
    table->GetTreble = GetKept<LONG, &AudioDecoder1State::Treble>;
    table->SetTreble = SetTreble;
    table->GetLevelIndex = GetKept<ULONG, &AudioDecoder1State::LevelIndex>;
    table->SetLevelIndex = SetLevelIndex;
    table->GetControlRange = AudioDecoder_GetControlRange<AudioDecoder1State, OpenStateOf>;
    table->Restart = Restart;
    table->ReadEvent = ReadEvent;
    FillRoutingSlots(table);
    return RES_OK;
}

void AudioDecoder1_OnEvent(ULONG eventId, PVOID params, ULONG value, PVOID handle) {
    UNREFERENCED_PARAMETER(eventId);
    UNREFERENCED_PARAMETER(value);
    UNREFERENCED_PARAMETER(handle);
    DecoderOpenParams* p = static_cast<DecoderOpenParams*>(params);
    AudioDecoder1State* s = nullptr;
    // The tests run left to right, so the guard is entered only once a state has been found. A
    // refused Enter returns without a Leave; past this line Enter and Leave have to stay paired,
    // or the drain in Close would not balance.
    if (!p || StateOf(p->AudioDecoder, &s) != RES_OK || !CallbackGuard_Enter(&s->Callbacks)) return;
    AudioCore1_Restart(s->Instance);
    CallbackGuard_Leave(&s->Callbacks);
}
