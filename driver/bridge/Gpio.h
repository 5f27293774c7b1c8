// The bridge's general-purpose pins. Pin n lies in bank n / 32, bit n mod 32;
// direction masks use 1 for an input pin and 0 for an output pin.
//
// Results: RES_NOT_INITIALIZED while the object is not set up, RES_INVALID_ARG for a pin beyond the count
// or a null pin output, RES_NULL_ARG for a null mask output or record, RES_NO_IMAGE for a bank
// the model does not have, a record of the wrong size or a refused pin.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CGpio : public CPoolObject {
public:
    ~CGpio() override = default;

    virtual RESULT GetPinCount(UCHAR* count) = 0;
    // Pin numbers are full 32-bit values: a pin beyond the model's count is
    // refused with RES_INVALID_ARG, never wrapped onto another pin. A non-zero level drives
    // the pin high.
    virtual RESULT SetPin(ULONG pin, ULONG level) = 0;
    virtual RESULT GetPin(ULONG pin, UCHAR* level) = 0;
    virtual RESULT ReadDirection(ULONG* mask, ULONG bank) = 0;
    virtual RESULT WriteDirection(ULONG mask, ULONG value, ULONG bank) = 0;
    virtual RESULT WriteOutput(ULONG mask, ULONG value, ULONG bank) = 0;
    virtual RESULT ReadInput(ULONG mask, ULONG* value, ULONG bank) = 0;
    // Board pin configuration record (its size depends on the model).
    virtual RESULT Configure(ULONG size, const UCHAR* record) = 0;
    // Three further slots that both models answer with 19.
    virtual RESULT Reserved1() = 0;
    virtual RESULT Reserved2() = 0;
    virtual RESULT Reserved3() = 0;
    // Drives the pins of mask for a moment and leaves them inputs: they become
    // outputs, the output levels of levelMask take levels (no output write
    // when levelMask is 0), and they become inputs again, as one step under
    // the pins' lock, so a direction read or write from another thread never
    // meets the pins as the outputs between. RES_NOT_SUPPORTED where a model
    // has no such step.
    virtual RESULT PulseDirection(ULONG mask, ULONG levelMask, ULONG levels, ULONG bank) {
        UNREFERENCED_PARAMETER(mask);
        UNREFERENCED_PARAMETER(levelMask);
        UNREFERENCED_PARAMETER(levels);
        UNREFERENCED_PARAMETER(bank);
        return RES_NOT_SUPPORTED;
    }
};
