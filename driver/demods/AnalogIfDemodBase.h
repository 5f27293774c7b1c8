// What the three analog IF demodulators share: the common object state (the
// stored standard, the reserved mode byte, the IF centre, the FM IF, the
// ready status, the board variant, the delay object and the path's audio
// adapter) and the operations that only read it or do nothing in every
// implementation. SetBoardVariant is the one operation the implementations
// add after the interface's; only front-end type 41 calls it, on the class
// it built.
#pragma once

#include "driver/demods/AnalogIfDemod.h"

class CAudioDecoderAdapter;
class COsDelay;

class CAnalogIfDemodBase : public CAnalogIfDemod {
public:
    ~CAnalogIfDemodBase() override = default;

    // Nothing to do in any implementation here: 0.
    RESULT SelectPath(ULONG path) override;
    RESULT CompleteTune() override;
    RESULT SetI2cGate(bool open) override;
    RESULT SetLnaSwitch(bool on) override;
    // 19.
    RESULT SetGainOffset(LONG offset) override;
    // Stored values; only the null check (40) applies.
    RESULT GetVideoStandard(ULONG* standard) override;
    RESULT GetModeByte(UCHAR* mode) override;
    RESULT GetIfCenterFrequency(ULONG* frequencyHz) override;
    RESULT GetIfOffset(ULONG* frequencyHz) override;
    // RES_NOT_INITIALIZED when not ready, RES_NULL_ARG without an audio adapter; otherwise asks the
    // adapter to mute (on) or release the path's sound for the tuning side
    // (requester 64), ignores its answer and returns 0.
    RESULT ForwardControl(bool on) override;

    // Stores the board variant: 0.
    virtual RESULT SetBoardVariant(UCHAR variant);
    UCHAR BoardVariant() const { return m_boardVariant; }

protected:
    // Not ready (17), no standard, board variant 0.
    explicit CAnalogIfDemodBase(CAudioDecoderAdapter* audio);

    // Sleeps through the delay object (nothing without one).
    void Sleep(LONG ms);

    CAudioDecoderAdapter* m_audio;
    ULONG m_standard;
    UCHAR m_modeByte;
    ULONG m_ifCenter;
    ULONG m_fmIf;
    RESULT m_status;
    COsDelay* m_delay;
    UCHAR m_boardVariant;
};
