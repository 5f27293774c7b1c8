// GetPrivateProfileStringW / GetPrivateProfileIntW over files of the
// simulated install.
#include "platform/win32/profile.h"

#include "platform/win32/codepage.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Sim.h"

#include <string>
#include <vector>

using namespace ocq::win32;

namespace {

// Reads single values from INI files of the simulated install. GetPrivateProfileStringW loads the
// whole file, decodes it to UTF-16, scans its lines for the section and key, and copies out the
// value or the default; GetPrivateProfileIntW parses the text it gets from there. Nothing is
// cached, so a change to the file shows on the next call. Section and key names are compared
// without regard to case.
bool ReadWhole(LPCWSTR fileName, std::string* bytes) {
    std::u16string path = fileName;
    // A bare name such as "app.ini" means a file in the Windows folder; a name with either
    // separator goes to CreateFileW as given.
    if (path.find(u'\\') == std::u16string::npos && path.find(u'/') == std::u16string::npos) {
        SimGuard guard(Sim().lock);
        path = Sim().options.windowsFolder + u"\\" + path;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n) bytes->append(buffer, n);
    CloseHandle(file);
    return true;
}

std::u16string Decode(const std::string& bytes) {
    // The bytes FF FE mark little-endian UTF-16; other files are decoded with the ANSI code page.
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        std::u16string text;
        // Low byte first: 41 00 becomes "A". An odd byte at the end is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        return text;
    }
    // MultiByteToWideChar rejects a length of zero, so empty input is answered here.
    if (bytes.empty()) return {};
    // The first call only measures; the second fills a string of exactly that length.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::u16string text(size_t(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), text.data(), n);
    return text;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trim(const std::u16string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A CR LF pair ends two lines, the second of them empty, which Lookup skips. Text after the last
// line break still counts as a line.
std::vector<std::u16string> Lines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    std::u16string line;
    for (char16_t c : text) {
        if (c == u'\r' || c == u'\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

// The value of section/key: the first section of that name, the first key of
// that name in it.
bool Lookup(const std::u16string& text, const std::u16string& section, const std::u16string& key,
            std::u16string* value) {
    bool inSection = false;
    for (const auto& raw : Lines(text)) {
        const std::u16string line = Trim(raw);
        if (line.empty() || line[0] == u';') continue;
        if (line[0] == u'[') {
            if (inSection) return false; // only the first section of the name counts
            const size_t close = line.find(u']');
            // "[ Main ]" gives "Main"; without a closing bracket the rest of the line is the name.
            const std::u16string name = Trim(line.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
            inSection = NamesEqual(name, section);
            continue;
        }
        if (!inSection) continue;
        // Only the first "=" separates, so "a=b=c" has the key "a" and the value "b=c".
        const size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) continue;
        if (!NamesEqual(Trim(line.substr(0, eq)), key)) continue;
        std::u16string v = Trim(line.substr(eq + 1));
        // One pair of equal quotes is removed after trimming, so blanks inside the quotes survive.
        // The length check keeps a lone quote character as the value.
        if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0])
            v = v.substr(1, v.size() - 2);
        *value = v;
        return true;
    }
    return false;
}

DWORD CopyValue(const std::u16string& value, LPWSTR out, DWORD size) {
    if (!out || size == 0) return 0;
    // Leaves room for the terminator: "abcd" with size 4 is cut to "abc" and 3 is returned. The
    // count does not include the terminator.
    const size_t n = value.size() < size ? value.size() : size - 1;
    value.copy(out, n);
    out[n] = 0;
    return DWORD(n);
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue,
                               LPWSTR returnedString, DWORD size, LPCWSTR fileName) {
    // Listing sections or keys (a null name) is not offered by this stand-in.
    std::u16string def = defaultValue ? defaultValue : u"";
    while (!def.empty() && def.back() == u' ') def.pop_back();
    std::string bytes;
    std::u16string value;
    if (!appName || !keyName || !fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CopyValue(def, returnedString, size);
    }
    if (!ReadWhole(fileName, &bytes)) {
        // Set after the file work, whose calls may leave an error code of their own.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyValue(def, returnedString, size);
    }
    if (!Lookup(Decode(bytes), appName, keyName, &value)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyValue(def, returnedString, size);
    }
    SetLastError(ERROR_SUCCESS);
    return CopyValue(value, returnedString, size);
}

// Reads an optional sign, then decimal or 0x digits up to the first other character: "12abc" gives
// 12, "0x1F" gives 31. Text without leading digits gives 0, not the default.
UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName) {
    WCHAR buffer[64];
    // A missing key and an empty value both give the default.
    if (GetPrivateProfileStringW(appName, keyName, u"", buffer, 64, fileName) == 0) return UINT(defaultValue);
    const WCHAR* p = buffer;
    bool negative = false;
    if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
    // Unsigned, so that too many digits wrap modulo 2^32 instead of overflowing a signed integer.
    // "-5" comes back as 0xFFFFFFFB, which is -5 when read as INT.
    uint32_t value = 0;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        for (p += 2;; ++p) {
            const int d = *p >= u'0' && *p <= u'9' ? *p - u'0'
                          : *p >= u'a' && *p <= u'f' ? *p - u'a' + 10
                          : *p >= u'A' && *p <= u'F' ? *p - u'A' + 10 : -1;
            if (d < 0) break;
            value = value * 16 + uint32_t(d);
        }
    } else {
        for (; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + uint32_t(*p - u'0');
    }
    return negative ? UINT(0 - value) : UINT(value);
}
