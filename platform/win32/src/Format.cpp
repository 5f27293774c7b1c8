// Wide printf of the run-time library over the kernel stand-in's formatter.
#include "platform/win32/internal/Format.h"

#include "platform/nt.h"

#include <vector>

namespace ocq::win32 {

// Formats into a buffer that starts at 256 characters and grows fourfold while the text overflows
// it. At 2^26 characters growth stops and the cut-off text is returned; a failure other than
// overflow gives an empty string.
std::u16string FormatWide(const WCHAR* format, va_list args) {
    std::vector<WCHAR> buffer(256);
    for (;;) {
        va_list copy;
        // Formatting uses up the list it is given, so each round works on a copy and args stays
        // fresh for the next one.
        va_copy(copy, args);
        const NTSTATUS status = RtlStringCchVPrintfW(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (status != STATUS_BUFFER_OVERFLOW || buffer.size() >= (1u << 26))
            return NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW ? std::u16string(buffer.data())
                                                                          : std::u16string();
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace ocq::win32
