// SetupAPI's device information lists over the device table.
#include "platform/win32/setupapi.h"

#include "platform/internal/Utf.h"
#include "platform/nt/registry.h"
#include "platform/win32/internal/Devices.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace ocq::win32 {

namespace {

// A snapshot of instance ids taken by SetupDiGetClassDevsW.
struct DeviceInfoList {
    // Entries are copies and keep their positions after a device is removed, so the index stored
    // in a caller's record stays meaningful.
    std::vector<DeviceEntry> devices;
};

struct Lists {
    std::mutex lock;
    // Shared ownership lets a call finish with its list while another thread destroys the handle.
    std::map<uintptr_t, std::shared_ptr<DeviceInfoList>> open;
    // Handles are counter values, not pointers, so a stale one simply isn't found in the map.
    uintptr_t next = 0x5E70;
};
Lists& AllLists() {
    static auto* lists = new Lists;
    return *lists;
}

std::shared_ptr<DeviceInfoList> ListOf(HDEVINFO set) {
    std::lock_guard<std::mutex> guard(AllLists().lock);
    auto it = AllLists().open.find(reinterpret_cast<uintptr_t>(set));
    return it == AllLists().open.end() ? nullptr : it->second;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; false (and a zero GUID) otherwise.
bool ParseGuid(const std::u16string& text, GUID* guid) {
    *guid = GUID{};
    static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (text.size() != sizeof(kShape) - 1) return false;
    uint8_t bytes[16] = {};
    size_t nibble = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] != 'x') {
            // Braces and dashes must stand exactly where the shape has them.
            if (text[i] != char16_t(kShape[i])) return false;
            continue;
        }
        const int d = HexDigit(text[i]);
        if (d < 0) return false;
        // Two digits fill a byte, high half first: "4d" makes 0x04 and then 0x4d.
        bytes[nibble / 2] = uint8_t(bytes[nibble / 2] << 4 | d);
        ++nibble;
    }
    // The first three groups are numbers, so they are put together from the high byte down:
    // "4d36e96c" gives 0x4d36e96c. The last eight bytes are kept in text order.
    guid->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid->Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    guid->Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

// The device a record names: its set's entry, checked against the record.
bool EntryOf(HDEVINFO set, PSP_DEVINFO_DATA data, DeviceEntry* entry) {
    auto list = ListOf(set);
    if (!list) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The caller must set cbSize before the call; it is checked before other fields are read.
    if (!data || data->cbSize != SP_DEVINFO_DATA_SIZE) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    // The bounds test must come first, as it guards the indexing after it. Comparing device
    // numbers then rejects a record from another list whose index points at a different device
    // here.
    if (data->Reserved >= list->devices.size() ||
        DevInstOf(list->devices[data->Reserved].instanceId) != data->DevInst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *entry = list->devices[data->Reserved];
    return true;
}

} // namespace

size_t DeviceInfoListCount() {
    std::lock_guard<std::mutex> guard(AllLists().lock);
    return AllLists().open.size();
}

void CloseDeviceInfoLists() {
    std::lock_guard<std::mutex> guard(AllLists().lock);
    // The handle counter isn't reset, so handles from before don't come to name new lists.
    AllLists().open.clear();
}

} // namespace ocq::win32

using namespace ocq::win32;

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags) {
    if (flags & DIGCF_DEVICEINTERFACE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    // A class is required unless all classes are asked for, in which case classGuid is ignored.
    if (!allClasses && !classGuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string filter = enumerator ? enumerator : u"";
    auto list = std::make_shared<DeviceInfoList>();
    for (auto& device : ListDevices()) {
        if (!filter.empty()) {
            // A backslash marks the filter as a full instance id; otherwise, as with "PCI", it is
            // compared with the part before the id's first backslash.
            const bool instance = filter.find(u'\\') != std::u16string::npos;
            const std::u16string part =
                instance ? device.instanceId : device.instanceId.substr(0, device.instanceId.find(u'\\'));
            if (!ocq::platform::EqualNoCase(part, filter)) continue;
        }
        if (!allClasses) {
            GUID guid;
            // A device whose class text doesn't parse is missing from lists by class but appears
            // when all classes are asked for.
            if (!ParseGuid(device.classGuid, &guid) || guid != *classGuid) continue;
        }
        if ((flags & DIGCF_PRESENT) && !IsDevicePresent(device.instanceId)) continue;
        list->devices.push_back(std::move(device));
    }
    // Taken only to register the finished list, so the device table's locks are not acquired under
    // it. A list with no devices still gets a handle.
    std::lock_guard<std::mutex> guard(AllLists().lock);
    const uintptr_t value = AllLists().next;
    AllLists().next += 8;
    AllLists().open.emplace(value, std::move(list));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVINFO>(value);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) {
    auto list = ListOf(set);
    if (!list) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data || data->cbSize != SP_DEVINFO_DATA_SIZE) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (index >= list->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // The result can be ignored because a malformed class leaves a zero GUID.
    ParseGuid(list->devices[index].classGuid, &data->ClassGuid);
    data->DevInst = DevInstOf(list->devices[index].instanceId);
    // EntryOf uses this index to find the device again, so callers must hand the record back
    // unchanged.
    data->Reserved = index;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                       PDWORD regType, PBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize) {
    DeviceEntry snapshot, device;
    if (!EntryOf(set, data, &snapshot)) return FALSE;
    // The snapshot supplies only the id; the values come from the live table, so a device removed
    // since the list was taken fails here.
    if (!FindDevice(snapshot.instanceId, &device)) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    if (property != SPDRP_HARDWAREID) {
        SetLastError(ERROR_INVALID_DATA); // the stand-in holds no other property
        return FALSE;
    }
    if (device.hardwareIds.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::u16string list;
    // Each id gets its own NUL and one more ends the list: ids of 44 and 21 characters take 68
    // units, or 136 bytes.
    for (const auto& id : device.hardwareIds) list += id + u'\0';
    list += u'\0';
    const DWORD size = DWORD(list.size() * sizeof(char16_t));
    // Size and type are reported before the buffer is checked, so a caller can ask with a null
    // buffer first and then allocate.
    if (requiredSize) *requiredSize = size;
    if (regType) *regType = REG_MULTI_SZ;
    if (!buffer || bufferSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Written byte by byte, low byte first, so the caller's buffer needs no particular alignment.
    for (size_t i = 0; i < list.size(); ++i) {
        buffer[2 * i] = uint8_t(list[i]);
        buffer[2 * i + 1] = uint8_t(list[i] >> 8);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiRemoveDevice(HDEVINFO set, PSP_DEVINFO_DATA data) {
    DeviceEntry device;
    if (!EntryOf(set, data, &device)) return FALSE;
    // The list keeps its entry, so a second removal with the same record passes EntryOf and fails
    // here instead.
    if (!RemoveDevice(device.instanceId)) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    std::lock_guard<std::mutex> guard(AllLists().lock);
    // erase returns 0 for a handle that is unknown or already destroyed.
    if (!AllLists().open.erase(reinterpret_cast<uintptr_t>(set))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
