// The video decoder table as the streaming side and the front ends see it:
// translates between their numbering and that of the decoder operations and
// remembers the last blank state set through it. The table is not owned.
// Every operation first answers the status when it is not 0, and RES_NULL_ARG for a
// null output pointer.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/components/decoders/adapters/DecoderAdapterRange.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/VideoOutputFormat.h"

// Picture control selectors of GetValue / SetValue.
enum : ULONG {
    VIDEO_VALUE_BRIGHTNESS = 0,
    VIDEO_VALUE_SATURATION = 1,
    VIDEO_VALUE_CONTRAST = 2,
    VIDEO_VALUE_HUE = 3,
    VIDEO_VALUE_SHARPNESS = 4,
    VIDEO_VALUE_NOISE_LEVEL = 5,
    VIDEO_VALUE_BLANK = 6,
    VIDEO_VALUE_STATUS_FIELD = 7,
};

class CVideoDecoderAdapter : public CPoolObject {
public:
    // Status 0 with a table, RES_NOT_INITIALIZED without.
    explicit CVideoDecoderAdapter(VideoDecoderOps* table);
    ~CVideoDecoderAdapter() override;

    virtual RESULT SetMode(ULONG mode);
    virtual RESULT GetVideoStandard(ULONG* standard);
    virtual RESULT SetVideoStandard(ULONG standard);
    virtual RESULT GetVcrTiming(UCHAR* vcr);
    virtual RESULT GetInput(ULONG* input);
    virtual RESULT SetInput(ULONG input);
    virtual RESULT GetLockStatus(ULONG* status);
    virtual RESULT SetMute(ULONG value);
    // Sets or clears the decoder's auxiliary control bit, on some boards the
    // tuner's I2C gate. Front ends and tuner drivers call it.
    virtual RESULT SetAuxControl(ULONG value);
    virtual RESULT EnableOutput(UCHAR port, ULONG on);
    // The decoder gets a copy of the record (null passes as null).
    virtual RESULT SetOutputFormat(UCHAR port, ULONG vbiFlag, const VideoOutputFormat* format);
    // Blanks (1) or releases (0) the picture for a requester
    // (DECODER_REQUESTER_STREAMING or _TUNING; RES_NOT_SUPPORTED for any other). A decoder
    // that had nothing to change counts as success. Front ends call it
    // around a retune.
    virtual RESULT SetBlank(ULONG on, ULONG requester);
    virtual RESULT GetControlRange(ULONG selector, AdapterControlRange* range);
    virtual RESULT GetValue(ULONG selector, ULONG* value);
    virtual RESULT SetValue(ULONG selector, ULONG value);

    RESULT Status() const { return m_status; }
    VideoDecoderOps* Table() const { return m_table; }

private:
    RESULT m_status = RES_NOT_INITIALIZED;
    VideoDecoderOps* m_table = nullptr;
    UCHAR m_blank = 0;
};
