// The variant-1 audio decoder's routing: inputs to outputs through the
// chip's audio channels, the route kinds of the path's audio ports, the
// route mode, the TV audio mode, the status queries, the output clock and
// the delay.
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/variant1/AudioCore1Registers.h"
#include "driver/components/decoders/variant1/AudioDecoder1Internal.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"

namespace {

using namespace audio_decoder1;

// Inputs (the crossbar's audio multiplexer values).
constexpr ULONG INPUT_LINE_FIRST = 1, INPUT_LINE_LAST = 4, INPUT_DIGITAL_FIRST = 6, INPUT_DIGITAL_LAST = 8,
                INPUT_ADC_ALTERNATE = 10;
// Sources an output can be connected to.
constexpr ULONG SOURCE_ADC = 3, SOURCE_ADC_ALTERNATE = 5, SOURCE_CHANNEL_1 = 6, SOURCE_CHANNEL_2 = 7;
// Values of a channel's half of 0x674.
constexpr ULONG CHANNEL_FROM_TUNER = 1, CHANNEL_FROM_SELECT_0 = 3, CHANNEL_FROM_SELECT_1 = 4;
constexpr ULONG ADC_MODE_MAX = 3;
constexpr ULONG OUTPUT_25 = 25;
constexpr ULONG RES_NO_ROUTE = RES_NO_IMAGE; // 80: the settings cannot route the input

// Outputs by mask bit (bit 1 names none).
constexpr ULONG kOutputOfBit[AUDIO_OUTPUT_MASK_BITS] = {20, 0, 22, 23, 24, 25};

// TV audio mode flags and the register flags of the chip.
struct TvMode {
    ULONG Mode, Flag, Output20Mode;
};
constexpr ULONG FLAG_LANGUAGE_B = 8;
constexpr TvMode kTvModes[] = {
    {TV_AUDIO_MONO, 1, 1},       {TV_AUDIO_STEREO, 2, 0},     {TV_AUDIO_LANGUAGE_A, 4, 2},
    {TV_AUDIO_LANGUAGE_B, 8, 3}, {TV_AUDIO_LANGUAGE_C, 16, 0},
};

const TvMode* TvModeOf(ULONG mode) {
    for (const TvMode& entry : kTvModes)
        if (entry.Mode == mode) return &entry;
    return nullptr;
}

bool IsTunerInput(ULONG input) { return input == AUDIO_INPUT_TUNER || input == AUDIO_INPUT_TUNER_ALTERNATE; }

// The channel's half of 0x674.
RESULT WriteChannelSource(const AudioDecoder1State* s, ULONG channel, ULONG value) {
    if (channel != 1 && channel != 2) return RES_NO_ROUTE;
    return Write(s, channel == 1 ? kAudio1Channel1Source : kAudio1Channel2Source, value);
}

// Connects every output of the mask; the first failure is the result,
// except for output 25 when it does not count.
RESULT ConnectOutputs(const AudioDecoder1State* s, ULONG mask, ULONG source, bool output25Counts = true) {
    RESULT result = RES_OK;
    for (ULONG bit = 0; bit < AUDIO_OUTPUT_MASK_BITS; ++bit) {
        const ULONG output = kOutputOfBit[bit];
        if (!output || !(mask & (1u << bit))) continue;
        RESULT connected = AudioCore1_SetOutputSource(s->Instance, output, source);
        if (output == OUTPUT_25 && !output25Counts) continue;
        if (result == RES_OK) result = connected;
    }
    return result;
}

// The outputs of the channel a path goes through.
RESULT ConnectChannel(const AudioDecoder1State* s, ULONG channel, bool output25Counts = true) {
    if (channel == 1) return ConnectOutputs(s, s->Settings.channelOneOutputs, SOURCE_CHANNEL_1, output25Counts);
    if (channel == 2) return ConnectOutputs(s, s->Settings.channelTwoOutputs, SOURCE_CHANNEL_2, output25Counts);
    return RES_NO_ROUTE;
}

RESULT RouteLineInput(const AudioDecoder1State* s, ULONG input) {
    const ULONG mode = s->Settings.adcModes[input - INPUT_LINE_FIRST];
    if (mode > ADC_MODE_MAX) return AUDIO_CORE1_UNKNOWN_VALUE;
    RESULT result = Write(s, kAudio1AdcMode, mode);
    if (result != RES_OK) return result;
    return ConnectOutputs(s, s->Settings.adcOutputs, SOURCE_ADC);
}

// Inputs 6 to 8: the select byte picks the channel and which half of the
// channel pair code the input takes.
RESULT RouteDigitalInput(const AudioDecoder1State* s, ULONG input) {
    const UCHAR selects[] = {s->Settings.selectInput6, s->Settings.selectInput7, s->Settings.selectInput8};
    const ULONG select = selects[input - INPUT_DIGITAL_FIRST];
    if (select > 1) return RES_NO_ROUTE;
    const ULONG channel = select == 0 ? s->Settings.channelForSelect0 : s->Settings.channelForSelect1;
    RESULT result = AudioCore1_SetPairHalf(s->Instance, select, input - INPUT_DIGITAL_FIRST);
    if (result != RES_OK) return result;
    result = WriteChannelSource(s, channel, select == 0 ? CHANNEL_FROM_SELECT_0 : CHANNEL_FROM_SELECT_1);
    if (result != RES_OK) return result;
    return ConnectChannel(s, channel);
}

RESULT RouteTuner(const AudioDecoder1State* s) {
    const ULONG channel = s->Settings.tunerChannel;
    RESULT result = WriteChannelSource(s, channel, CHANNEL_FROM_TUNER);
    if (result != RES_OK) return result;
    return ConnectChannel(s, channel, false);
}

RESULT SetInputImpl(AudioDecoder1State* s, ULONG input) {
    const bool line = input >= INPUT_LINE_FIRST && input <= INPUT_LINE_LAST;
    RESULT result = Write(s, kAudio1LineInput16, line ? 1 : 0);
    if (result == RES_OK) result = Write(s, kAudio1LineInput17, line ? 1 : 0);
    if (result != RES_OK) return result;
    if (line) result = RouteLineInput(s, input);
    else if (input >= INPUT_DIGITAL_FIRST && input <= INPUT_DIGITAL_LAST) result = RouteDigitalInput(s, input);
    else if (input == INPUT_ADC_ALTERNATE) result = ConnectOutputs(s, s->Settings.adcOutputs, SOURCE_ADC_ALTERNATE);
    else if (IsTunerInput(input)) result = RouteTuner(s);
    else return RES_NO_ROUTE;
    if (result != RES_OK) return result;
    s->Input = input;
    if (!IsTunerInput(input)) return Write(s, kAudio1Output20Mode, 0);
    const TvMode* mode = TvModeOf(s->TvAudioMode);
    if (!mode) return RES_NOT_SUPPORTED;
    result = Write(s, kAudio1Output20Mode, mode->Output20Mode);
    Write(s, kAudio1TunerSource, input == AUDIO_INPUT_TUNER ? 1 : 0);
    return result;
}

RESULT GetRouteMode(AudioDecoderOps* table, ULONG* mode, ULONG* subMode) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (mode) *mode = s->RouteMode;
    if (subMode) *subMode = s->RouteSubMode;
    return RES_OK;
}

// The path's audio port of a route kind is routed on (1) or off; the first
// switch on also subscribes the decoder to the unit's lock event.
RESULT EnableEvents(AudioDecoderOps* table, ULONG kind, ULONG on) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    InterruptUnitOps* unit = s->OpenParams ? s->OpenParams->InterruptUnit : nullptr;
    if (on == 1 && !s->Subscription && unit) {
        result = InterruptUnit_Subscribe(unit, &s->Subscription, DECODER1_EVENT_LOCK, AudioDecoder1_OnEvent,
                                         s->OpenParams);
        if (result != RES_OK) s->Subscription = nullptr;
    }
    return Route(s, kind, on);
}

// Selector 4: the modes the broadcast offers now, from the status bits: a
// stereo pilot (bit 5), a dual-language carrier (bit 6), a second carrier
// (bit 12); standard code bits 0, 1 or 3 add mono.
RESULT AvailableModes(ULONG status, ULONG* modes) {
    constexpr ULONG STEREO_PILOT = 1u << 5, DUAL = 1u << 6, SECOND = 1u << 12;
    constexpr ULONG MONO_STANDARDS = (1u << 0) | (1u << 1) | (1u << 3);
    constexpr ULONG LANGUAGES = TV_AUDIO_LANGUAGE_A | TV_AUDIO_LANGUAGE_B | TV_AUDIO_LANGUAGE_C;
    const bool stereo = status & STEREO_PILOT, dual = status & DUAL, second = status & SECOND;
    const ULONG mono = (status & MONO_STANDARDS) ? (ULONG)TV_AUDIO_MONO : 0;
    if (!stereo && !dual) *modes = second ? (ULONG)TV_AUDIO_LANGUAGE_B | mono : (ULONG)TV_AUDIO_MONO;
    else if (!stereo && dual && !second) *modes = LANGUAGES | mono;
    else if (stereo && !dual) *modes = (ULONG)TV_AUDIO_MONO | TV_AUDIO_STEREO | (second ? (ULONG)TV_AUDIO_LANGUAGE_B : 0);
    else return RES_NOT_SUPPORTED;
    return RES_OK;
}

constexpr ULONG LEVEL_STATUS_BITS = 18, CARRIER_OFFSET_BITS = 24;

LONG SignExtend(ULONG value, ULONG bits) {
    const ULONG sign = 1u << (bits - 1);
    return (LONG)((value ^ sign) - sign);
}

RESULT GetStatus(AudioDecoderOps* table, ULONG selector, ULONG* value) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!value) return RES_NULL_ARG;
    *value = 0;
    ULONG raw = 0;
    switch (selector) {
    case 0:
        return Read(s, kAudio1StatusCarrier, value);
    case 1:
        result = Read(s, kAudio1LevelStatus, &raw);
        if (result == RES_OK) *value = (ULONG)SignExtend(raw, LEVEL_STATUS_BITS);
        return result;
    case 2:
        result = Read(s, kAudio1CarrierOffset, &raw);
        if (result == RES_OK) *value = (ULONG)SignExtend(raw, CARRIER_OFFSET_BITS);
        return result;
    case 3:
        return Read(s, kAudio1CarrierLevel, value);
    case 4:
        result = Read(s, kAudio1Status, &raw);
        return result == RES_OK ? AvailableModes(raw, value) : result;
    default:
        return RES_NOT_SUPPORTED;
    }
}

// Sample clocks of the output, by choice.
constexpr ULONG kOutputClocks[] = {6144000, 7509333, 8192000, 8874667, 14609067};
constexpr ULONG CLOCK_MAX = 0xFFFFFF;

RESULT SetOutputClock(AudioDecoderOps* table, ULONG choice) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (choice >= ARRAYSIZE(kOutputClocks)) {
        Write(s, kAudio1TunerSource, 0);
        return RES_NOT_SUPPORTED;
    }
    const ULONG hz = kOutputClocks[choice];
    result = hz > CLOCK_MAX ? (RESULT)AUDIO_CORE1_OUT_OF_RANGE : (RESULT)Write(s, kAudio1OutputClock, hz);
    Write(s, kAudio1TunerSource, 0);
    return result;
}

constexpr ULONG DELAY_MODE_MAX = 2;
constexpr ULONG DELAY_MODE_MEASURE = 5;
constexpr ULONG kDelayStep[DELAY_MODE_MAX + 1] = {55, 40, 37};

RESULT SetDelayMode(AudioDecoderOps* table, ULONG mode) {
    AudioDecoder1State* s;
    RESULT result = StateOf(table, &s);
    if (result != RES_OK) return result;
    if (mode > DELAY_MODE_MAX) return RES_NOT_SUPPORTED;
    Write(s, kAudio1DelayMode, mode);
    s->DelayMode = mode;
    return RES_OK;
}

// Adds the value, in steps of the delay mode, to the delay the chip holds.
// Register failures are not reported.
RESULT SetDelay(AudioDecoderOps* table, ULONG value) {
    AudioDecoder1State* s;
    RESULT result = StateOf(table, &s);
    if (result != RES_OK) return result;
    Write(s, kAudio1DelayMode, DELAY_MODE_MEASURE);
    ULONG delay = 0;
    Read(s, kAudio1DelayValue, &delay);
    const ULONG step = kDelayStep[s->DelayMode <= DELAY_MODE_MAX ? s->DelayMode : 0];
    Write(s, kAudio1DelayValue, delay + value * step);
    return RES_OK;
}

} // namespace

namespace audio_decoder1 {

RESULT Route(AudioDecoder1State* s, ULONG kind, ULONG on) {
    const AudioDecoder1Settings& settings = s->Settings;
    const bool enabled = on == 1;
    constexpr ULONG PAIR_OFF = 11, SELECT_OFF = 15, SELECT_1_ON = 2, SELECT_2_ON = 9;
    RESULT result;
    switch (kind) {
    // Kinds 1 and 2 keep their source pair; the output select switches.
    case 1:
        AudioCore1_SetInputSource(s->Instance, 16, settings.routeSource1);
        result = Write(s, kAudio1OutputSelect1, enabled ? SELECT_1_ON : SELECT_OFF);
        break;
    case 2:
        AudioCore1_SetInputSource(s->Instance, 17, settings.routeSource2);
        result = Write(s, kAudio1OutputSelect2, enabled ? SELECT_2_ON : SELECT_OFF);
        break;
    case 3: result = AudioCore1_SetInputSource(s->Instance, 19, enabled ? settings.routeSource3 : PAIR_OFF); break;
    case 4:
    case 5: result = AudioCore1_SetInputSource(s->Instance, 20, enabled ? settings.routeSource4 : PAIR_OFF); break;
    case 6: result = AudioCore1_SetInputSource(s->Instance, 18, enabled ? settings.routeSource6 : PAIR_OFF); break;
    default: return RES_NOT_SUPPORTED;
    }
    s->RouteKinds[kind - 1] = on;
    return result;
}

RESULT SetInput(AudioDecoderOps* table, ULONG input) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    return SetInputImpl(s, input);
}

// An unknown mode is refused before it is kept; a known one is kept even
// while a line input is selected (102), for the tuner input to come.
RESULT SetTvAudioMode(AudioDecoderOps* table, ULONG mode) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    const TvMode* entry = TvModeOf(mode);
    if (!entry) return RES_NOT_SUPPORTED;
    s->TvAudioMode = mode;
    if (!IsTunerInput(s->Input)) return RES_SCAN_FAILED;
    ULONG second = 0;
    if (Read(s, kAudio1StatusSecond, &second) != RES_OK) second = 0;
    const ULONG channelValue = second && entry->Flag == FLAG_LANGUAGE_B ? 2 : 1;
    WriteChannelSource(s, s->Settings.tunerChannel, channelValue);
    return Write(s, kAudio1Output20Mode, entry->Output20Mode);
}

RESULT SetRouteMode(AudioDecoderOps* table, ULONG mode, ULONG subMode) {
    AudioDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    constexpr ULONG ROUTE_MODE_SUBMODES = 3, SUBMODE_MAX = 3;
    ULONG bits[3] = {0, 0, 0};
    if (mode == ROUTE_MODE_SUBMODES) {
        if (subMode < 1 || subMode > SUBMODE_MAX) return RES_NOT_SUPPORTED;
        bits[0] = 1;
        bits[1] = subMode == 2;
        bits[2] = subMode == 3;
    } else if (mode > ROUTE_MODE_SUBMODES) {
        return RES_NOT_SUPPORTED;
    }
    const RegisterFieldDescriptor* const fields[] = {&kAudio1RouteBit0, &kAudio1RouteBit1, &kAudio1RouteBit2};
    for (ULONG i = 0; i < ARRAYSIZE(fields) && result == RES_OK; ++i) result = Write(s, *fields[i], bits[i]);
    if (result == RES_OK) result = Write(s, kAudio1RouteMode, mode);
    if (result == RES_OK) {
        s->RouteMode = mode;
        s->RouteSubMode = mode == ROUTE_MODE_SUBMODES ? subMode : 0;
    }
    return result;
}

void FillRoutingSlots(AudioDecoderOps* t) {
    t->GetTvAudioMode = GetKept<ULONG, &AudioDecoder1State::TvAudioMode>;
    t->SetTvAudioMode = SetTvAudioMode;
    t->GetRouteMode = GetRouteMode;
    t->SetRouteMode = SetRouteMode;
    t->GetInput = GetKept<ULONG, &AudioDecoder1State::Input>;
    t->SetInput = SetInput;
    t->EnableEvents = EnableEvents;
    t->GetStatus = GetStatus;
    t->SetOutputClock = SetOutputClock;
    t->SetDelay = SetDelay;
    t->SetDelayMode = SetDelayMode;
}

} // namespace audio_decoder1
