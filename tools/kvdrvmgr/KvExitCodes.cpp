/*
 * Turns a tool's exit code into readable text, choosing the reading by the program's name. A
 * dpinst code is split into its four bytes and described part by part after its hexadecimal form;
 * a devcon code is looked up in a short list; other names give an empty string.
 */
#include "tools/kvdrvmgr/KvExitCodes.h"

#include <cstdio>

namespace ocq::tools {

namespace {

// Compares without regard to ASCII case by lowering the name only, so wanted must be given in
// lower case. The lengths must agree too: "DPInst" matches "dpinst", "dpinst.exe" does not.
bool NameIs(const std::u16string& name, const char* wanted) {
    size_t i = 0;
    for (; wanted[i]; ++i) {
        if (i >= name.size()) return false;
        const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? char16_t(name[i] + 32) : name[i];
        if (c != char16_t(wanted[i])) return false;
    }
    return i == name.size();
}

std::string Packages(unsigned count, const char* what) {
    return std::to_string(count) + (count == 1 ? " package " : " packages ") + what;
}

std::string DpinstMeaning(uint32_t code) {
    // For example 0x40000102 has flags 0x40, failed 0, stored 1 and installed 2, and reads
    // "success, 1 package copied to the driver store only, 2 packages installed on a device,
    // restart needed".
    const unsigned flags = code >> 24, failed = (code >> 16) & 0xFF, stored = (code >> 8) & 0xFF,
                   installed = code & 0xFF;
    std::string meaning = flags & 0x80 ? "failure" : "success";
    if (failed) meaning += ", " + Packages(failed, "not installed");
    if (stored) meaning += ", " + Packages(stored, "copied to the driver store only");
    if (installed) meaning += ", " + Packages(installed, "installed on a device");
    if (!failed && !stored && !installed) meaning += ", no package installed";
    if (flags & 0x40) meaning += ", restart needed";
    if (flags & ~0xC0u) meaning += ", unknown flags";
    return meaning;
}

std::string DevconMeaning(uint32_t code) {
    switch (code) {
    case 0: return "success";
    case 1: return "success, restart needed";
    case 2: return "failure";
    case 3: return "bad command line";
    default: return "unknown code";
    }
}

} // namespace

std::string ExitCodeMeaning(const std::u16string& simulator, uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    if (NameIs(simulator, "dpinst")) return std::string(hex) + ": " + DpinstMeaning(code);
    if (NameIs(simulator, "devcon") || NameIs(simulator, "devcon64")) return DevconMeaning(code);
    return {};
}

} // namespace ocq::tools
