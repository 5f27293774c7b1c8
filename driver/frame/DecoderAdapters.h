// The path's video and audio decoder adapters as the tuning side sees them.
//
// The adapters wrap the path's decoder tables for the streaming side and the
// front ends. Only the operations that front ends, tuner drivers and IF
// demodulators call are declared here; the adapter classes built over the
// decoder tables complete the interfaces with their other operations.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/PoolObject.h"

// Who asks for a blank or a mute: the streaming side, or a front end
// around a retune. Decoders act only for these two.
enum : ULONG {
    DECODER_REQUESTER_STREAMING = 32,
    DECODER_REQUESTER_TUNING = 64,
};

class CVideoDecoderAdapter : public CPoolObject {
public:
    ~CVideoDecoderAdapter() override = default;

    // Blanks (1) or releases (0) the picture for a requester (32 or 64; 19
    // for any other). A decoder that had nothing to change counts as success.
    virtual RESULT SetBlank(ULONG on, ULONG requester) = 0;
    // Sets or clears the decoder's auxiliary control bit, on some boards the
    // tuner's I2C gate.
    virtual RESULT SetAuxControl(ULONG on) = 0;
};

class CAudioDecoderAdapter : public CPoolObject {
public:
    ~CAudioDecoderAdapter() override = default;

    // Mutes (1) or releases (0) the path's sound for a requester (32 or 64;
    // 19 for any other).
    virtual RESULT SetMute(ULONG on, ULONG requester) = 0;
};
