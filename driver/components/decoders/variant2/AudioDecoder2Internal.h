// What the variant-2 audio decoder's files share: the block's register steps
// (AudioDecoder2Steps.cpp), the event and capture handling
// (AudioDecoder2Events.cpp) and the operations the callbacks run again
// (AudioDecoder2.cpp).
#pragma once

#include "driver/components/decoders/variant2/AudioDecoder2.h"

struct RegisterFieldDescriptor;

// A block field; skipped (0, and 0 delivered) while the block is powered
// down; 6 without a bus.
RESULT Audio2_Write(AudioRegisters2* r, const RegisterFieldDescriptor* field, ULONG value);
RESULT Audio2_Read(AudioRegisters2* r, const RegisterFieldDescriptor* field, ULONG* value);

// Settings bytes.
inline UCHAR Audio2_SettingsByte(const AudioRegisters2* r, ULONG n) { return r->Settings ? r->Settings[n] : 0; }
inline ULONG Audio2_SettingsWord(const AudioRegisters2* r, ULONG n) {
    return (ULONG)Audio2_SettingsByte(r, n) | ((ULONG)Audio2_SettingsByte(r, n + 1) << 8);
}

// The register steps.
RESULT Audio2_RestartPulse(AudioRegisters2* r);
RESULT Audio2_Hold(AudioRegisters2* r, ULONG on);
RESULT Audio2_MuteBits(AudioRegisters2* r, ULONG mask, ULONG on);
// which: 0 left, 1 right, 2 both bytes of 0x800B8, 3..5 0x800BC, 6 0x800C0;
// the value -83..24.
RESULT Audio2_WriteLevel(AudioRegisters2* r, ULONG which, LONG value);
// forced 0: code a detection mask below 32; forced 1: a code 4..18.
RESULT Audio2_SelectStandard(AudioRegisters2* r, ULONG forced, ULONG code);
RESULT Audio2_SourceGroup(AudioRegisters2* r, ULONG path, ULONG group);
RESULT Audio2_RouteField(AudioRegisters2* r, ULONG value, ULONG selector);
RESULT Audio2_InputOption(AudioRegisters2* r, ULONG input);
RESULT Audio2_SubSelect(AudioRegisters2* r, ULONG n);
RESULT Audio2_EventLevel(AudioRegisters2* r, ULONG path, ULONG selector);
RESULT Audio2_PilotCopy(AudioRegisters2* r, ULONG on);
RESULT Audio2_ApplyRateMode(AudioRegisters2* r, ULONG mode);
// Output clock choice 0..4.
RESULT Audio2_SetOutputClock(AudioRegisters2* r, ULONG choice);
RESULT Audio2_PowerUp(AudioRegisters2* r);
RESULT Audio2_PowerDown(AudioRegisters2* r);
RESULT Audio2_Initialise(AudioRegisters2* r);
// Status field by index 0..24 (RES_NOT_INITIALIZED without an open block, RES_INVALID_ARG for others).
RESULT Audio2_ReadStatusField(AudioRegisters2* r, ULONG index, ULONG* value);
constexpr ULONG AUDIO2_FIELD_STANDARD_CODE = 0;
constexpr ULONG AUDIO2_FIELD_STATUS_WORD = 17;
constexpr ULONG AUDIO2_FIELD_SAMPLE_COUNT = 23;

// The TV audio mode's register side, used by SetTvAudioMode and the
// standard callback.
RESULT Audio2_SetTvAudioMode(AudioDecoder2Context* c, ULONG mode);
// The input's register side, used by SetInput and Re-apply.
RESULT Audio2_SetInput(AudioDecoder2Context* c, ULONG input);

// Events and capture.
RESULT Audio2_SubscribeStatusEvents(AudioDecoder2Context* c);
RESULT Audio2_UnsubscribeStatusEvents(AudioDecoder2Context* c);
RESULT Audio2_StartCapture(AudioDecoder2Context* c);
RESULT Audio2_StopCapture(AudioDecoder2Context* c);
void Audio2_EmptyQueue(AudioDecoder2Context* c);
// Stalls until the busy flags first..last (inclusive) are clear.
void Audio2_WaitWhileBusy(AudioDecoder2Context* c, ULONG first, ULONG last);
// The event-level step of an event kind (3, 4, 5) switched on or off.
RESULT Audio2_ApplyEventLevel(AudioDecoder2Context* c, ULONG kind, ULONG on);
RESULT AudioDecoder2_EnableEvents(AudioDecoderOps* table, ULONG kind, ULONG on);
RESULT AudioDecoder2_ReadEvent(AudioDecoderOps* table, ULONG* first, ULONG* second);
