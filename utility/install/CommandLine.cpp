/*
 * The two appenders that can refuse test their input first and write only afterwards, so a caller
 * may drop a refused piece and keep the line; the parameters go in unchecked, and empty ones still
 * leave a trailing blank.
 */
#include "utility/install/CommandLine.h"

namespace {

void Separate(std::u16string* commandLine) {
    if (!commandLine->empty()) *commandLine += u' ';
}

} // namespace

bool AppendQuotedPath(std::u16string* commandLine, const std::u16string& path) {
    if (path.empty() || path.find(u'"') != std::u16string::npos || path.back() == u'\\') return false;
    Separate(commandLine);
    *commandLine += u'"' + path + u'"';
    return true;
}

bool AppendBareArgument(std::u16string* commandLine, const std::u16string& argument) {
    if (argument.empty() || argument.find_first_of(u" \t\"") != std::u16string::npos) return false;
    Separate(commandLine);
    *commandLine += argument;
    return true;
}

void AppendParameters(std::u16string* commandLine, const std::u16string& parameters) {
    Separate(commandLine);
    *commandLine += parameters;
}
