// The video decoder's table: 31 operations and the private state.
//
// The streaming side calls it through CVideoDecoderAdapter and directly
// (picture controls, control ranges); the board set-up calls Open, SetInput
// and SetOutputFormat; the chip object passes power states on through slot 4.
// Operations other than Open, Destroy and the power query answer 15 while the
// decoder is not open. VideoDecoder_CompleteTable (DecoderTableFill.h) puts
// the shared stubs into the slots a variant leaves to them.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct DecoderOpenParams;
struct ControlRange;
struct VideoOutputFormat;

struct VideoDecoderOps {
    RESULT (*Destroy)(VideoDecoderOps* table);                              // 0
    RESULT (*Open)(VideoDecoderOps* table, DecoderOpenParams* params);      // 1: 13 when open
    RESULT (*Close)(VideoDecoderOps* table);                                // 2: 15 when not open
    RESULT (*GetPowerState)(VideoDecoderOps* table, ULONG* state);          // 3
    RESULT (*SetPowerState)(VideoDecoderOps* table, ULONG state, ULONG requester); // 4
    RESULT (*SetMode)(VideoDecoderOps* table, ULONG mode);                  // 5: detection mode 0..3
    RESULT (*GetVideoStandard)(VideoDecoderOps* table, ULONG* index);       // 6
    RESULT (*SetVideoStandard)(VideoDecoderOps* table, ULONG index);        // 7
    RESULT (*GetBrightness)(VideoDecoderOps* table, ULONG* value);          // 8
    RESULT (*SetBrightness)(VideoDecoderOps* table, ULONG value);           // 9: 0..255
    RESULT (*GetSaturation)(VideoDecoderOps* table, ULONG* value);          // 10
    RESULT (*SetSaturation)(VideoDecoderOps* table, ULONG value);           // 11: 0..127
    RESULT (*GetContrast)(VideoDecoderOps* table, ULONG* value);            // 12
    RESULT (*SetContrast)(VideoDecoderOps* table, ULONG value);             // 13: 0..127
    RESULT (*GetHue)(VideoDecoderOps* table, ULONG* value);                 // 14
    RESULT (*SetHue)(VideoDecoderOps* table, ULONG value);                  // 15: 0..255, 128 no shift
    RESULT (*GetSharpness)(VideoDecoderOps* table, ULONG* value);           // 16
    RESULT (*SetSharpness)(VideoDecoderOps* table, ULONG value);            // 17: 0..15
    RESULT (*GetControlRange)(VideoDecoderOps* table, ULONG selector, ControlRange* range); // 18
    RESULT (*GetInput)(VideoDecoderOps* table, ULONG* input);               // 19
    RESULT (*SetInput)(VideoDecoderOps* table, ULONG input);                // 20: 0..12
    RESULT (*GetLockStatus)(VideoDecoderOps* table, ULONG* state);          // 21: 0..5
    RESULT (*SetMute)(VideoDecoderOps* table, ULONG on);                    // 22
    RESULT (*EnableOutput)(VideoDecoderOps* table, UCHAR port, ULONG on);   // 23
    RESULT (*SetOutputFormat)(VideoDecoderOps* table, UCHAR port, ULONG mode,
                              const VideoOutputFormat* format);             // 24
    RESULT (*GetFieldRate)(VideoDecoderOps* table, ULONG* sixtyFields);     // 25
    RESULT (*SetBlank)(VideoDecoderOps* table, ULONG on, ULONG requester);  // 26: 15 = nothing done
    RESULT (*SetAuxControl)(VideoDecoderOps* table, ULONG value);           // 27: variant 3's gate bit
    RESULT (*GetNoiseLevel)(VideoDecoderOps* table, ULONG* level);          // 28
    RESULT (*SetNoiseLevel)(VideoDecoderOps* table, ULONG level);           // 29
    RESULT (*GetStatusField)(VideoDecoderOps* table, ULONG* selectorInOut); // 30
    PVOID State;                                                            // 31
};

static_assert(sizeof(VideoDecoderOps) == 32 * sizeof(PVOID), "31 operations and the state");
static_assert(offsetof(VideoDecoderOps, SetAuxControl) == 27 * sizeof(PVOID), "slot 27");
static_assert(offsetof(VideoDecoderOps, State) == 31 * sizeof(PVOID), "state is the last entry");
