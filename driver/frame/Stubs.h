// The shared fillers of virtual operations a class does not support.
#pragma once

#include "driver/common/ResultCodes.h"

// Every unsupported operation answers "not supported" (19).
inline RESULT StubNotSupported() { return RES_NOT_SUPPORTED; }
// Operations that have nothing to do answer 0.
inline RESULT StubReturnZero() { return RES_OK; }
