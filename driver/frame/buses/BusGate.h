// A gate in front of a bus device (a demodulator's I2C repeater, a decoder
// chip's gate bit): the device answers only while the gate is open.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CBusGate : public CPoolObject {
public:
    ~CBusGate() override = default;

    // Opens the gate with (1, 0), closes it with (0, 0); the second argument
    // is a settle time in ms that the gate may wait after the change.
    virtual RESULT SetGate(ULONG open, ULONG settleMs) = 0;
};
