// The Windows run-time library functions of the stand-in.
#pragma once

#include "platform/win32/crt/io.h"
#include "platform/win32/crt/string.h"
#include "platform/win32/crt/time.h"
