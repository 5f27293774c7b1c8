#include "tools/kvdrvmgr/KvSandbox.h"

#include "platform/internal/Utf.h"
#include "platform/testing/UserFile.h"
#include "platform/win32/testing/SimulatedWindows.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace ocq::tools {

namespace {

namespace fs = std::filesystem;

// The program file every sandbox holds, by which a kept one is known.
const char kUtilityProgram[] = "Program Files/kvDrvMgr/kvDrvMgr.exe";
// The hardware id the card's INF names (as the utility's configuration does).
const char kCardId[] = "VEN_1C97&DEV_5631";
constexpr uint64_t kMaxInfBytes = 1 << 20;
// The largest file a kept sandbox may hold (the package, the biggest, is at
// most 64 MB).
constexpr uint64_t kMaxSandboxFileBytes = 64ull << 20;

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return text;
}

// The DriverVer of an INF's text ("" when it has none).
std::string DriverVerOf(const std::string& inf) {
    size_t start = 0;
    while (start < inf.size()) {
        size_t end = inf.find('\n', start);
        if (end == std::string::npos) end = inf.size();
        std::string line = inf.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (Upper(key) != "DRIVERVER") continue;
        std::string value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
    }
    return {};
}

// The first entry under `folder` that a run does not leave there (a link,
// a special file, a file over the cap), described; empty when there is none.
std::string UnexpectedEntry(const std::string& folder) {
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(folder, failed); !failed && it != fs::recursive_directory_iterator();
         it.increment(failed)) {
        struct stat info {};
        const std::string path = it->path().string();
        if (::lstat(path.c_str(), &info) != 0) return path + ", which cannot be examined";
        if (S_ISDIR(info.st_mode)) continue;
        if (!S_ISREG(info.st_mode)) return path + ", which is not a regular file or folder";
        if (static_cast<uint64_t>(info.st_size) > kMaxSandboxFileBytes)
            return path + ", larger than the " + std::to_string(kMaxSandboxFileBytes >> 20) + " MB a run writes";
    }
    return failed ? folder + ", which cannot be examined" : std::string();
}

} // namespace

bool OpenSandbox(const std::string& keep, KvSandbox* sandbox, std::string* error) {
    *sandbox = {};
    if (keep.empty()) {
        std::string pattern = (fs::temp_directory_path() / "kvdrvmgr-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            *error = "cannot make a sandbox folder";
            return false;
        }
        sandbox->folder = pattern;
        sandbox->temporary = true;
        return true;
    }
    sandbox->folder = keep;
    struct stat info {};
    if (::lstat(keep.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            *error = "--keep: " + keep + " is a symbolic link; name the folder itself";
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            *error = "--keep: " + keep + " is not a folder";
            return false;
        }
        std::error_code failed;
        const bool empty = fs::is_empty(keep, failed);
        if (failed) {
            *error = "--keep: cannot use " + keep + " as the sandbox";
            return false;
        }
        if (empty) return true;
        if (!fs::is_regular_file(fs::path(keep) / kUtilityProgram, failed)) {
            *error = "--keep: " + keep +
                     " holds files of its own and no sandbox of an earlier run; name a new or empty folder";
            return false;
        }
        // Used again only as a run leaves it: folders and regular files of
        // a sensible size. A link or a special file planted in it would make
        // the simulated Windows write through to the host, or never end a read.
        if (std::string odd = UnexpectedEntry(keep); !odd.empty()) {
            *error = "--keep: " + keep + " holds " + odd + "; a kept sandbox is used again only as a run left it";
            return false;
        }
        sandbox->reused = true;
        return true;
    }
    std::error_code failed;
    fs::create_directories(keep, failed);
    if (failed || !fs::is_directory(keep)) {
        *error = "--keep: cannot use " + keep + " as the sandbox";
        return false;
    }
    return true;
}

std::vector<KvInstalledDriver> InstalledCardDrivers() {
    std::map<std::string, KvInstalledDriver> byName;
    const std::string folder = win32::SimHostPath(u"C:\\Windows\\INF");
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        const std::string upper = Upper(name);
        if (upper.rfind("OEM", 0) != 0 || upper.size() < 5 || upper.compare(upper.size() - 4, 4, ".INF") != 0)
            continue;
        std::string text, error;
        if (!platform::ReadUserFile(entry.path().string(), kMaxInfBytes, "an INF", &text, &error) ||
            Upper(text).find(kCardId) == std::string::npos)
            continue;
        std::u16string wide;
        platform::Utf8ToUtf16(name, &wide);
        byName[upper] = {u"C:\\Windows\\INF\\" + wide, DriverVerOf(text)};
    }
    std::vector<KvInstalledDriver> drivers;
    for (auto& [name, driver] : byName) drivers.push_back(std::move(driver));
    return drivers;
}

} // namespace ocq::tools
