/*
 * Tracks which pins hold a path's HDMI output as bits of one mask, and switches the receiver only
 * when the mask leaves zero or returns to it. The mask changes by compare-exchange, so the one
 * caller whose exchange made the transition makes the receiver call.
 */
#include "driver/streaming/HdmiOutputHolders.h"

#include "driver/components/hdmi/HdmiFormats.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/paths/PathRecord.h"

namespace {

constexpr ULONG ALL_ONES = 0xFFFFFFFF;

void SetOutput(PathRecord* path, ULONG state) {
    HdmiReceiverOps* receiver = path->hdmi.receiver;
    if (receiver && receiver->SetOutputState) (void)receiver->SetOutputState(receiver, state, ALL_ONES);
}

} // namespace

void HdmiOutputHold(PathRecord* path, LONG holder) {
    if (!path) return;
    LONG before = ReadAcquire(&path->hdmiOutputHolders);
    for (;;) {
        if (before & holder) return;
        const LONG seen = InterlockedCompareExchange(&path->hdmiOutputHolders, before | holder, before);
        if (seen == before) break;
        // The failed exchange returned the current mask, so the holder test repeats on it.
        before = seen;
    }
    if (before == 0) SetOutput(path, HDMI_OUTPUT_ON);
}

void HdmiOutputRelease(PathRecord* path, LONG holder) {
    if (!path) return;
    LONG before = ReadAcquire(&path->hdmiOutputHolders);
    for (;;) {
        if (!(before & holder)) return;
        const LONG seen = InterlockedCompareExchange(&path->hdmiOutputHolders, before & ~holder, before);
        if (seen == before) break;
        before = seen;
    }
    if ((before & ~holder) == 0) SetOutput(path, HDMI_OUTPUT_OFF);
}
