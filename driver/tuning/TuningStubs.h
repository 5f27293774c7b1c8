// The shared stub of the tuner drivers' parameter operations that they do
// not serve (CTunerBase::GetParameter and CTunerBase::Reserved6).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// RES_NULL_ARG when the pointer is null, else RES_NOT_SUPPORTED.
inline RESULT StubOutParamNotSupported(ULONG first, ULONG second, PVOID pointer) {
    UNREFERENCED_PARAMETER(first);
    UNREFERENCED_PARAMETER(second);
    return pointer ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}
