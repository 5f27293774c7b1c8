// The audio decoder's table: 32 operations and the private state.
//
// CAudioDecoderAdapter, CAudioTimer and the streaming side's audio handlers
// call it; the chip object passes power states on through slot 4. Operations
// other than Open, Destroy and the variants' exceptions answer 15 while the
// decoder is not open. AudioDecoder_CompleteTable (DecoderTableFill.h) puts
// the shared stubs into the slots a variant leaves to them.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// The table handles these two types only through pointers, so forward declarations are enough and
// their headers need not be included here.
struct DecoderOpenParams;
struct ControlRange;

// A hand-made method table. Each operation takes the table itself as its first argument, and an
// implementation gets from there to its own record through State. Callers reach an operation by
// its place in the table, so the order of the entries is part of the contract and a new one must
// not shift the others.
struct AudioDecoderOps {
    RESULT (*Destroy)(AudioDecoderOps* table);                                // 0
    RESULT (*Open)(AudioDecoderOps* table, DecoderOpenParams* params);        // 1: 13 when open
    RESULT (*Close)(AudioDecoderOps* table);                                  // 2: 15 when not open
    RESULT (*GetPowerState)(AudioDecoderOps* table, ULONG* state);            // 3
    RESULT (*SetPowerState)(AudioDecoderOps* table, ULONG state, ULONG requester); // 4
    RESULT (*SetStandardMask)(AudioDecoderOps* table, ULONG mask, ULONG argument); // 5
    RESULT (*GetStandard)(AudioDecoderOps* table, ULONG* code);               // 6
    RESULT (*SetStandard)(AudioDecoderOps* table, ULONG index);               // 7: 0..12
    // Only one value comes back even when the mask names both channels, so reading the two sides
    // takes two calls.
    RESULT (*GetVolume)(AudioDecoderOps* table, ULONG channels, LONG* value); // 8
    // The range offered for the volume control is -83..24 in steps of 1.
    RESULT (*SetVolume)(AudioDecoderOps* table, ULONG channels, LONG value);  // 9
    RESULT (*GetMute)(AudioDecoderOps* table, ULONG* on);                     // 10
    RESULT (*SetMute)(AudioDecoderOps* table, ULONG on, ULONG requester);     // 11
    RESULT (*GetBass)(AudioDecoderOps* table, LONG* value);                   // 12
    RESULT (*SetBass)(AudioDecoderOps* table, LONG value);                    // 13: -16..15
    RESULT (*GetTreble)(AudioDecoderOps* table, LONG* value);                 // 14
    RESULT (*SetTreble)(AudioDecoderOps* table, LONG value);                  // 15: -16..15
    RESULT (*GetTvAudioMode)(AudioDecoderOps* table, ULONG* mode);            // 16
    RESULT (*SetTvAudioMode)(AudioDecoderOps* table, ULONG mode);             // 17
    RESULT (*GetRouteMode)(AudioDecoderOps* table, ULONG* mode, ULONG* subMode); // 18
    RESULT (*SetRouteMode)(AudioDecoderOps* table, ULONG mode, ULONG subMode);   // 19
    RESULT (*GetLevelIndex)(AudioDecoderOps* table, ULONG* index);            // 20
    RESULT (*SetLevelIndex)(AudioDecoderOps* table, ULONG index);             // 21: 0..5
    // The shared version tests the decoder's state first, then the output pointer, then the
    // selector. A decoder that is not open therefore reports that, even for a null range.
    RESULT (*GetControlRange)(AudioDecoderOps* table, ULONG selector, ControlRange* range); // 22
    RESULT (*GetInput)(AudioDecoderOps* table, ULONG* input);                 // 23
    RESULT (*SetInput)(AudioDecoderOps* table, ULONG input);                  // 24
    RESULT (*EnableEvents)(AudioDecoderOps* table, ULONG kind, ULONG on);     // 25
    RESULT (*GetStatus)(AudioDecoderOps* table, ULONG selector, ULONG* value); // 26
    RESULT (*SetOutputClock)(AudioDecoderOps* table, ULONG choice);           // 27: 0..4
    RESULT (*SetDelay)(AudioDecoderOps* table, ULONG value);                  // 28
    RESULT (*SetDelayMode)(AudioDecoderOps* table, ULONG mode);               // 29: 0..2
    RESULT (*Restart)(AudioDecoderOps* table);                                // 30
    RESULT (*ReadEvent)(AudioDecoderOps* table, ULONG* first, ULONG* second); // 31
    // Untyped because each variant keeps its own record type here; only that variant may cast it
    // back.
    PVOID State;                                                              // 32
};

// With 8-byte pointers this is 33 * 8 = 264 bytes. Adding or dropping an entry stops the build
// instead of silently moving the slots.
static_assert(sizeof(AudioDecoderOps) == 33 * sizeof(PVOID), "32 operations and the state");
// State sits at byte 256 with 8-byte pointers. Neither check notices two slots that trade places,
// so keep the order by hand.
static_assert(offsetof(AudioDecoderOps, State) == 32 * sizeof(PVOID), "state is the last entry");
