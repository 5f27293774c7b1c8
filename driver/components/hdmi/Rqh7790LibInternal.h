// What the device library's files share of instance 0: its records and the
// register layer it calls (the configuration's table).
#pragma once

#include "driver/components/hdmi/Rqh7790Lib.h"

Rqh7790Instance& Rqh7790Lib_Record();
Rqh7790LibState& Rqh7790Lib_Work();
const Rqh7790RegisterOps& Rqh7790Lib_Reg();
// The instance state, written with release semantics for its readers
// outside the semaphore.
void Rqh7790Lib_SetState(ULONG state);

// 0 and the register layer's "not supported", which the library takes as done.
inline bool Rqh7790Lib_Done(RESULT result) {
    return result == RES_OK || result == RQH7790_REG_NOT_SUPPORTED;
}
// A pulse: the control bits with one field set, then all clear.
RESULT Rqh7790Lib_Pulse(ULONG inst, UCHAR a, UCHAR b, UCHAR c, UCHAR d, UCHAR e, UCHAR f, UCHAR g,
                        UCHAR h);
