/*
 * Traces a displayed text back to the string resources that could have produced it, and supplies
 * an English gloss for each. StringIdsOf splits the text into lines and tries each against the
 * table's resources, loaded afresh and split the same way; Matches treats placeholders as
 * wildcards. Gloss then looks up an id in the same table.
 */
#include "tools/kvdrvmgr/KvGloss.h"

#include "platform/win32/afxwin.h"
#include "platform/win32/windows.h"
#include "utility/res/resource.h"

namespace ocq::tools {

namespace {


struct Glossed {
    unsigned id;
    const char* english;
};

// The order matters: a line takes the first entry that matches, so of two resources with the same
// wording the earlier one is reported.
const Glossed kGlosses[] = {
    {IDS_WELCOME, "Welcome to %s!"},
    {IDS_INSTALLING, "Installing the driver..."},
    {IDS_UNINSTALLING, "Uninstalling the driver..."},
    {IDS_CHECKING_DEVICE, "Checking the driver and the device..."},
    {IDS_CONNECT_DEVICE, "Please connect the %s. Once it is connected, click the OK button."},
    {IDS_READY, "The %s is ready to use!"},
    {IDS_UNINSTALLED, "The driver of the %s has been uninstalled"},
    {IDS_INSTALL_FINISHED, "The driver installation has finished"},
    {IDS_INSTALLED_DRIVER_FOUND, "A driver installed on this computer was found: [Ver %s]"},
    {IDS_OLDER_THAN_INSTALLED_INSTALL, "The selected driver is older than the installed driver, so"},
    {IDS_OLDER_THAN_INSTALLED_UNINSTALL, "The selected driver is older than the installed driver, so"},
    {IDS_CANNOT_INSTALL, "it cannot be installed"},
    {IDS_CANNOT_UNINSTALL, "it cannot be uninstalled"},
    {IDS_EXTRACT_FAILED, "The driver files were not extracted correctly, or a file was not found. (0x%x)"},
    {IDS_ERROR_CAPTION, "Error"},
    {IDS_DEVICE_DETECTION, "Device detection"},
    {IDS_DEVICE_NOT_DETECTED, "The %s was not detected, but the driver installation has completed."},
};

std::u16string LoadText(unsigned id) {
    // Zeroed so that a string that does not load comes back empty, which StringIdsOf skips as a
    // pattern. Longer strings are cut at 511 characters.
    WCHAR text[512] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 512);
    return text;
}

// Keeps empty lines, and an empty text yields one empty line; callers skip them.
std::vector<std::u16string> Lines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u'\n', start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos) return lines;
        start = end + 1;
    }
}

// Whether a line of text is a line of the string with its "%s" and "%x"
// parts filled in: the literal pieces between them, in order, the first at
// the start and the last at the end.
bool Matches(const std::u16string& line, const std::u16string& pattern) {
    // Holds one more piece than there are placeholders: "[Ver %s]" gives "[Ver " and "]". A
    // placeholder at either end leaves an empty piece there, which fits any line.
    std::vector<std::u16string> pieces(1);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size() && (pattern[i + 1] == u's' || pattern[i + 1] == u'x')) {
            pieces.emplace_back();
            ++i;
        } else {
            pieces.back() += pattern[i];
        }
    }
    if (pieces.size() == 1) return line == pattern;
    const std::u16string& first = pieces.front();
    const std::u16string& last = pieces.back();
    // The length test stops the first and last pieces from sharing characters: for "ab%sba" the
    // line "aba" is refused, since 3 is less than 4.
    if (line.size() < first.size() + last.size() || line.compare(0, first.size(), first) != 0 ||
        line.compare(line.size() - last.size(), last.size(), last) != 0)
        return false;
    size_t at = first.size();
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        // Taking the leftmost occurrence leaves the most room for later pieces, so no backtracking
        // is needed. A middle piece must also end before the last piece begins.
        at = line.find(pieces[i], at);
        if (at == std::u16string::npos || at + pieces[i].size() > line.size() - last.size()) return false;
        at += pieces[i].size();
    }
    return true;
}

} // namespace

std::vector<unsigned> StringIdsOf(const std::u16string& text) {
    std::vector<unsigned> ids;
    for (const std::u16string& line : Lines(text)) {
        if (line.empty()) continue;
        for (const Glossed& glossed : kGlosses) {
            bool found = false;
            for (const std::u16string& pattern : Lines(LoadText(glossed.id)))
                found = found || (!pattern.empty() && Matches(line, pattern));
            if (!found) continue;
            bool known = false;
            for (unsigned id : ids) known = known || id == glossed.id;
            if (!known) ids.push_back(glossed.id);
            // Stops at the first matching entry even when its id is already listed, so a resource
            // spanning several lines adds one id and no later entry claims the line.
            break;
        }
    }
    return ids;
}

std::string Gloss(unsigned id) {
    for (const Glossed& glossed : kGlosses)
        if (glossed.id == id) return "[" + std::to_string(id) + ": " + glossed.english + "]";
    return {};
}

} // namespace ocq::tools
