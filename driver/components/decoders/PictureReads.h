// The picture reads the video decoders of variants 1 and 3 serve alike, each
// over its own state: a control of the current input's record and the
// control ranges with that record's defaults, both taken under the state's
// lock. OpenState is the decoder's lookup of an open decoder's state (an
// error for a table without one); Lock the state's lock over its current
// record.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/PictureRecords.h"
#include "driver/components/decoders/VideoDecoderOps.h"

template <typename State, RESULT (*OpenState)(VideoDecoderOps*, State**), ComponentLock* State::*Lock>
struct PictureReads {
    // The GetBrightness .. GetSharpness slots: RES_NULL_ARG without a current record.
    template <ULONG PictureRecord::*Field>
    static RESULT Get(VideoDecoderOps* table, ULONG* value) {
        State* s;
        RESULT result = OpenState(table, &s);
        if (result != RES_OK) return result;
        if (!value) return RES_NULL_ARG;
        ComponentOs_LockAcquire(s->*Lock);
        const PictureRecord* picture = s->Current;
        if (picture) *value = picture->*Field;
        ComponentOs_LockRelease(s->*Lock);
        return picture ? RES_OK : RES_NULL_ARG;
    }

    // The GetControlRange slot, with a copy of the current record taken
    // under the lock.
    static RESULT GetControlRange(VideoDecoderOps* table, ULONG selector, ControlRange* range) {
        State* s;
        RESULT result = OpenState(table, &s);
        if (result != RES_OK) return result;
        ComponentOs_LockAcquire(s->*Lock);
        PictureRecord copy = {};
        const bool has = s->Current != nullptr;
        if (has) copy = *s->Current;
        ComponentOs_LockRelease(s->*Lock);
        return PictureRecord_Range(selector, has ? &copy : nullptr, range);
    }
};
