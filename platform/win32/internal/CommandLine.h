// How Windows reads a command line: the program CreateProcessW starts, and
// the arguments a program's run-time library hands to its main.
#pragma once

#include <string>
#include <vector>

namespace ocq::win32 {

// The program names CreateProcessW tries, in order, for a command line given
// without an application name: a leading quoted item alone; otherwise the
// words up to the first blank, then up to the second, and so on ("C:\Program
// Files\x.exe a" tries "C:\Program", then "C:\Program Files\x.exe", then the
// whole line).
std::vector<std::u16string> ProgramCandidates(const std::u16string& commandLine);

// argv as the run-time library splits it: items separated by blanks (space,
// tab); double quotes group and are dropped; 2n backslashes before a quote
// give n backslashes and the quote groups, 2n+1 give n and a literal quote;
// "" inside a quoted item is a literal quote; other backslashes are literal.
// The first item (the program) takes quotes only, no backslash escapes.
std::vector<std::u16string> SplitArguments(const std::u16string& commandLine);

} // namespace ocq::win32
