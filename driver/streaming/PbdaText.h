// Small helpers of the PBDA service for NUL-terminated UTF-16 text: lengths,
// comparisons without regard to (ASCII) case, searches, pool copies (tag
// "BdaT") and the parameters of a command URL.
#pragma once

#include "platform/nt.h"

// Characters before the terminator.
ULONG WideLength(PCWSTR text);
// Characters before the terminator, or limit + 1 when none lies within
// limit characters.
ULONG BoundedWideLength(PCWSTR text, ULONG limit);
bool WideEqual(PCWSTR a, PCWSTR b);
bool WideEqualNoCase(PCWSTR a, PCWSTR b);
bool WideStartsWithNoCase(PCWSTR text, PCWSTR prefix);
// The first occurrence of needle in text (case-sensitive), or null.
PWSTR WideFind(PWSTR text, PCWSTR needle);
// A terminated pool copy of chars characters; null without memory.
PWSTR WideDuplicate(const WCHAR* text, ULONG chars);
// A zero-filled pool block for chars characters and a terminator.
PWSTR WideAllocate(ULONG chars);
void WideFree(PWSTR text);

// Buffers of the service for a URL parameter: 255 characters and the NUL.
constexpr ULONG PBDA_TEXT_CHARS = 256;

// The value of key ("cmd", "filename", "city") among the ';'-separated
// "key=value" parameters, at most 255 characters, into out
// (PBDA_TEXT_CHARS); false (out empty) when the key is missing or its
// value is longer.
bool GetUrlParameter(PCWSTR parameters, PCWSTR key, PWSTR out);
// Whether the key's value equals text, without regard to case.
bool UrlParameterEquals(PCWSTR parameters, PCWSTR key, PCWSTR text);
