/*
 * Compares registry dumps as text, one line at a time. DumpLines splits a dump, KnownValues turns
 * the earlier one into a set of key and value line pairs, and the two public comparisons walk the
 * later dump, tracking the current key line and looking each value up in that set. A changed value
 * therefore counts as new, because its whole line differs.
 */
#include "tools/ocqsim/RegistryDiff.h"

#include <set>

namespace ocq::tools {

std::vector<std::string> DumpLines(const std::string& dump) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        // Skipping empty lines lets the callers read line[0] unchecked. "[K]\n\nA" gives "[K]" and
        // "A"; the last line needs no newline.
        if (end > start) lines.push_back(dump.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

// Value lines by their key line.
std::set<std::pair<std::string, std::string>> KnownValues(const std::string& dump) {
    std::set<std::pair<std::string, std::string>> known;
    std::string key;
    for (const std::string& line : DumpLines(dump)) {
        if (line[0] == '[')
            key = line;
        else
            known.insert({key, line});
    }
    return known;
}

} // namespace

std::vector<std::string> MarkRegistryOrigins(const std::string& seeded, const std::string& dump) {
    const auto known = KnownValues(seeded);
    std::vector<std::string> marked;
    std::string key;
    for (const std::string& line : DumpLines(dump)) {
        if (line[0] == '[') {
            key = line;
            marked.push_back(line);
        } else {
            marked.push_back(line + (known.count({key, line}) ? "   ; from the seed" : "   ; written by the driver"));
        }
    }
    return marked;
}

std::vector<std::string> NewRegistryValues(const std::string& before, const std::string& after) {
    // A value line is known when the same key held the same line before.
    const auto known = KnownValues(before);
    std::string key;
    std::vector<std::string> added;
    bool keyListed = false;
    for (const std::string& line : DumpLines(after)) {
        if (line[0] == '[') {
            key = line;
            keyListed = false;
            continue;
        }
        if (known.count({key, line})) continue;
        // The key line waits for its first new value, so a key with nothing new leaves no trace in
        // the result.
        if (!keyListed) added.push_back(key);
        keyListed = true;
        added.push_back(line);
    }
    return added;
}

} // namespace ocq::tools
