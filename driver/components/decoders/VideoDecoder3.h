// The variant-3 video decoder: the analog decoder of the external chip with
// five inputs (tuner, two composite, two S-video), its own standard
// detection with 50- and 60-field register sets, picture controls kept per
// input (PictureRecords), noise reduction and colour transient improvement
// from the registry, and the field and standard events of the path's
// interrupt unit (1: the field-rate registers follow the signal; 67: the
// detection runs again).
//
// Registers go through the chip object's serialised bus handle. The lock
// guards the current input and the picture records; registers are written
// outside it. Input switches mute the path's audio decoder (requester 32).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/PictureRecords.h"
#include "driver/components/decoders/RegisterField.h"

struct VideoDecoderOps;
struct DecoderOpenParams;
struct ComponentLock;
struct HalBusFunctionTable;

constexpr ULONG VIDEO_DECODER3_SETTINGS_SIZE = 44;
// The register blocks saved at power-down, in their order, and register
// 0x0040 after them.
constexpr ULONG VIDEO_DECODER3_SAVED_BYTES = 14 + 5 + 2 + 1 + 11 + 4;
// Chip input codes the decoder records.
constexpr ULONG VIDEO_DECODER3_MUX_INPUTS = 5;   // codes 0..4 program a multiplexer mode
constexpr ULONG VIDEO_DECODER3_REFUSED_LAST = 8; // codes 5..8 are refused
// "DefaultNRLevel": levels 0..7; a larger value takes the default.
constexpr ULONG VIDEO_DECODER3_NR_MAX = 7;
constexpr ULONG VIDEO_DECODER3_NR_DEFAULT = 2;

// The decoder's register access: the bus first, the usable flag, the chip
// input code in use, the sharpness shadow and the save area.
struct VideoRegisterAccess3 {
    RegisterAccess Access;
    ULONG Usable;
    ULONG InputCode;
    ULONG SharpnessShadow;
    UCHAR Saved[VIDEO_DECODER3_SAVED_BYTES];
    ULONG SavedInputSelect;
};

struct VideoDecoder3State {
    VideoRegisterAccess3* Registers;
    VideoDecoderOps* Table;
    UCHAR Settings[VIDEO_DECODER3_SETTINGS_SIZE]; // kept, not read
    HalBusFunctionTable* Bus;
    DecoderOpenParams* Params;
    ULONG Open;
    ULONG PowerState;
    ComponentLock* Lock;
    ULONG Input;
    ULONG InputChanges;
    PVOID StandardEvent;
    PVOID FieldEvent;
    ULONG ChipRevision;
    PictureRecord* Current;
    PictureRecord Pictures[PICTURE_RECORDS];
    ULONG UseRegistry;
};

// Fills a zeroed table: RES_NULL_ARG for a null table; RES_NO_MEMORY when memory runs out.
RESULT VideoDecoder3_Create(VideoDecoderOps* table, const UCHAR* block, ULONG blockLength);
VideoDecoder3State* VideoDecoder3_State(VideoDecoderOps* table);

// What the decoder's two source files share.
namespace video_decoder3 {

// The register object with a bus, or null.
const RegisterAccess* BusAccess(const VideoDecoder3State* s);
RESULT Write(const VideoDecoder3State* s, const RegisterFieldDescriptor& field, ULONG value);
RESULT Read(const VideoDecoder3State* s, const RegisterFieldDescriptor& field, ULONG* value);

// The initialisation sequence (results not checked).
void Initialise(VideoDecoder3State* s);
// Noise reduction at a level 0..7 and colour transient improvement on or
// off: RES_NULL_ARG without a current record, else the first failure.
RESULT ApplyNoiseReduction(VideoDecoder3State* s, ULONG level, bool cti);
// The field-rate register set for the signal's field rate.
void ApplyFieldRateSet(VideoDecoder3State* s);
// Slot 25's flag: 1 for 60 fields.
RESULT ReadFieldRate(VideoDecoder3State* s, ULONG* sixtyFields);
// Slot 6 for the current input.
RESULT DetectStandard(VideoDecoder3State* s, ULONG input, ULONG* index);
// Slot 21.
RESULT ReadLockStatus(VideoDecoder3State* s, ULONG* status);
// The register blocks at power-down and power-up: the first failure.
RESULT SaveBlocks(VideoDecoder3State* s);
RESULT RestoreBlocks(VideoDecoder3State* s);

} // namespace video_decoder3
