/*
 * Builds and serves the operations table of a TV-sound decoder. Creation allocates a context and a
 * register record, fills the table and hangs the context on table->State, where each later call
 * finds it. Most calls first check that the decoder is open, then turn their arguments into
 * register fields through the Audio2_ helpers. The context also remembers input, volumes, mute,
 * rate mode and TV audio mode, and after a power loss these remembered values are written back to
 * the block. The order is create, Open, use, Close, Destroy; power requests come from the device
 * and from streams and are tracked separately.
 */
#include "driver/components/decoders/variant2/AudioDecoder2.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/variant2/AudioBlock2Registers.h"
#include "driver/components/decoders/variant2/AudioDecoder2Internal.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Bit 0 of the AUDIO2_MUTE register, used below as the mask for both setting and releasing the
// mute.
constexpr ULONG kOutputMute = 0x1;

// The context of an open decoder: RES_NULL_ARG for a null table or context, 15 when
// the decoder is not open.
RESULT OpenContext(AudioDecoderOps* table, AudioDecoder2Context** out) {
    AudioDecoder2Context* c = AudioDecoder2_Context(table);
    if (!c) return RES_NULL_ARG;
    // On either failure the out pointer is left unwritten, so a caller has to test the result
    // before it touches its context variable.
    if (!c->Open) return RES_NOT_OPEN;
    *out = c;
    return RES_OK;
}

// The registers of an open decoder whose block is open (17 otherwise).
RESULT OpenRegisters(AudioDecoderOps* table, AudioDecoder2Context** c) {
    RESULT result = OpenContext(table, c);
    if (result != RES_OK) return result;
    // The register record has an Open flag of its own, which Open raises earlier than the
    // context's flag. Calls that go on to write registers check both; calls that just read
    // remembered values use OpenContext alone.
    AudioRegisters2* r = (*c)->Registers;
    return r && r->Open ? RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

// The slots without a variant-2 meaning: RES_NOT_SUPPORTED when open, 15 when not.
RESULT Unsupported(AudioDecoderOps* table) {
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    return result != RES_OK ? result : (RESULT)RES_NOT_SUPPORTED;
}
// A null output pointer is refused before the open state is looked at. The output is not written
// on any path.
RESULT UnsupportedGet(AudioDecoderOps* table, LONG* value) {
    return value ? Unsupported(table) : (RESULT)RES_NULL_ARG;
}
RESULT UnsupportedGetIndex(AudioDecoderOps* table, ULONG* value) {
    return value ? Unsupported(table) : (RESULT)RES_NULL_ARG;
}
RESULT UnsupportedSet(AudioDecoderOps* table, LONG) { return Unsupported(table); }
RESULT UnsupportedSetIndex(AudioDecoderOps* table, ULONG) { return Unsupported(table); }
RESULT UnsupportedSetRoute(AudioDecoderOps* table, ULONG, ULONG) { return Unsupported(table); }
// One non-null pointer is enough here; RES_NULL_ARG is returned when both are null.
RESULT UnsupportedGetRoute(AudioDecoderOps* table, ULONG* mode, ULONG* subMode) {
    return mode || subMode ? Unsupported(table) : (RESULT)RES_NULL_ARG;
}

// Gives back memory and the capture lock but does not touch the hardware or the event
// subscriptions, so an open decoder has to go through Close first. Clearing State makes later
// calls, a second Destroy included, return RES_NULL_ARG.
RESULT Destroy(AudioDecoderOps* table) {
    AudioDecoder2Context* c = AudioDecoder2_Context(table);
    if (!c) return RES_NULL_ARG;
    if (c->CaptureLock) ComponentOs_LockDestroy(c->CaptureLock);
    FreeMemory(c->Queue);
    FreeMemory(c->Registers);
    FreeMemory(c);
    table->State = nullptr;
    return RES_OK;
}

// Powers the block up, reads its identity, holds processing and initialises the registers,
// stopping at the first error. The params pointer is kept until Close, so the structure has to
// live that long.
RESULT Open(AudioDecoderOps* table, DecoderOpenParams* params) {
    AudioDecoder2Context* c = AudioDecoder2_Context(table);
    if (!params || !params->DecoderChip || !params->DecoderChip->GetBusHandle || !c) return RES_NULL_ARG;
    if (c->Open) return RES_BUSY;
    AudioRegisters2* r = c->Registers;
    if (!r || DecoderChip_GetBusHandle(params->DecoderChip, &c->Bus) != RES_OK || !c->Bus) return RES_NULL_ARG;

    r->Bus = c->Bus;
    r->Settings = c->Settings;
    // Raised before the power-up and stored with release order, because Audio2_SetInput reads it
    // with acquire order to decide whether it may write registers. SetPowerState follows the same
    // order: up before power-up, down after power-down.
    WriteUCharRelease(&r->Powered, 1);
    RESULT result = Audio2_PowerUp(r);
    if (result == RES_OK) result = Audio2_Read(r, &kAudio2Revision, &r->Revision);
    if (result == RES_OK) result = Audio2_Read(r, &kAudio2Identification, &r->Identification);
    if (result == RES_OK) result = Audio2_Hold(r, 1);
    if (result != RES_OK) return result;
    r->Open = 1;
    result = Audio2_Initialise(r);
    if (result != RES_OK) return result;

    c->PowerState = DECODER_POWER_ON;
    c->Params = params;
    // Set after the initialisation has succeeded. Until then OpenContext refuses the other table
    // calls with RES_NOT_OPEN.
    c->Open = 1;
    ULONG samples = 0;
    Audio2_ReadStatusField(r, AUDIO2_FIELD_SAMPLE_COUNT, &samples);
    // The count is samples per 10 ms, so 320 means 32000 per second and 441 means 44100. Any other
    // count, such as 480, gives AUDIO2_RATE_OTHER.
    c->RateMode = samples == 320 ? AUDIO2_RATE_32K : samples == 441 ? AUDIO2_RATE_44K1 : AUDIO2_RATE_OTHER;
    return Audio2_ApplyRateMode(r, c->RateMode);
}

// Takes things down in dependency order: event subscriptions, capture, block power, and last the
// bus pointer that register access needs. A failure in the capture stop or the power-down is
// reported as RES_NOT_INITIALIZED and returns with the decoder still marked open.
RESULT Close(AudioDecoderOps* table) {
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result != RES_OK) return result;
    if (c->Params && c->Params->InterruptUnit) Audio2_UnsubscribeStatusEvents(c);
    if (Audio2_StopCapture(c) != RES_OK) return RES_NOT_INITIALIZED;
    AudioRegisters2* r = c->Registers;
    if (!r || !r->Open) return RES_NOT_INITIALIZED;
    if (Audio2_PowerDown(r) != RES_OK) return RES_NOT_INITIALIZED;
    r->Bus = nullptr;
    r->Open = 0;
    c->Params = nullptr;
    c->Bus = nullptr;
    c->Open = 0;
    c->PowerState = DECODER_POWER_OFF;
    return RES_OK;
}

// Unlike most calls this one also answers on a decoder that is not open; after creation or Close
// it gives DECODER_POWER_OFF.
RESULT GetPowerState(AudioDecoderOps* table, ULONG* state) {
    AudioDecoder2Context* c = AudioDecoder2_Context(table);
    if (!c || !state) return RES_NULL_ARG;
    *state = c->PowerState;
    return RES_OK;
}

// Everything the decoder set, written again after the block was powered.
RESULT Reapply(AudioDecoder2Context* c) {
    if (!c->Open) return RES_INVALID_ARG;
    AudioRegisters2* r = c->Registers;
    // The power-up and the initialisation alone decide the result. The writes after them restore
    // remembered values, and their results are not looked at.
    RESULT result = Audio2_PowerUp(r);
    if (result == RES_OK) result = Audio2_Initialise(r);
    if (result != RES_OK) return result;
    // Muted first and released as the last step, so the output stays silent while input, levels
    // and standard are still being put back.
    Audio2_MuteBits(r, kOutputMute, 1);
    Audio2_ApplyRateMode(r, c->RateMode);
    // Has to follow the initialisation, which resets routes and source groups. It also has to come
    // before the TV audio mode below, which writes the tuner's source group again with its own
    // choice.
    Audio2_SetInput(c, c->CurrentInput);
    if (c->LeftVolume) Audio2_WriteLevel(r, 0, c->LeftVolume);
    if (c->RightVolume) Audio2_WriteLevel(r, 1, c->RightVolume);
    if (c->ActiveEventKind) Audio2_ApplyEventLevel(c, c->ActiveEventKind, 1);
    if (c->CaptureOn) Audio2_EmptyQueue(c);
    // A code of 0 means there is no standard to repeat. On other inputs the standard is left
    // alone, since it concerns the tuner's sound.
    if (r->StandardCode && c->CurrentInput == AUDIO_INPUT_TUNER) Audio2_SelectStandard(r, r->Forced, r->StandardCode);
    // The initialisation set the routes and source groups back to their
    // defaults, which drops the tuner sound's TV audio mode (a language or
    // mono); the audio timer sets a mode only when its choice changes.
    Audio2_SetTvAudioMode(c, c->TvAudioMode);
    if (!c->Mute) Audio2_MuteBits(r, kOutputMute, 0);
    return RES_OK;
}

// Handles two kinds of requester. Device power changes PowerState and PoweredDown; stream requests
// switch the block through EventsArmed and leave PowerState as it is. State values grow towards
// off, so a larger value than the current one means less power, and values above DECODER_POWER_OFF
// are refused.
RESULT SetPowerState(AudioDecoderOps* table, ULONG state, ULONG requester) {
    if (!table) return RES_NULL_ARG;
    AudioDecoder2Context* c = AudioDecoder2_Context(table);
    if (!c || !c->Open || state > DECODER_POWER_OFF) return RES_INVALID_ARG;
    AudioRegisters2* r = c->Registers;
    if (requester == DECODER_REQUESTER_DEVICE_POWER) {
        // PoweredDown makes each transition happen once. A rise to any higher state powers the
        // block down, and a further rise merely updates PowerState; the next drop powers it up
        // again.
        if (state < c->PowerState && c->PoweredDown) {
            WriteUCharRelease(&r->Powered, 1);
            // Cleared so that the next stream start takes the full path below, which reapplies the
            // settings and subscribes the status events again.
            c->EventsArmed = 0;
            RESULT result = Reapply(c);
            if (result != RES_OK) return result;
            // Reached after a successful reapply. On an error PoweredDown and PowerState both keep
            // their old values, so a repeated request tries the power-up again.
            c->PoweredDown = 0;
        } else if (state > c->PowerState && !c->PoweredDown) {
            RESULT result = Audio2_PowerDown(r);
            if (result != RES_OK) return result;
            c->PoweredDown = 1;
            WriteUCharRelease(&r->Powered, 0);
        }
        c->PowerState = state;
        return RES_OK;
    }
    // A stream start or stop: the block runs while a stream needs it.
    if (requester < 1 || requester > 3 || c->PoweredDown) return RES_OK;
    if (state == DECODER_POWER_ON && !c->EventsArmed) {
        WriteUCharRelease(&r->Powered, 1);
        c->EventsArmed = 1;
        RESULT result = Reapply(c);
        if (result != RES_OK) return result;
        return Audio2_SubscribeStatusEvents(c);
    }
    if (state != DECODER_POWER_ON && c->EventsArmed) {
        // The stop runs from the source outwards: hold the processing, wait for standard and pilot
        // work in progress, drop the subscriptions, stop the capture, and then cut the power.
        // Cutting power earlier could leave running work reading registers of an unpowered block.
        RESULT result = Audio2_Hold(r, 1);
        if (result != RES_OK) return result;
        c->EventsArmed = 0;
        Audio2_WaitWhileBusy(c, AUDIO2_BUSY_STANDARD, AUDIO2_BUSY_PILOT);
        result = Audio2_UnsubscribeStatusEvents(c);
        if (result != RES_OK) return result;
        // Stopping the capture waits for its callback too.
        result = Audio2_StopCapture(c);
        if (result == RES_OK) result = Audio2_PowerDown(r);
        WriteUCharRelease(&r->Powered, 0);
        return result;
    }
    return RES_OK;
}

RESULT SetStandardMask(AudioDecoderOps* table, ULONG mask, ULONG argument) {
    AudioDecoder2Context* c;
    RESULT result = OpenRegisters(table, &c);
    if (result != RES_OK) return result;
    // Bit 4 asks for a forced standard and makes the low bits irrelevant. With mask 0x10, argument
    // 82 forces code 12, and an argument other than 81 or 82 forces code 13.
    if (mask & 0x10) {
        // The forced standards that a front end names by its IF demodulator.
        const ULONG code = argument == 81 ? 14 : argument == 82 ? 12 : 13;
        return Audio2_SelectStandard(c->Registers, 1, code);
    }
    // The low four bits are taken as one code number, not as a set of flags: mask 0x0B selects
    // code 11, unforced. Zero means no choice and leaves the current standard running.
    const ULONG code = mask & 0xF;
    if (code == 0) return RES_OK;
    return Audio2_SelectStandard(c->Registers, 0, code);
}

RESULT GetStandard(AudioDecoderOps* table, ULONG* standard) {
    if (!standard) return RES_NULL_ARG;
    AudioDecoder2Context* c;
    RESULT result = OpenRegisters(table, &c);
    if (result != RES_OK) return result;
    ULONG raw = 0;
    // Codes 1 to 14 are returned unchanged, 17 becomes 15 and 18 becomes 16. All other codes, raw
    // 15 and 16 among them, are reported as 0, so the results 15 and 16 stay unambiguous.
    result = Audio2_ReadStatusField(c->Registers, AUDIO2_FIELD_STANDARD_CODE, &raw);
    if (result != RES_OK) return result;
    *standard = (raw >= 1 && raw <= 14) ? raw : raw == 17 ? 15 : raw == 18 ? 16 : 0;
    return RES_OK;
}

RESULT SetStandard(AudioDecoderOps* table, ULONG index) {
    AudioDecoder2Context* c;
    RESULT result = OpenRegisters(table, &c);
    if (result != RES_OK) return result;
    if (index > 12) return RES_NOT_SUPPORTED;
    // Turns a list index into a forced code: 0 to 10 become 4 to 14, 11 becomes 17 and 12 becomes
    // 18. GetStandard does not undo this mapping: after index 9 selects code 13, a detected 13 is
    // reported as 13, not 9.
    const ULONG code = index <= 10 ? index + 4 : index == 11 ? 17 : 18;
    return Audio2_SelectStandard(c->Registers, 1, code);
}

// Answers from the remembered value without reading a register, so it also works while the block
// has no power.
RESULT GetVolume(AudioDecoderOps* table, ULONG channel, LONG* value) {
    if (!value) return RES_NULL_ARG;
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result != RES_OK) return result;
    if (channel == AUDIO_CHANNEL_LEFT) *value = c->LeftVolume;
    else if (channel == AUDIO_CHANNEL_RIGHT) *value = c->RightVolume;
    else return RES_NOT_SUPPORTED;
    return RES_OK;
}

RESULT SetVolume(AudioDecoderOps* table, ULONG channel, LONG value) {
    AudioDecoder2Context* c;
    RESULT result = OpenRegisters(table, &c);
    if (result != RES_OK) return result;
    const ULONG which = channel == AUDIO_CHANNEL_LEFT ? 0 : channel == AUDIO_CHANNEL_RIGHT ? 1
                        : channel == AUDIO_DECODER2_BOTH_CHANNELS ? 2 : 3;
    if (which == 3) return RES_NOT_SUPPORTED;
    result = Audio2_WriteLevel(c->Registers, which, value);
    if (result != RES_OK) return result;
    // A value of 2 for both channels passes both tests. The levels are remembered after a
    // successful write, because Reapply later writes them back to the block.
    if (which != 1) c->LeftVolume = value;
    if (which != 0) c->RightVolume = value;
    return RES_OK;
}

RESULT GetMute(AudioDecoderOps* table, ULONG* on) {
    if (!on) return RES_NULL_ARG;
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result == RES_OK) *on = c->Mute;
    return result;
}

// Reduces any non-zero request to 1 and remembers it after the register write has succeeded, so a
// failed write leaves the old value for GetMute and Reapply.
RESULT WriteMute(AudioDecoder2Context* c, ULONG on) {
    RESULT result = Audio2_MuteBits(c->Registers, kOutputMute, on ? 1 : 0);
    if (result == RES_OK) c->Mute = on ? 1 : 0;
    return result;
}

// Two requesters share one mute bit. Streaming acts on every input and records its hold, while
// tuning counts just on the tuner input. Other requests return RES_OK without effect.
RESULT SetMute(AudioDecoderOps* table, ULONG on, ULONG requester) {
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result != RES_OK) return result;
    if (requester == DECODER_REQUESTER_STREAMING) {
        c->MuteHeldByStreaming = on ? 1 : 0;
        return WriteMute(c, on);
    }
    if (requester != DECODER_REQUESTER_TUNING || c->CurrentInput != AUDIO_INPUT_TUNER) return RES_OK;
    // A mute the streaming side holds stands against the tuning's release.
    if (c->MuteHeldByStreaming) {
        c->Mute = on ? 1 : 0;
        return RES_OK;
    }
    return WriteMute(c, on);
}

// Gives the mode last set successfully, not what the broadcast offers; GetStatus with selector 4
// answers that.
RESULT GetTvAudioMode(AudioDecoderOps* table, ULONG* mode) {
    if (!mode) return RES_NULL_ARG;
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result == RES_OK) *mode = c->TvAudioMode;
    return result;
}

RESULT SetTvAudioMode(AudioDecoderOps* table, ULONG mode) {
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result != RES_OK) return result;
    return Audio2_SetTvAudioMode(c, mode);
}

RESULT GetControlRange(AudioDecoderOps* table, ULONG selector, ControlRange* range) {
    if (!range) return RES_NULL_ARG;
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result != RES_OK) return result;
    switch (selector) {
    case AUDIO_CONTROL_VOLUME:
        ControlRange_SetNumeric(range, AUDIO_DECODER2_MIN_LEVEL, AUDIO_DECODER2_MAX_LEVEL, 1, 0);
        return RES_OK;
    case AUDIO_CONTROL_TV_AUDIO_MODES:
        ControlRange_SetBits(range, TV_AUDIO_ALL_MODES, TV_AUDIO_MONO);
        return RES_OK;
    // Controls that are known but have no counterpart here get RES_NOT_SUPPORTED, which lets a
    // caller tell them from an unknown selector, answered with RES_INVALID_ARG.
    case AUDIO_CONTROL_BASS:
    case AUDIO_CONTROL_TREBLE:
    case AUDIO_CONTROL_LIST_6:
    case AUDIO_CONTROL_LIST_7:
    case AUDIO_CONTROL_LEVEL_INDEX:
        return RES_NOT_SUPPORTED;
    default:
        return RES_INVALID_ARG;
    }
}

RESULT GetInput(AudioDecoderOps* table, ULONG* input) {
    if (!input) return RES_NULL_ARG;
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result == RES_OK) *input = c->CurrentInput;
    return result;
}

RESULT SetInput(AudioDecoderOps* table, ULONG input) {
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result != RES_OK) return result;
    return Audio2_SetInput(c, input);
}

// Sign-extends the low `bits` bits.
ULONG SignExtend(ULONG value, ULONG bits) {
    // Flipping the sign bit and subtracting it again spreads it upwards. With 18 bits the sign is
    // 0x20000: 0x3FFFF becomes 0x1FFFF, and subtracting 0x20000 gives 0xFFFFFFFF, which is -1; 5
    // comes back as 5. The width must be 1 to 32, since 0 would give an invalid shift.
    const ULONG sign = 1u << (bits - 1);
    value &= (sign << 1) - 1;
    return (value ^ sign) - sign;
}

// The TV audio modes the broadcast offers now, from the status word; 19 with
// 0 for combinations that name none.
RESULT AvailableModes(ULONG w, ULONG* modes) {
    const ULONG code = w & 0xF;
    const bool s5 = w & (1u << 5), s6 = w & (1u << 6), s11 = w & (1u << 11), s12 = w & (1u << 12),
               s13 = w & (1u << 13);
    const ULONG monoStereo = TV_AUDIO_MONO | TV_AUDIO_STEREO;
    *modes = 0;
    // For code 13, bits 11 and 13 decide on stereo and bit 5 is ignored; the other codes use bit
    // 5. Bit 12 adds language B in either case. For example 0x102B has code 11 with bits 5 and 12
    // set, and gives mono, stereo and language B.
    if (code == 13 && s11 && !s13) {
        if (s6) return RES_NOT_SUPPORTED;
        *modes = s12 ? monoStereo | TV_AUDIO_LANGUAGE_B : monoStereo;
        return RES_OK;
    }
    // No stereo from here on. Bit 6 offers the three languages and excludes bit 12: 0x4B, code 11
    // with bit 6, gives languages A, B and C plus mono.
    if (code == 13 || !s5) {
        if (!s6) {
            *modes = s12 ? TV_AUDIO_MONO | TV_AUDIO_LANGUAGE_B : TV_AUDIO_MONO;
            return RES_OK;
        }
        if (s12) return RES_NOT_SUPPORTED;
        const ULONG languages = TV_AUDIO_LANGUAGE_A | TV_AUDIO_LANGUAGE_B | TV_AUDIO_LANGUAGE_C;
        // These are the four codes for which Audio2_SetTvAudioMode has a separate mono setting,
        // through source group 2.
        const bool withMono = code == 11 || code == 10 || code == 9 || code == 5;
        *modes = withMono ? languages | TV_AUDIO_MONO : languages;
        return RES_OK;
    }
    if (s6) return RES_NOT_SUPPORTED;
    *modes = s12 ? monoStereo | TV_AUDIO_LANGUAGE_B : monoStereo;
    return RES_OK;
}

RESULT GetStatus(AudioDecoderOps* table, ULONG selector, ULONG* value) {
    if (!value) return RES_NULL_ARG;
    AudioDecoder2Context* c;
    RESULT result = OpenContext(table, &c);
    if (result != RES_OK) return result;
    AudioRegisters2* r = c->Registers;
    ULONG raw = 0;
    switch (selector) {
    case 0: result = Audio2_ReadStatusField(r, 6, &raw); break;
    case 1:
        // The first 18 names the status field, the second 18 is the width in bits of the signed
        // value.
        result = Audio2_ReadStatusField(r, 18, &raw);
        raw = SignExtend(raw, 18);
        break;
    case 2:
        result = Audio2_ReadStatusField(r, 19, &raw);
        raw = SignExtend(raw, 24);
        break;
    case 3: result = Audio2_ReadStatusField(r, 20, &raw); break;
    case 4:
        result = Audio2_ReadStatusField(r, AUDIO2_FIELD_STATUS_WORD, &raw);
        // The status word is passed by value, so the function works on its own copy while it
        // overwrites raw with the modes.
        if (result == RES_OK) result = AvailableModes(raw, &raw);
        break;
    default: return RES_INVALID_ARG;
    }
    *value = result == RES_OK ? raw : 0;
    return result;
}

RESULT SetOutputClock(AudioDecoderOps* table, ULONG choice) {
    AudioDecoder2Context* c;
    RESULT result = OpenRegisters(table, &c);
    if (result != RES_OK) return result;
    return Audio2_SetOutputClock(c->Registers, choice);
}

// Sets the rate mode, the same setting that Open derives from the sample count. It is remembered
// after success, so Reapply restores this choice rather than the derived one.
RESULT SetDelayMode(AudioDecoderOps* table, ULONG mode) {
    AudioDecoder2Context* c;
    RESULT result = OpenRegisters(table, &c);
    if (result != RES_OK) return result;
    result = Audio2_ApplyRateMode(c->Registers, mode);
    if (result == RES_OK) c->RateMode = mode;
    return result;
}

RESULT Restart(AudioDecoderOps* table) {
    AudioDecoder2Context* c;
    RESULT result = OpenRegisters(table, &c);
    if (result != RES_OK) return result;
    return Audio2_RestartPulse(c->Registers);
}

} // namespace

AudioDecoder2Context* AudioDecoder2_Context(AudioDecoderOps* table) {
    return table ? static_cast<AudioDecoder2Context*>(table->State) : nullptr;
}

// Turns a mode into a source group, a route companion value and a pilot copy flag, then writes the
// three in that order. On an input other than the tuner it returns RES_OK without writing or
// remembering the mode.
RESULT Audio2_SetTvAudioMode(AudioDecoder2Context* c, ULONG mode) {
    if (c->CurrentInput != AUDIO_INPUT_TUNER) return RES_OK;
    AudioRegisters2* r = c->Registers;
    ULONG group = 1, route = 0, pilot = 0, status = 0;
    switch (mode) {
    case TV_AUDIO_MONO: {
        Audio2_ReadStatusField(r, AUDIO2_FIELD_STATUS_WORD, &status);
        const ULONG code = status & 0x1F;
        // Mono depends on the running standard. Code 10 gives group 2, route 2 and the pilot copy;
        // codes 5, 9 and 11 give the same without the pilot copy; any other code keeps group 1
        // with route 1.
        if (code == 9 || code == 10 || code == 11 || code == 5) {
            group = 2;
            route = 2;
            pilot = code == 10;
        } else {
            route = 1;
        }
        break;
    }
    case TV_AUDIO_STEREO: break;
    case TV_AUDIO_LANGUAGE_A: route = 6; break;
    case TV_AUDIO_LANGUAGE_B:
        Audio2_ReadStatusField(r, AUDIO2_FIELD_STATUS_WORD, &status);
        // Bit 12 is also what makes AvailableModes offer language B beside mono or stereo. In that
        // case the language comes from group 2; otherwise it is picked within group 1 by route 7.
        if (status & (1u << 12)) {
            group = 2;
            route = 3;
        } else {
            route = 7;
        }
        break;
    case TV_AUDIO_LANGUAGE_C: break;
    default: return RES_NOT_SUPPORTED;
    }
    // Bit 3 of settings byte 2 is the path bit that Audio2_SetInput uses for input 0, so both
    // functions have to read the same bit to address the same path. A byte of 0x08 gives path 1.
    RESULT result = Audio2_SourceGroup(r, (Audio2_SettingsByte(r, 2) >> 3) & 1, group);
    if (result != RES_OK) return result;
    if (!r->Open) return RES_NOT_INITIALIZED;
    result = Audio2_Write(r, &kAudio2RouteCompanion0, route);
    if (result == RES_OK) result = Audio2_PilotCopy(r, pilot);
    // Remembered after all the writes have succeeded, so a failure keeps the previous mode for
    // Reapply.
    if (result == RES_OK) c->TvAudioMode = mode;
    return result;
}

// Picks a path and a source group for the input, sets the input's own selects, then writes the
// group and the path's route. Numbers above 9 return RES_OK and change nothing, the remembered
// input included.
RESULT Audio2_SetInput(AudioDecoder2Context* c, ULONG input) {
    if (input > 9) return RES_OK;
    AudioRegisters2* r = c->Registers;
    // In this byte bits 0 to 3 each give the path for a kind of input, while bits 6 and 7 choose
    // between two connections for inputs 7 and 5. With 0x48, input 0 uses path 1 in group 1, and
    // input 7 uses path 0 in group 5 with sub-select 2.
    const UCHAR paths = Audio2_SettingsByte(r, 2);
    auto pathBit = [paths](ULONG bit) -> ULONG { return (paths >> bit) & 1; };
    ULONG path = 0, group = 0;
    RESULT result = RES_OK;
    switch (input) {
    case 0:
        path = pathBit(3);
        group = 1;
        break;
    case 1: case 2: case 3: case 4:
        result = Audio2_InputOption(r, input);
        path = pathBit(2);
        group = 3;
        break;
    case 5:
        if (!(paths & 0x80)) {
            path = pathBit(3);
            group = 1;
        } else {
            result = Audio2_InputOption(r, input);
            path = pathBit(2);
            group = 3;
        }
        break;
    case 6:
        path = pathBit(1);
        group = 4;
        Audio2_SubSelect(r, 0);
        break;
    case 7:
        if (paths & 0x40) {
            path = pathBit(0);
            group = 5;
            Audio2_SubSelect(r, 2);
        } else {
            path = pathBit(1);
            group = 4;
            Audio2_SubSelect(r, 1);
        }
        break;
    default: // 8 and 9
        path = pathBit(0);
        group = 5;
        // The select between 8 and 9 is written directly, so it needs the block open and powered.
        // Reapply calls this function again after a power-up, with Powered already raised.
        if (r->Open && ReadUCharAcquire(&r->Powered)) {
            Audio2_Hold(r, 0);
            Audio2_Write(r, &kAudio2InputNine, input == 9 ? 1 : 0);
        }
        Audio2_SubSelect(r, 0);
        break;
    }
    if (result != RES_OK) return result;
    result = Audio2_SourceGroup(r, path, group);
    if (result != RES_OK) return result;
    const UCHAR selectors = Audio2_SettingsByte(r, 3);
    // Each path has a three-bit selector: path 1 in bits 0 to 2, path 0 in bits 3 to 5. With 0x1A,
    // path 1 gets 2 and path 0 gets 3.
    const ULONG selector = path == 1 ? (selectors & 7) : ((selectors >> 3) & 7);
    result = Audio2_RouteField(r, path, selector);
    c->CurrentInput = input;
    return result;
}

// The table is not touched until both allocations have succeeded. Fields not set here, such as
// Open, PoweredDown and the volumes, rely on the allocated memory being zeroed.
RESULT AudioDecoder2_Create(AudioDecoderOps* table, const ComponentSettings* settings) {
    if (!table || !settings) return RES_NULL_ARG;
    PVOID context = nullptr, registers = nullptr;
    const RESULT first = AllocateBlock(&context, sizeof(AudioDecoder2Context));
    const RESULT second = AllocateBlock(&registers, sizeof(AudioRegisters2));
    if (first != RES_OK || second != RES_OK) {
        FreeMemory(context);
        FreeMemory(registers);
        return first | second;
    }
    AudioDecoder2Context* c = static_cast<AudioDecoder2Context*>(context);
    c->Registers = static_cast<AudioRegisters2*>(registers);
    // Only the block's own bytes are read; a shorter block leaves zeros.
    ULONG length = settings->Payload ? settings->PayloadLength : 0;
    if (length > AUDIO_DECODER2_SETTINGS_SIZE) length = AUDIO_DECODER2_SETTINGS_SIZE;
    // The settings are copied, so the caller's payload need not outlive this call. The register
    // record points at this copy inside the context, which ties its lifetime to the context.
    if (length) RtlCopyMemory(c->Settings, settings->Payload, length);
    c->Registers->Settings = c->Settings;
    c->Table = table;
    c->PowerState = DECODER_POWER_OFF;
    // With no input chosen yet, tuner-specific requests such as a TV audio mode or a tuning mute
    // have no effect until SetInput has been called.
    c->CurrentInput = AUDIO_DECODER2_NO_INPUT;
    c->TvAudioMode = TV_AUDIO_STEREO;
    c->RateMode = AUDIO2_RATE_OTHER;
    // Starts at 1 because Open itself powers and initialises the block. A stream start right after
    // Open therefore skips the reapply, and the first stop goes through the full shutdown.
    c->EventsArmed = 1;

    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = SetPowerState;
    table->SetStandardMask = SetStandardMask;
    table->GetStandard = GetStandard;
    table->SetStandard = SetStandard;
    table->GetVolume = GetVolume;
    table->SetVolume = SetVolume;
    table->GetMute = GetMute;
    table->SetMute = SetMute;
    // Slots without a counterpart get functions that refuse, so callers can call through them and
    // receive an error code.
    table->GetBass = UnsupportedGet;
    table->SetBass = UnsupportedSet;
    table->GetTreble = UnsupportedGet;
    table->SetTreble = UnsupportedSet;
    table->GetTvAudioMode = GetTvAudioMode;
    table->SetTvAudioMode = SetTvAudioMode;
    table->GetRouteMode = UnsupportedGetRoute;
    table->SetRouteMode = UnsupportedSetRoute;
    table->GetLevelIndex = UnsupportedGetIndex;
    table->SetLevelIndex = UnsupportedSetIndex;
    table->GetControlRange = GetControlRange;
    table->GetInput = GetInput;
    table->SetInput = SetInput;
    table->EnableEvents = AudioDecoder2_EnableEvents;
    table->GetStatus = GetStatus;
    table->SetOutputClock = SetOutputClock;
    table->SetDelay = UnsupportedSetIndex;
    table->SetDelayMode = SetDelayMode;
    table->Restart = Restart;
    table->ReadEvent = AudioDecoder2_ReadEvent;
    table->State = c;
    return RES_OK;
}
