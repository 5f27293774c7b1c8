// An ANSI name converted to a counted wide string with a terminator, in pool
// memory owned by the object (names of registry keys, values and files).
#pragma once

#include "platform/nt.h"

class CWideString {
public:
    CWideString() = default;
    ~CWideString();
    CWideString(const CWideString&) = delete;
    CWideString& operator=(const CWideString&) = delete;

    // False for null, a text longer than maxChars, no memory or a failed
    // conversion.
    bool Set(PCSTR text, ULONG maxChars);

    PUNICODE_STRING Get() { return &m_string; }
    PWSTR Text() const { return m_string.Buffer; }

private:
    UNICODE_STRING m_string = {0, 0, nullptr};
};

// Length of text, or limit + 1 when it is longer than limit.
ULONG BoundedLength(PCSTR text, ULONG limit);
