// Command lines of the package's tools, built so that names from outside (the
// package's folders and files, the configuration) stay the arguments they
// are: a path goes in double quotes, an identifier bare, one space between.
#pragma once

#include <string>

// Appends " " (unless the line is empty) and the path in double quotes.
// False, and nothing appended, when the path cannot be quoted safely: it holds
// a double quote (no Windows name does, so it would be a forged one) or ends
// in a backslash (which would escape the closing quote).
bool AppendQuotedPath(std::u16string* commandLine, const std::u16string& path);
// Appends " " (unless the line is empty) and the argument as it is. False,
// and nothing appended, when it holds a blank or a double quote, so would be
// read as more than one argument or change how the rest is read.
bool AppendBareArgument(std::u16string* commandLine, const std::u16string& argument);
// Appends " " and the text as it is: the package's own parameters for its
// installer, meant as several arguments.
void AppendParameters(std::u16string* commandLine, const std::u16string& parameters);
