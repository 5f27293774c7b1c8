// Windows paths of the simulated install and where they live on the host.
#pragma once

#include "platform/win32/types.h"

#include <string>
#include <vector>

namespace ocq::win32 {

// A path below C:\, as its components (none: the root itself).
struct WinPath {
    std::vector<std::u16string> parts;
    bool trailingSlash = false; // written with a final separator
    std::u16string Text() const; // "C:\a\b"
};

// Parses a path as Win32 does: "\" or "/", drive C: only, relative to the
// current folder, "." and ".." resolved (never above C:\), trailing dots and
// spaces of components dropped. Wildcards may appear in the last component
// when allowed. Returns 0 or a Win32 error (ERROR_PATH_NOT_FOUND,
// ERROR_INVALID_NAME, ERROR_BAD_NETPATH).
DWORD ParseWinPath(const WCHAR* path, bool allowWildcards, WinPath* out);
// The same for a Windows path held in a string.
DWORD ParseWinPath(const std::u16string& path, bool allowWildcards, WinPath* out);

// System32 (and everything below it, but for the folders Windows exempts)
// seen as SysWOW64 by a WOW64 thread whose redirection is on.
void ApplyRedirection(WinPath* path);
bool ThreadRedirectionDisabled();
void SetThreadRedirectionDisabled(bool disabled);

// Where a path lives on the host, found component by component without regard
// to case.
struct HostPath {
    std::string host;      // host path (actual names where they exist)
    std::u16string name;   // last component as it exists (or as given)
    bool exists = false;
    bool isDir = false;
    bool parentExists = false; // every component but the last exists as a folder
};
HostPath ResolveHost(const WinPath& path);

bool NamesEqual(const std::u16string& a, const std::u16string& b);
std::u16string UpcaseName(const std::u16string& s);
// "*" and "?" matching without regard to case.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name);

// Host folder entries (names in UTF-16), "." and ".." excluded.
std::vector<std::u16string> ListHostFolder(const std::string& host);

} // namespace ocq::win32
