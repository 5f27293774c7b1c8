/*
 * Loads a driver package's config.ini into a PackageConfig and splits a DriverVer string into a
 * date and a version. ReadConfig drives the work: single values come through ReadValue, numbered
 * lists through ReadList, which puts each entry to Acceptable before storing it. Values are read
 * in a fixed order, and the first one missing or refused ends the reading through Fail. Fields
 * that come later in that order then keep what they held before the call, so a record from a
 * failed read is only partly filled.
 */
#include "utility/config/PackageConfig.h"

#include "platform/win32/crt.h"
#include "utility/os/OsVersion.h"

namespace {

// The default passed for every string value; a value equal to it counts as
// missing.
const WCHAR kMissing[] = u"-9999";
// Counted in characters with the terminator, so a value keeps at most 999 characters and the rest
// is dropped without an error.
constexpr DWORD kValueBuffer = 1000;

bool ReadValue(const std::u16string& file, const WCHAR* section, const WCHAR* key, std::u16string* out) {
    WCHAR buffer[kValueBuffer];
    // A key that is present but empty yields an empty buffer, not the default, so "Param=" is read
    // as an empty string while an absent Param is reported as missing.
    GetPrivateProfileStringW(section, key, kMissing, buffer, kValueBuffer, file.c_str());
    if (_wcsicmp(buffer, kMissing) == 0) return false;
    *out = buffer;
    return true;
}

bool Fail(PackageConfig* config, const WCHAR* section, const WCHAR* key) {
    config->FailedSection = section;
    config->FailedKey = key;
    return false;
}

// A name that the clean-up joins to a system folder and deletes there,
// elevated: a plain file name only.
bool IsPlainFileName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    // Separators would lead out of the target folder, a colon would allow a drive-relative name
    // such as "C:x.sys", and wildcards could match more than one file.
    return name.find_first_of(u"\\/:*?\"<>|") == std::u16string::npos;
}

// A device id that goes unquoted onto the rescan command line.
bool IsCommandLineSafeId(const std::u16string& id) {
    // A blank would split the id into two arguments and a quote would change how the rest of the
    // line is split.
    return id.find_first_of(u" \t\"*") == std::u16string::npos;
}

enum class Check { None, NotEmpty, PlainFileName, CommandLineSafe };

bool Acceptable(const std::u16string& value, Check check) {
    switch (check) {
    case Check::NotEmpty: return !value.empty(); // an empty fragment matches every device
    case Check::PlainFileName: return IsPlainFileName(value);
    case Check::CommandLineSafe: return IsCommandLineSafeId(value);
    default: return true;
    }
}

// Reads section's keyFormat 1..max until the first missing number.
bool ReadList(PackageConfig* config, const std::u16string& file, const WCHAR* section,
              const WCHAR* keyFormat, size_t max, Check check, std::vector<std::u16string>* list) {
    // Cleared first, so that reading into the same record again does not append to the old
    // entries.
    list->clear();
    for (size_t i = 1; i <= max; ++i) {
        WCHAR key[32];
        swprintf_s(key, 32, keyFormat, int(i));
        std::u16string value;
        if (!ReadValue(file, section, key, &value)) break;
        // One refused entry fails the whole read rather than being skipped. The entries accepted
        // before it stay in the list.
        if (!Acceptable(value, check)) return Fail(config, section, key);
        list->push_back(value);
    }
    return true;
}

} // namespace

// The date and the version are judged separately: "13/01/2010,1" returns false with date 0, yet
// the version is still "1".
bool ParseDriverVer(const WCHAR* text, DriverVersionInfo* info) {
    *info = DriverVersionInfo{};
    const std::u16string value = text ? text : u"";
    std::u16string parts[3];
    const char16_t separators[3] = {u'/', u'/', u','};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = value.find(separators[i], start);
        if (end == std::u16string::npos) break;
        parts[i] = value.substr(start, end - start);
        start = end + 1;
    }
    const size_t comma = value.find(u',');
    if (comma != std::u16string::npos) info->version = value.substr(comma + 1);

    const LONG month = wcstol(parts[0].c_str(), nullptr, 10);
    const LONG day = wcstol(parts[1].c_str(), nullptr, 10);
    const LONG year = wcstol(parts[2].c_str(), nullptr, 10);
    // The day is not checked against the length of the month: 02/31/2010 passes, and _mktime64
    // turns it into 3 March.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    struct tm midnight = {};
    // tm_year counts from 1900 and tm_mon from 0, so March 2010 becomes 110 and 2.
    midnight.tm_year = int(year - 1900);
    midnight.tm_mon = int(month - 1);
    midnight.tm_mday = int(day);
    // Lets the runtime decide whether daylight saving applies on that day; a fixed 0 would shift
    // summer dates by an hour in zones that use it.
    midnight.tm_isdst = -1;
    const __time64_t date = _mktime64(&midnight);
    // Years from 1900 to 1969 pass the range check but lie before the epoch, so they are turned
    // down here.
    if (date == -1) return false;
    info->date = date;
    return true;
}

bool ReadConfig(PackageConfig* config, BOOL wow64) {
    config->FailedSection.clear();
    config->FailedKey.clear();
    const std::u16string file =
        config->BaseFolder + DriverFolderName(wow64) + u"\\config.ini";

    // Read before the required values, so the log mode is set even when the read fails. A missing
    // entry gives 0.
    config->LogMode = INT(GetPrivateProfileIntW(u"Setting", u"Log", 0, file.c_str()));

    if (!ReadValue(file, u"Setting", u"Title", &config->Title)) return Fail(config, u"Setting", u"Title");
    if (!ReadValue(file, u"Setting", u"Product", &config->Product))
        return Fail(config, u"Setting", u"Product");
    std::u16string driverVer;
    if (!ReadValue(file, u"Setting", u"DriverVer", &driverVer))
        return Fail(config, u"Setting", u"DriverVer");
    // A DriverVer without a valid date would make every installed driver look
    // newer or older at random: the package is refused instead.
    if (!ParseDriverVer(driverVer.c_str(), &config->DriverVer))
        return Fail(config, u"Setting", u"DriverVer");
    if (!ReadValue(file, u"Installer", u"Param", &config->InstallerParam))
        return Fail(config, u"Installer", u"Param");
    if (!ReadValue(file, u"Uninstaller", u"Param", &config->UninstallerParam))
        return Fail(config, u"Uninstaller", u"Param");

    if (!ReadList(config, file, u"DeviceID", u"Device%d", PackageConfig::kMaxDeviceIds, Check::NotEmpty,
                  &config->DeviceIds))
        return false;
    if (!ReadList(config, file, u"RescanDevice", u"Device%d", PackageConfig::kMaxRescanDeviceIds,
                  Check::CommandLineSafe, &config->RescanDeviceIds))
        return false;

    // Tags and descriptions share an index, so both keys of a number are read before either is
    // stored and the two lists stay equally long.
    config->DeviceTags.clear();
    config->DeviceDescs.clear();
    for (size_t i = 1; i <= PackageConfig::kMaxDeviceNames; ++i) {
        WCHAR tagKey[32], descKey[32];
        swprintf_s(tagKey, 32, u"DeviceTag%d", int(i));
        swprintf_s(descKey, 32, u"DeviceDesc%d", int(i));
        std::u16string tag, desc;
        if (!ReadValue(file, u"DeviceName", tagKey, &tag)) break;
        if (!ReadValue(file, u"DeviceName", descKey, &desc)) break; // an incomplete pair ends the list
        config->DeviceTags.push_back(tag);
        config->DeviceDescs.push_back(desc);
    }

    if (!ReadList(config, file, u"Driver", u"Driver%d", PackageConfig::kMaxDriverFiles,
                  Check::PlainFileName, &config->DriverFiles))
        return false;
    if (!ReadList(config, file, u"Component", u"Cmpnt%d", PackageConfig::kMaxComponentFiles,
                  Check::PlainFileName, &config->ComponentFiles))
        return false;
    return true;
}
