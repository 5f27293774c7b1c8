// Windows path parsing, WOW64 redirection and host lookup.
#include "platform/win32/internal/Paths.h"

#include "platform/internal/Utf.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/winerror.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace ocq::win32 {

namespace {

// Turns Windows path text into a list of components below C: and finds the host file they name.
// ParseWinPath normalises the text, ApplyRedirection may exchange System32 for SysWOW64 in the
// parsed result, and ResolveHost walks the host tree one component at a time, comparing names
// without regard to case. The redirection switch belongs to the thread, while the options, current
// folder and host root are shared simulator state read under its lock.
thread_local bool t_redirectionDisabled = false;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A colon is refused here because ParseWinPath has already cut off the drive prefix before it
// checks the components.
bool IsInvalidNameChar(char16_t c, bool allowWildcards) {
    if (c < 0x20) return true;
    switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': return true;
    case u'*': case u'?': return !allowWildcards;
    default: return false;
    }
}

// Trailing dots and spaces of a component are not part of the name.
std::u16string StripTrailing(const std::u16string& part) {
    size_t n = part.size();
    while (n && (part[n - 1] == u'.' || part[n - 1] == u' ')) --n;
    return part.substr(0, n);
}

} // namespace

// Only the root ends in a separator: no parts give "C:\", while {a, b} gives "C:\a\b".
std::u16string WinPath::Text() const {
    std::u16string out = u"C:\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += u'\\';
        out += parts[i];
    }
    return out;
}

DWORD ParseWinPath(const std::u16string& path, bool allowWildcards, WinPath* out) {
    return ParseWinPath(path.c_str(), allowWildcards, out);
}

DWORD ParseWinPath(const WCHAR* path, bool allowWildcards, WinPath* out) {
    *out = WinPath{};
    if (!path || !*path) return ERROR_PATH_NOT_FOUND;
    std::u16string text(path);
    // The "\\?\" prefix is merely dropped, so what follows is normalised like other paths. Two
    // leading separators without it mean a network path, which is refused.
    if (text.size() >= 4 && text.compare(0, 4, u"\\\\?\\") == 0) text = text.substr(4);
    else if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) return ERROR_BAD_NETPATH;

    std::u16string rest;
    if (text.size() >= 2 && text[1] == u':') {
        if (text[0] != u'C' && text[0] != u'c') return ERROR_PATH_NOT_FOUND;
        rest = text.substr(2);
        if (rest.empty() || !IsSeparator(rest[0])) {
            // Drive-relative: below the current folder of C:.
            SimGuard guard(Sim().lock);
            rest = Sim().currentDirectory.substr(2) + rest;
        }
    } else if (IsSeparator(text[0])) {
        rest = text;
    } else {
        SimGuard guard(Sim().lock);
        rest = Sim().currentDirectory.substr(2) + text;
    }

    // Noted now because the split below drops empty pieces and with them the trace of a final
    // separator.
    out->trailingSlash = IsSeparator(rest.back());
    size_t start = 0;
    std::vector<std::u16string> raw;
    // Runs one step past the end so that the last component is stored too. Doubled separators
    // produce empty pieces, which are skipped.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || IsSeparator(rest[i])) {
            if (i > start) raw.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::u16string& part = raw[i];
        if (part == u".") continue;
        if (part == u"..") {
            // At the root there is nothing to pop, so "C:\..\a" is the same as "C:\a".
            if (!out->parts.empty()) out->parts.pop_back();
            continue;
        }
        // Wildcards are accepted in the final component only: "C:\a\*.txt" parses, "C:\a*\b" gives
        // ERROR_INVALID_NAME.
        const bool last = i + 1 == raw.size();
        for (char16_t c : part)
            if (IsInvalidNameChar(c, allowWildcards && last)) return ERROR_INVALID_NAME;
        std::u16string name = StripTrailing(part);
        // A component such as "..." strips to nothing and is left out instead of being stored as
        // an empty name.
        if (name.empty()) continue;
        out->parts.push_back(name);
    }
    return 0;
}

bool ThreadRedirectionDisabled() { return t_redirectionDisabled; }
void SetThreadRedirectionDisabled(bool disabled) { t_redirectionDisabled = disabled; }

void ApplyRedirection(WinPath* path) {
    SimGuard guard(Sim().lock);
    if (!Sim().options.wow64 || t_redirectionDisabled) return;
    WinPath windows;
    if (ParseWinPath(Sim().options.windowsFolder, false, &windows) != 0) return;
    // Index of the component just below the Windows folder. With "C:\Windows" n is 1, so {Windows,
    // System32, x.dll} becomes {Windows, SysWOW64, x.dll}.
    const size_t n = windows.parts.size();
    if (path->parts.size() <= n) return;
    for (size_t i = 0; i < n; ++i)
        if (!NamesEqual(path->parts[i], windows.parts[i])) return;
    if (!NamesEqual(path->parts[n], u"System32")) return;
    // Folders of System32 that both views share.
    static const char16_t* const kExempt[][2] = {
        {u"catroot", nullptr}, {u"catroot2", nullptr}, {u"logfiles", nullptr},
        {u"spool", nullptr},   {u"drivers", u"etc"},  {u"driverstore", nullptr}};
    // A null second name exempts the whole folder. For "drivers" only "etc" is shared, so
    // System32\drivers\etc\hosts stays as it is while System32\drivers\x.sys is redirected.
    for (const auto& e : kExempt) {
        if (path->parts.size() > n + 1 && NamesEqual(path->parts[n + 1], e[0])) {
            if (!e[1]) return;
            if (path->parts.size() > n + 2 && NamesEqual(path->parts[n + 2], e[1])) return;
        }
    }
    path->parts[n] = u"SysWOW64";
}

std::u16string UpcaseName(const std::u16string& s) { return ocq::platform::Upcase(s); }

bool NamesEqual(const std::u16string& a, const std::u16string& b) {
    return ocq::platform::EqualNoCase(a, b);
}

// On a mismatch the last "*" takes in one more character and matching resumes behind it. For "*ab"
// against "aab", the "*" first takes nothing, "b" fails on the second "a", then the "*" takes one
// "a" and "ab" matches the rest. Earlier stars need no second try.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name) {
    const std::u16string p = UpcaseName(pattern), n = UpcaseName(name);
    // Iterative match with backtracking to the last "*".
    size_t pi = 0, ni = 0, star = std::u16string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == u'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u16string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    return pi == p.size();
}

std::vector<std::u16string> ListHostFolder(const std::string& host) {
    std::vector<std::u16string> names;
    DIR* dir = opendir(host.c_str());
    // A folder that cannot be opened looks the same as an empty one.
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::u16string wide;
        if (ocq::platform::Utf8ToUtf16(name, &wide)) names.push_back(wide);
    }
    closedir(dir);
    // The order of readdir is unspecified. Sorting makes listings repeatable, and also fixes which
    // entry ResolveHost picks when host names differ only in case.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows the path as far as it exists and then keeps appending the names as given, so host is
// also usable for something about to be created. If the root /r holds only the folder Foo,
// "foo\bar" gives /r/Foo/bar with parentExists true and exists false; "foo\bar\x" has parentExists
// false as well.
HostPath ResolveHost(const WinPath& path) {
    HostPath out;
    {
        SimGuard guard(Sim().lock);
        out.host = Sim().hostRoot;
    }
    out.parentExists = true;
    out.exists = true;
    out.isDir = true;
    for (size_t i = 0; i < path.parts.size(); ++i) {
        const bool last = i + 1 == path.parts.size();
        std::u16string actual = path.parts[i];
        bool found = false;
        // Below a missing component or a plain file nothing is searched, so the remaining
        // components count as not found.
        if (out.exists && out.isDir) {
            for (const auto& name : ListHostFolder(out.host)) {
                if (NamesEqual(name, path.parts[i])) {
                    actual = name;
                    found = true;
                    break;
                }
            }
        }
        if (!last && !(found)) out.parentExists = false;
        out.host += "/" + ocq::platform::Utf16ToUtf8(actual);
        out.name = actual;
        out.exists = found;
        if (found) {
            struct stat st;
            out.isDir = stat(out.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        } else {
            out.isDir = false;
        }
        // A plain file in the middle of the path cannot be a parent, even though it was found.
        if (!last && found && !out.isDir) out.parentExists = false;
    }
    return out;
}

} // namespace ocq::win32
