// The driver package installer's simulator ("dpinst").
#include "platform/win32/codepage.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/internal/Devices.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Programs.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/testing/SimDevices.h"

#include <algorithm>
#include <map>

namespace ocq::win32 {

namespace {

// An INF file: sections of lines, each a key and the comma-separated fields
// of its value (a line without "=" is all fields), blanks trimmed, quotes
// dropped, comments gone.
class Inf {
public:
    // The key is empty for a line without "=". Tokens such as %M% stay as written, since nothing
    // here expands them.
    struct Line {
        std::u16string key;
        std::vector<std::u16string> fields;
    };

    // Lines before the first section header are dropped. A header that appears twice adds to the
    // same list, because the map hands back the entry it already has. The section pointer stays
    // valid while further sections are inserted, as std::map does not move its elements.
    explicit Inf(const std::string& bytes) {
        std::vector<Line>* section = nullptr;
        for (const auto& raw : Lines(Decode(bytes))) {
            const std::u16string text = Trim(StripComment(raw));
            if (text.empty()) continue;
            if (text[0] == u'[') {
                const size_t close = text.find(u']');
                // Without a closing bracket the rest of the line is the name. Names are stored in
                // upper case, and Section() converts its argument the same way, so lookups ignore
                // case.
                section = &sections_[UpcaseName(Trim(text.substr(1, close == std::u16string::npos ? close : close - 1)))];
                continue;
            }
            if (!section) continue;
            Line line;
            const size_t eq = text.find(u'=');
            std::u16string value = text;
            if (eq != std::u16string::npos) {
                line.key = Unquote(Trim(text.substr(0, eq)));
                value = text.substr(eq + 1);
            }
            size_t start = 0;
            for (;;) {
                const size_t comma = value.find(u',', start);
                // The loop pushes at least one field, so "key=" has a single empty field, and
                // "a,,b" keeps the empty one in the middle.
                line.fields.push_back(Unquote(Trim(value.substr(start, comma == std::u16string::npos ? comma : comma - start))));
                if (comma == std::u16string::npos) break;
                start = comma + 1;
            }
            section->push_back(std::move(line));
        }
    }

    // The pointer leads into this object's map and is good only as long as the Inf lives; null
    // means that the section is absent.
    const std::vector<Line>* Section(const std::u16string& name) const {
        auto it = sections_.find(UpcaseName(name));
        return it == sections_.end() ? nullptr : &it->second;
    }

    // The first field of a key's value ("" when missing).
    std::u16string Value(const std::u16string& section, const std::u16string& key) const {
        // The first line with a matching key wins; later duplicates are not looked at.
        if (const auto* lines = Section(section))
            for (const auto& line : *lines)
                if (NamesEqual(line.key, key)) return line.fields.empty() ? u"" : line.fields[0];
        return {};
    }

    // The whole value after "=", fields joined again.
    std::u16string FullValue(const std::u16string& section, const std::u16string& key) const {
        if (const auto* lines = Section(section))
            for (const auto& line : *lines)
                if (NamesEqual(line.key, key)) {
                    std::u16string value;
                    for (size_t i = 0; i < line.fields.size(); ++i) value += (i ? u"," : u"") + line.fields[i];
                    return value;
                }
        return {};
    }

private:
    // The bytes FF FE at the start mean little-endian UTF-16, and an odd byte at the end is then
    // dropped. Other contents are read in the ANSI code page.
    static std::u16string Decode(const std::string& bytes) {
        std::u16string text;
        if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
            for (size_t i = 2; i + 1 < bytes.size(); i += 2)
                text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
            return text;
        }
        // The first call only asks for the length. A result of zero or less leaves the text empty,
        // which parses as an INF without sections.
        const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
        text.resize(size_t(n > 0 ? n : 0));
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), text.data(), n);
        return text;
    }
    // CR LF breaks twice and leaves an empty line between, which the constructor skips.
    static std::vector<std::u16string> Lines(const std::u16string& text) {
        std::vector<std::u16string> lines(1);
        for (char16_t c : text) {
            if (c == u'\r' || c == u'\n') lines.emplace_back();
            else lines.back() += c;
        }
        return lines;
    }
    // A semicolon inside quotes belongs to the text, so the quote state has to be followed from
    // the start of the line.
    static std::u16string StripComment(const std::u16string& line) {
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == u'"') quoted = !quoted;
            else if (line[i] == u';' && !quoted) return line.substr(0, i);
        }
        return line;
    }
    static std::u16string Trim(const std::u16string& s) {
        size_t a = 0, b = s.size();
        while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
        while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
        return s.substr(a, b - a);
    }
    // Only a pair of quotes around the whole text goes; a single quote at one end stays.
    static std::u16string Unquote(const std::u16string& s) {
        return s.size() >= 2 && s.front() == u'"' && s.back() == u'"' ? s.substr(1, s.size() - 2) : s;
    }

    std::map<std::u16string, std::vector<Line>> sections_;
};

// The lock is held just while the folder is copied. The closing backslash is part of the result,
// and callers append names to it directly.
std::u16string WindowsFolder() {
    SimGuard guard(Sim().lock);
    return Sim().options.windowsFolder + u"\\";
}

bool Is64Bit() {
    SimGuard guard(Sim().lock);
    return Sim().options.wow64;
}

// A path without a backslash gives an empty folder: npos + 1 wraps to 0.
std::u16string FolderOf(const std::u16string& path) { return path.substr(0, path.find_last_of(u'\\') + 1); }

// Names matching a pattern in a folder (files only).
std::vector<std::u16string> FilesIn(const std::u16string& folder, const std::u16string& pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + pattern).c_str(), &data);
    // No match and a folder that cannot be searched both end here, with an empty list.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// The installed copy of an INF: the oemNN.inf with the same contents.
std::u16string InstalledCopy(const std::string& contents) {
    // Whole contents are compared, so the package's own file name plays no part, and an INF
    // changed by one byte counts as not installed.
    const std::u16string inf = WindowsFolder() + u"INF\\";
    for (const auto& name : FilesIn(inf, u"oem*.inf")) {
        std::string installed;
        if (SimReadFile(inf + name, &installed) && installed == contents) return name;
    }
    return {};
}

std::u16string FreeOemName() {
    const std::u16string inf = WindowsFolder() + u"INF\\";
    // Takes the lowest free number, so a gap left by an uninstalled package is filled again. With
    // oem0.inf and oem2.inf present the answer is oem1.inf.
    for (unsigned n = 0;; ++n) {
        const std::u16string name = u"oem" + DecimalText(n) + u".inf";
        if (!SimExists(inf + name)) return name;
    }
}

// The path must end in a dot and three letters, since four characters are cut off blindly:
// oem1.inf becomes oem1.PNF.
std::u16string PnfOf(const std::u16string& infPath) { return infPath.substr(0, infPath.size() - 4) + u".PNF"; }

// A section that may carry a decoration for this system's architecture
// (".NTamd64" for models, ".amd64" for source files): the decorated one when
// the INF has it, else the plain one.
std::u16string PickSection(const Inf& inf, const std::u16string& base, bool ntPrefix) {
    // On a 64-bit system "Models" is tried as "Models.NTamd64" and "SourceDisksFiles" as
    // "SourceDisksFiles.amd64". The plain name is returned even when that section is absent too,
    // so callers still have to check Section() for null.
    const std::u16string decorated = base + (ntPrefix ? u".NT" : u".") + (Is64Bit() ? u"amd64" : u"x86");
    return inf.Section(decorated) ? decorated : base;
}

// The hardware ids of the models sections that [Manufacturer] names.
std::vector<std::u16string> ModelIds(const Inf& inf) {
    std::vector<std::u16string> ids;
    const auto* manufacturers = inf.Section(u"Manufacturer");
    if (!manufacturers) return ids;
    for (const auto& line : *manufacturers) {
        // The first field names the models section. In "%M%=Models,NTamd64" the second field is
        // not read; PickSection works out the decoration from the system instead.
        if (line.fields.empty() || line.fields[0].empty()) continue;
        const std::u16string models = PickSection(inf, line.fields[0], true);
        // Field 0 of a model line is its install section; the hardware ids start at field 1.
        if (const auto* lines = inf.Section(models))
            for (const auto& model : *lines)
                for (size_t i = 1; i < model.fields.size(); ++i)
                    if (!model.fields[i].empty()) ids.push_back(model.fields[i]);
    }
    return ids;
}

// Binds the device to the installed INF when its models name one of the
// device's hardware ids.
bool BindIfNamed(const Inf& inf, const std::u16string& oem, const DeviceEntry& device) {
    const std::vector<std::u16string> ids = ModelIds(inf);
    // The device's own list sets the order: its first id that a model names is the one bound,
    // wherever that model stands in the INF.
    for (const auto& id : device.hardwareIds) {
        bool named = false;
        for (const auto& model : ids) named = named || NamesEqual(model, id);
        if (!named) continue;
        // An INF without a ClassGuid leaves the device in the class it has.
        const std::u16string classGuid = inf.Value(u"Version", u"ClassGuid");
        const std::u16string driverVer = inf.FullValue(u"Version", u"DriverVer");
        const size_t comma = driverVer.find(u',');
        return BindDriver(device.instanceId, classGuid.empty() ? device.classGuid : classGuid, oem, id,
                          comma == std::u16string::npos ? u"" : driverVer.substr(comma + 1));
    }
    return false;
}

// Installs one INF of the package folder; false when a file it names is
// missing.
bool InstallInf(const SimProgramRun& run, const std::u16string& folder, const std::u16string& name) {
    std::string contents;
    if (!SimReadFile(folder + name, &contents)) return false;
    const Inf inf(contents);
    // Looking for an equal copy first keeps a repeated install under its old name instead of
    // adding another oem file. The source files are copied and the devices bound again in either
    // case.
    std::u16string oem = InstalledCopy(contents);
    const std::u16string infFolder = WindowsFolder() + u"INF\\";
    if (oem.empty()) {
        oem = FreeOemName();
        SimWriteFile(infFolder + oem, contents);
        SimWriteFile(PnfOf(infFolder + oem), "PNF\r\n"); // the compiled INF
    }
    SimJournalAction(run, u"installed " + folder + name + u" as " + infFolder + oem);

    // A missing file makes the result false but does not stop the work: the INF stays installed,
    // the other files are copied and devices are still bound.
    bool complete = true;
    const std::u16string system = WindowsFolder() + u"System32\\";
    if (const auto* files = inf.Section(PickSection(inf, u"SourceDisksFiles", false))) {
        for (const auto& line : *files) {
            // In "kv.sys=1" the file is the key; a line without "=" names it in the first field.
            const std::u16string file = line.key.empty() ? (line.fields.empty() ? u"" : line.fields[0]) : line.key;
            // Only bare names are copied. A name with a slash, backslash or colon is passed over
            // and does not count as missing.
            if (file.empty() || file.find_first_of(u"\\/:") != std::u16string::npos) continue;
            std::string data;
            if (!SimReadFile(folder + file, &data)) {
                SimJournalAction(run, u"missing " + folder + file);
                complete = false;
                continue;
            }
            // Drivers go to System32\Drivers, other files to System32 itself. The length test
            // comes first because substr would throw on a name shorter than four characters.
            const bool driver = file.size() > 4 && NamesEqual(file.substr(file.size() - 4), u".sys");
            const std::u16string target = system + (driver ? u"Drivers\\" : u"") + file;
            SimWriteFile(target, data);
            SimJournalAction(run, u"copied " + folder + file + u" to " + target);
        }
    }

    // Goes through the whole device list after the INF has its oem name, since that name is what a
    // device is bound to.
    for (const auto& device : ListDevices())
        if (BindIfNamed(inf, oem, device)) SimJournalAction(run, u"bound " + device.instanceId + u" to " + oem);
    return complete;
}

// The path is that of the package's INF, not of the oem copy; the copy is found by equal contents,
// so the package file must be unchanged since the install. Files copied to System32 stay there.
bool UninstallInf(const SimProgramRun& run, const std::u16string& path) {
    std::string contents;
    if (!SimReadFile(path, &contents)) {
        SimJournalAction(run, u"cannot read " + path);
        return false;
    }
    const std::u16string oem = InstalledCopy(contents);
    if (oem.empty()) {
        SimJournalAction(run, u"not installed: " + path);
        return false;
    }
    // Devices bound to other INFs are left alone. This comes before the deletion, so no device is
    // still bound to the copy when it goes.
    for (const auto& device : ListDevices()) {
        if (!NamesEqual(BoundInf(device.instanceId), oem)) continue;
        UnbindDriver(device.instanceId);
        SimJournalAction(run, u"unbound " + device.instanceId);
    }
    const std::u16string installed = WindowsFolder() + u"INF\\" + oem;
    for (const auto& file : {installed, PnfOf(installed)}) {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file.c_str());
    }
    SimJournalAction(run, u"uninstalled " + installed);
    return true;
}

// Bit 31 says that something failed, bits 16 to 23 count the failures and the low byte counts the
// successes. One failure alone is 0x80010000; two installed and one failed is 0x80010002. The caps
// at 255 keep a large count out of the neighbouring bits.
DWORD ExitCode(unsigned installed, unsigned failed) {
    return (failed ? 0x80000000u : 0u) | (std::min(failed, 255u) << 16) | std::min(installed, 255u);
}

} // namespace

// A device that is unknown or already has a driver is left as it is. Otherwise the first installed
// INF that names it wins; files are not copied again, only the binding is made.
void InstallArrivedDevice(const std::u16string& instanceId) {
    DeviceEntry device;
    if (!FindDevice(instanceId, &device) || !device.driver.empty()) return;
    const std::u16string infFolder = WindowsFolder() + u"INF\\";
    for (const auto& name : FilesIn(infFolder, u"oem*.inf")) {
        std::string contents;
        if (SimReadFile(infFolder + name, &contents) && BindIfNamed(Inf(contents), name, device)) return;
    }
}

DWORD RunDpinst(const SimProgramRun& run) {
    // /u is looked for before anything is installed, and wherever it stands it turns the run into
    // an uninstall. Other switches are ignored.
    for (size_t i = 1; i < run.argv.size(); ++i) {
        if (!NamesEqual(run.argv[i], u"/u")) continue;
        // /u without a path after it counts as one failure.
        if (i + 1 >= run.argv.size()) return ExitCode(0, 1);
        return UninstallInf(run, run.argv[i + 1]) ? ExitCode(1, 0) : ExitCode(0, 1);
    }
    // The package is the folder of the program file, not the current directory. A folder without
    // INF files gives exit code 0.
    const std::u16string folder = FolderOf(run.programPath);
    unsigned installed = 0, failed = 0;
    for (const auto& name : FilesIn(folder, u"*.inf")) {
        if (InstallInf(run, folder, name)) ++installed;
        else ++failed;
    }
    return ExitCode(installed, failed);
}

DWORD RunDevcon(const SimProgramRun& run) {
    if (run.argv.size() < 2 || (!NamesEqual(run.argv[1], u"/rescan") && !NamesEqual(run.argv[1], u"rescan"))) {
        SimJournalAction(run, u"unknown command");
        return 3; // the device console's code for a bad command line
    }
    // Without a third argument the pattern passed on is empty.
    const std::u16string pattern = run.argv.size() > 2 ? run.argv[2] : u"";
    const size_t count = SimRescanDevices(pattern);
    SimJournalAction(run, u"rescan " + pattern + u": " + DecimalText(count) + u" device(s) now present");
    return 0;
}

} // namespace ocq::win32
