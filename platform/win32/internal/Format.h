// The run-time library's wide printf (the kernel stand-in's formatter: %s
// wide, %S narrow).
#pragma once

#include "platform/win32/types.h"

#include <cstdarg>
#include <string>

namespace ocq::win32 {

std::u16string FormatWide(const WCHAR* format, va_list args);

} // namespace ocq::win32
