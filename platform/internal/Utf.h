// UTF-16 <-> UTF-8 conversion and case folding shared by the stand-ins.
#pragma once

#include <string>

namespace ocq::platform {

std::string Utf16ToUtf8(const std::u16string& text);
// False when the text is not valid UTF-8.
bool Utf8ToUtf16(const std::string& text, std::u16string* out);
// Upper case for the characters whose case the registry and file names fold
// (ASCII and Latin-1).
char16_t UpcaseChar(char16_t c);
std::u16string Upcase(const std::u16string& text);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
// Counted string to std::u16string (null gives an empty string).
std::u16string FromCounted(const void* unicodeString);

} // namespace ocq::platform
