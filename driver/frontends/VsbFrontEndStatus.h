// The digital status of the front ends that drive demodulator D themselves
// (types 44 and 50).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CVsbDemodD;

// Kind 1: 1 when locked; 2: 100 - quality when locked; 4: the lock value as
// read; 8: the quality when locked (0 otherwise); RES_WRONG_STATE for another kind. The
// quality is read only while locked. 31 when the demodulator cannot be read.
RESULT VsbFrontEnd_DigitalStatus(CVsbDemodD* demod, ULONG kind, ULONG* out);
