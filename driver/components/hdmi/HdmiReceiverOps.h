// The HDMI receiver's table: nineteen pointer-sized entries, allocated zeroed
// by the board set-up and filled by one receiver model's filler. Entries 0 to
// 16 are operations whose first argument is the table itself (slots 9 and 10
// excepted, see below); entry 17 is the model's private state; entry 18 the
// receiver's device-library instance index (model 1 only, 0 elsewhere).
//
// Every operation returns a shared result code: RES_NULL_ARG when the table, its
// private state or a required pointer is missing (slot 3: 9), RES_NOT_INITIALIZED when the
// operation needs a started receiver and the receiver is not started, RES_NOT_SUPPORTED for
// an unsupported picture control.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiFormats.h"

struct HdmiPathBinding;
struct HalBusFunctionTable;

struct HdmiReceiverOps {
    // 0: frees the private state and closes the bus tables the receiver keeps;
    // the board set-up frees the table when it returns 0.
    RESULT (*Close)(HdmiReceiverOps* table);
    // 1: brings the chip up and marks the receiver started (device start and
    // return to the working power state).
    RESULT (*Start)(HdmiReceiverOps* table, HdmiPathBinding* binding);
    // 2: marks the receiver not started (tear-down, leaving the working state).
    RESULT (*Stop)(HdmiReceiverOps* table);
    // 3: reserved query; no caller.
    RESULT (*ReservedQuery)(HdmiReceiverOps* table, ULONG* out);
    // 4: HDMI_OUTPUT_ON when the HD video pin runs, HDMI_OUTPUT_OFF when it
    // stops; the mask is always all ones and no model reads it.
    RESULT (*SetOutputState)(HdmiReceiverOps* table, ULONG state, ULONG mask);
    // 5: the first bus table of the receiver.
    RESULT (*GetBusDevice)(HdmiReceiverOps* table, HalBusFunctionTable** out);
    // 6: an HdmiVideoFormat.
    RESULT (*GetVideoFormat)(HdmiReceiverOps* table, ULONG* format);
    // 7: an HdmiAudioRate into rate; only model 1 writes the status word.
    RESULT (*GetAudioSampleRate)(HdmiReceiverOps* table, ULONG* status, ULONG* rate);
    // 8: 0 when started, else RES_NOT_INITIALIZED; the pointer must not be null.
    RESULT (*IsStarted)(HdmiReceiverOps* table, PVOID nonNull);
    // 9 and 10: the HD capture filter's one-byte receiver option, called with
    // the table's instance index first. No model fills them; callers report
    // the option as not supported while they are empty.
    RESULT (*GetOption)(ULONG instance, UCHAR* value, HdmiReceiverOps* table);
    RESULT (*SetOption)(ULONG instance, UCHAR* value, HdmiReceiverOps* table);
    // 11: drops and raises the hot-plug line so that the source reads the
    // EDID again.
    RESULT (*HotPlugPulse)(HdmiReceiverOps* table);
    // 12 to 14: picture controls (HDMI_PICTURE_BRIGHTNESS, _CONTRAST).
    RESULT (*SetPictureControl)(HdmiReceiverOps* table, UCHAR control, UCHAR value);
    RESULT (*GetPictureControl)(HdmiReceiverOps* table, UCHAR control, UCHAR* value);
    RESULT (*GetPictureControlRange)(HdmiReceiverOps* table, UCHAR control,
                                     HdmiPictureControlRange* range);
    PVOID Reserved15;        // 15
    PVOID Reserved16;        // 16
    PVOID State;             // 17: the model's private state
    ULONG_PTR InstanceIndex; // 18: low 32 bits, the library instance
};

static_assert(sizeof(HdmiReceiverOps) == 19 * sizeof(PVOID), "HdmiReceiverOps has 19 entries");
static_assert(offsetof(HdmiReceiverOps, GetOption) == 9 * sizeof(PVOID), "option get in slot 9");
static_assert(offsetof(HdmiReceiverOps, GetPictureControlRange) == 14 * sizeof(PVOID),
              "picture control range in slot 14");
static_assert(offsetof(HdmiReceiverOps, State) == 17 * sizeof(PVOID), "private state in entry 17");
