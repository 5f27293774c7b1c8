/*
 * Reads a command line in two independent ways: as a list of paths that may name the program,
 * shortest first, and as an argument vector. CreateProcessW looks for a file under the first list
 * and hands the second to the program, so for an unquoted path with blanks the two can disagree on
 * where the program's name ends. Both skip leading blanks, and a blank is a space or a tab.
 */
#include "platform/win32/internal/CommandLine.h"

namespace ocq::win32 {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

} // namespace

std::vector<std::u16string> ProgramCandidates(const std::u16string& commandLine) {
    size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
    if (start < commandLine.size() && commandLine[start] == u'"') {
        // A missing closing quote makes the rest of the line the one candidate.
        const size_t close = commandLine.find(u'"', start + 1);
        return {commandLine.substr(start + 1, close == std::u16string::npos ? std::u16string::npos
                                                                            : close - start - 1)};
    }
    std::vector<std::u16string> candidates;
    // The index goes one past the last character, so the end of the line closes a candidate just
    // as a blank does.
    for (size_t i = start; i <= commandLine.size(); ++i) {
        if (i == commandLine.size() || IsBlank(commandLine[i])) {
            // A run of blanks closes one candidate only: "a  b" gives "a" and "a  b".
            if (i > start && !IsBlank(commandLine[i - 1]))
                candidates.push_back(commandLine.substr(start, i - start));
        }
    }
    return candidates;
}

std::vector<std::u16string> SplitArguments(const std::u16string& commandLine) {
    std::vector<std::u16string> argv;
    size_t i = 0;
    const size_t n = commandLine.size();
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i == n) return argv;

    // The program: quotes group, nothing escapes.
    std::u16string program;
    bool quoted = false;
    for (; i < n && (quoted || !IsBlank(commandLine[i])); ++i) {
        if (commandLine[i] == u'"') quoted = !quoted;
        else program += commandLine[i];
    }
    argv.push_back(program);

    for (;;) {
        while (i < n && IsBlank(commandLine[i])) ++i;
        if (i == n) break;
        std::u16string item;
        quoted = false;
        while (i < n && (quoted || !IsBlank(commandLine[i]))) {
            size_t backslashes = 0;
            while (i < n && commandLine[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && commandLine[i] == u'"') {
                // Backslashes count in pairs only before a quote: three and a quote give one
                // backslash and a literal quote.
                item.append(backslashes / 2, u'\\');
                if (backslashes % 2) {
                    item += u'"'; // escaped quote
                    ++i;
                } else if (quoted && i + 1 < n && commandLine[i + 1] == u'"') {
                    item += u'"'; // "" inside quotes
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                item.append(backslashes, u'\\');
                // The backslashes may have ended the item; an unquoted blank must stay for the
                // outer loop.
                if (i < n && (quoted || !IsBlank(commandLine[i]))) item += commandLine[i++];
            }
        }
        argv.push_back(item);
    }
    return argv;
}

} // namespace ocq::win32
