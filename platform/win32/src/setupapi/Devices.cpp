// The simulated machine's device table: Enum keys in the registry stand-in,
// attachment and presence beside them.
#include "platform/win32/internal/Devices.h"
#include "platform/device/Clock.h"

#include "platform/internal/RegistryTree.h"
#include "platform/internal/Utf.h"
#include "platform/nt.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Programs.h"
#include "platform/win32/testing/SimDevices.h"

#include <map>
#include <mutex>

namespace ocq::win32 {

// Models a machine's devices in two places: keys in the registry tree under Enum and
// Control\Class, and a table in memory for attachment, presence, device numbers and events.
// Listing and lookup read the tree, so a key alone makes a device known, while presence needs both
// the table's flag and the key. A rescan makes attached but absent hardware present, writes its
// key if there is none, and then passes each arrival on for installation. Helpers whose names end
// in Locked rely on the caller holding the tree's lock.
const char16_t kSimMediaClassGuid[] = u"{4d36e96c-e325-11ce-bfc1-08002be10318}";

namespace reg = ocq::platform::reg;
using ocq::platform::Upcase;

namespace {

const char16_t kEnumPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum";
const char16_t kClassPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class";

struct DeviceState {
    // Attached but not present is the state a rescan looks for: hardware plugged in and not yet
    // brought up.
    bool attached = false;
    bool present = false;
    SimDevice description; // what a rescan writes for hardware not enumerated yet
};

// Guards the state below; taken before the registry tree's lock, never after.
struct DeviceTable {
    std::mutex lock;
    std::map<std::u16string, DeviceState> states; // by upper-case instance id
    // Entries survive RemoveDevice, so a device that returns keeps its number until ResetDevices.
    std::map<std::u16string, DWORD> devInst;      // by upper-case instance id
    DWORD nextDevInst = 1;
    std::vector<SimDeviceEvent> events;           // removals and arrivals, in order
};
DeviceTable& Table() {
    static auto* table = new DeviceTable;
    return *table;
}

// --- registry values ---------------------------------------------------------

std::u16string StringOf(const reg::Value* value) {
    // A missing value and one of the wrong type both read as empty text.
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return {};
    // Two bytes make one unit, low byte first; an odd last byte is dropped.
    std::u16string text(value->data.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(value->data[2 * i] | (value->data[2 * i + 1] << 8));
    // Cuts at the first NUL; without one, find gives npos and the whole text is returned.
    return text.substr(0, text.find(u'\0'));
}

std::vector<std::u16string> MultiStringOf(const reg::Value* value) {
    std::vector<std::u16string> list;
    if (!value || value->type != REG_MULTI_SZ) return list;
    std::u16string item;
    // The i + 1 test keeps an odd last byte from being read as half of a unit.
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const char16_t c = char16_t(value->data[i] | (value->data[i + 1] << 8));
        if (c) {
            item += c;
        } else {
            if (item.empty()) break; // the list's end
            list.push_back(item);
            item.clear();
        }
    }
    // Data that stops without its closing NUL still yields the last item.
    if (!item.empty()) list.push_back(item);
    return list;
}

std::vector<uint8_t> Bytes(const std::u16string& text) {
    std::vector<uint8_t> data;
    for (char16_t c : text) {
        // Low byte first, the order in which StringOf and MultiStringOf put units together again.
        data.push_back(uint8_t(c));
        data.push_back(uint8_t(c >> 8));
    }
    return data;
}

void SetStringLocked(reg::Key& key, const std::u16string& name, const std::u16string& text) {
    // The terminating NUL is part of the stored data.
    std::vector<uint8_t> data = Bytes(text + u'\0');
    reg::SetValueLocked(key, name, REG_SZ, data.data(), data.size());
}

void SetMultiStringLocked(reg::Key& key, const std::u16string& name,
                          const std::vector<std::u16string>& list) {
    std::u16string text;
    for (const auto& item : list) text += item + u'\0';
    // Closes the list: A and B are stored as A, NUL, B, NUL, NUL. An empty list is a single NUL,
    // which MultiStringOf reads back as empty.
    text += u'\0';
    std::vector<uint8_t> data = Bytes(text);
    reg::SetValueLocked(key, name, REG_MULTI_SZ, data.data(), data.size());
}

bool SplitInstance(const std::u16string& instanceId, std::vector<std::u16string>* parts) {
    // An instance id is exactly enumerator, device id and instance, as in ROOT\LEGACY_X\0000.
    return reg::SplitPath(instanceId, parts) && parts->size() == 3;
}

std::shared_ptr<reg::Key> InstanceKeyLocked(const std::u16string& instanceId) {
    std::vector<std::u16string> parts;
    auto root = reg::FindAbsoluteLocked(kEnumPath);
    if (!root || !SplitInstance(instanceId, &parts)) return nullptr;
    return reg::FindLocked(root, parts);
}

DeviceEntry EntryOfLocked(const std::u16string& instanceId, reg::Key& key) {
    DeviceEntry entry;
    // The id is kept as the caller spelled it, so FindDevice echoes its argument while ListDevices
    // gives the keys' own spelling.
    entry.instanceId = instanceId;
    entry.hardwareIds = MultiStringOf(reg::FindValueLocked(key, u"HardwareID"));
    entry.classGuid = StringOf(reg::FindValueLocked(key, u"ClassGUID"));
    entry.driver = StringOf(reg::FindValueLocked(key, u"Driver"));
    return entry;
}

void DeleteKeyLocked(const std::shared_ptr<reg::Key>& key) {
    // Null is accepted so that UnbindLocked can pass on a failed lookup; a key without a parent,
    // such as the root, is left alone.
    if (!key || !key->parent) return;
    reg::DropSubkeysLocked(*key);
    // Marks the key for holders of a shared_ptr to it, who can outlast its removal from the tree.
    key->deleted = true;
    key->parent->subkeys.erase(Upcase(key->name));
}

// The driver key a "Driver" value names, below Control\Class.
std::shared_ptr<reg::Key> DriverKeyLocked(const std::u16string& driver) {
    std::vector<std::u16string> parts;
    auto classes = reg::FindAbsoluteLocked(kClassPath);
    // The value must be a class key and a number, such as {guid}\0002; everything else counts as
    // no driver key.
    if (driver.empty() || !classes || !reg::SplitPath(driver, &parts) || parts.size() != 2) return nullptr;
    return reg::FindLocked(classes, parts);
}

void UnbindLocked(reg::Key& instance) {
    // The driver key goes first because the Driver value is the path to it. For an unbound device
    // the value reads as empty, the lookup gives null and nothing is deleted.
    DeleteKeyLocked(DriverKeyLocked(StringOf(reg::FindValueLocked(instance, u"Driver"))));
    reg::DeleteValueLocked(instance, u"Driver");
}

void WriteDeviceLocked(const SimDevice& device) {
    std::vector<std::u16string> parts;
    auto root = reg::CreatePathLocked(reg::RootLocked(),
                                      {u"Machine", u"System", u"CurrentControlSet", u"Enum"});
    // A malformed id writes no device key, though Enum itself has been created by now.
    if (!SplitInstance(device.instanceId, &parts)) return;
    auto key = reg::CreatePathLocked(root, parts);
    // Only these two values are written, so adding a known device again leaves its Driver value as
    // it was.
    SetMultiStringLocked(*key, u"HardwareID", device.hardwareIds);
    SetStringLocked(*key, u"ClassGUID", device.classGuid);
}

std::u16string Hex(uint32_t value, int digits) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(size_t(digits), u'0');
    // Fills from the right, four bits at a time: 0x1C97 yields 7, 9, C, 1 and reads "1C97". Digits
    // beyond the requested width are lost.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[size_t(i)] = kDigits[value & 0xF];
    return text;
}

} // namespace

// --- the table -----------------------------------------------------------------

std::vector<DeviceEntry> ListDevices() {
    std::vector<DeviceEntry> devices;
    // The entries are copies, so callers can go on using them, and call back into the table, after
    // this lock is released.
    std::lock_guard<std::mutex> guard(reg::TreeLock());
    auto root = reg::FindAbsoluteLocked(kEnumPath);
    if (!root) return devices;
    // Ids are built from each key's own name, not from the folded map key, which keeps the
    // original spelling.
    for (const auto& [u1, enumerator] : root->subkeys)
        for (const auto& [u2, device] : enumerator->subkeys)
            for (const auto& [u3, instance] : device->subkeys)
                devices.push_back(EntryOfLocked(
                    enumerator->name + u"\\" + device->name + u"\\" + instance->name, *instance));
    return devices;
}

bool FindDevice(const std::u16string& instanceId, DeviceEntry* entry) {
    std::lock_guard<std::mutex> guard(reg::TreeLock());
    auto key = InstanceKeyLocked(instanceId);
    if (!key) return false;
    if (entry) *entry = EntryOfLocked(instanceId, *key);
    return true;
}

bool IsDevicePresent(const std::u16string& instanceId) {
    {
        // The flag alone doesn't settle it: SimSetDevicePresent can set it for an id that has no
        // Enum key, so the key is looked up afterwards.
        std::lock_guard<std::mutex> guard(Table().lock);
        auto it = Table().states.find(Upcase(instanceId));
        if (it == Table().states.end() || !it->second.present) return false;
    }
    return FindDevice(instanceId, nullptr);
}

DWORD DevInstOf(const std::u16string& instanceId) {
    std::lock_guard<std::mutex> guard(Table().lock);
    // Inserts only for a new id, and the counter moves only then; spellings that differ in case
    // share one number.
    auto [it, added] = Table().devInst.try_emplace(Upcase(instanceId), Table().nextDevInst);
    if (added) ++Table().nextDevInst;
    return it->second;
}

bool RemoveDevice(const std::u16string& instanceId) {
    // Both locks stay held to the end, so the flag, the event and the keys change as one step for
    // other users of the table.
    std::lock_guard<std::mutex> table(Table().lock);
    auto it = Table().states.find(Upcase(instanceId));
    // Only presence is cleared. The device stays attached, so a later rescan can bring it back.
    if (it != Table().states.end()) it->second.present = false;
    std::lock_guard<std::mutex> guard(reg::TreeLock());
    auto key = InstanceKeyLocked(instanceId);
    if (!key) return false;
    // Recorded only once the key is known to exist; a failed removal leaves no event.
    Table().events.push_back({ocq::platform::ClockNowNs(), SimDeviceEvent::Removed, instanceId});
    // Must come before the key is deleted, since the Driver value that leads to the driver key is
    // stored in it.
    UnbindLocked(*key);
    reg::Key* device = key->parent;
    DeleteKeyLocked(key);
    // The device id's key goes with its last instance.
    if (device && device->subkeys.empty() && device->parent) {
        // Marked before the erase, which may free the key: only a raw pointer to it is held here.
        device->deleted = true;
        device->parent->subkeys.erase(Upcase(device->name));
    }
    return true;
}

bool BindDriver(const std::u16string& instanceId, const std::u16string& classGuid,
                const std::u16string& infName, const std::u16string& matchingId,
                const std::u16string& driverVersion) {
    std::lock_guard<std::mutex> guard(reg::TreeLock());
    auto instance = InstanceKeyLocked(instanceId);
    std::vector<std::u16string> guidPart;
    // The class must be a single path part because it becomes one key name and the first half of
    // the Driver value.
    if (!instance || !reg::SplitPath(classGuid, &guidPart) || guidPart.size() != 1) return false;
    // Dropping the old driver key first frees its number, so binding again within a class can
    // reuse it.
    UnbindLocked(*instance);
    auto classKey = reg::CreatePathLocked(
        reg::RootLocked(),
        {u"Machine", u"System", u"CurrentControlSet", u"Control", u"Class", classGuid});
    // The first free four-digit number.
    std::u16string name;
    // With 0000 and 0001 taken, the search stops at 0002; gaps left by unbound devices are filled
    // first.
    for (unsigned number = 0; number < 10000; ++number) {
        name.clear();
        // Puts the last digit in first and pads with zeros: 12 becomes "0012".
        for (unsigned n = number, i = 0; i < 4; ++i, n /= 10) name.insert(name.begin(), char16_t(u'0' + n % 10));
        if (!classKey->subkeys.count(Upcase(name))) break;
    }
    auto driverKey = reg::CreatePathLocked(classKey, {name});
    SetStringLocked(*driverKey, u"InfPath", infName);
    SetStringLocked(*driverKey, u"MatchingDeviceId", matchingId);
    SetStringLocked(*driverKey, u"DriverVersion", driverVersion);
    // Stored relative to Control\Class, the form DriverKeyLocked splits and looks up.
    SetStringLocked(*instance, u"Driver", classGuid + u"\\" + name);
    return true;
}

void UnbindDriver(const std::u16string& instanceId) {
    std::lock_guard<std::mutex> guard(reg::TreeLock());
    if (auto instance = InstanceKeyLocked(instanceId)) UnbindLocked(*instance);
}

std::u16string BoundInf(const std::u16string& instanceId) {
    std::lock_guard<std::mutex> guard(reg::TreeLock());
    auto instance = InstanceKeyLocked(instanceId);
    if (!instance) return {};
    auto driverKey = DriverKeyLocked(StringOf(reg::FindValueLocked(*instance, u"Driver")));
    // Empty text stands alike for an unknown device, an unbound one and a driver key without
    // InfPath.
    return driverKey ? StringOf(reg::FindValueLocked(*driverKey, u"InfPath")) : std::u16string();
}

void ResetDevices() {
    // Clears the table only; the Enum and Class keys in the tree are not touched here.
    std::lock_guard<std::mutex> guard(Table().lock);
    Table().states.clear();
    Table().devInst.clear();
    Table().nextDevInst = 1;
    Table().events.clear();
}

std::vector<SimDeviceEvent> SimDeviceEvents() {
    std::lock_guard<std::mutex> guard(Table().lock);
    return Table().events;
}

// --- test hooks ----------------------------------------------------------------

std::vector<std::u16string> SimPciHardwareIds(WORD vendor, WORD device, WORD subsystemVendor,
                                              WORD subsystemId, BYTE revision, DWORD classCode) {
    const std::u16string base = u"PCI\\VEN_" + Hex(vendor, 4) + u"&DEV_" + Hex(device, 4);
    // The subsystem id comes before its vendor: id 0001 and vendor 1C97 give SUBSYS_00011C97.
    const std::u16string subsys = u"&SUBSYS_" + Hex(subsystemId, 4) + Hex(subsystemVendor, 4);
    // Ordered from most to least specific. A class code of 0x040000 gives CC_040000 and then
    // CC_0400, the latter without its low byte.
    return {base + subsys + u"&REV_" + Hex(revision, 2), base + subsys,
            base + u"&CC_" + Hex(classCode & 0xFFFFFF, 6), base + u"&CC_" + Hex((classCode >> 8) & 0xFFFF, 4)};
}

SimDevice SimPciDevice(WORD vendor, WORD device, WORD subsystemVendor, WORD subsystemId,
                       BYTE revision, unsigned slot) {
    SimDevice d;
    d.hardwareIds = SimPciHardwareIds(vendor, device, subsystemVendor, subsystemId, revision, 0x040000);
    // The slot appears twice so that ids differ: slot 2 ends in 4&1F2E3D02&0&10E0. The mask keeps
    // the shifted value at 0xF8 or below, within two digits.
    d.instanceId = d.hardwareIds[0] + u"\\4&" + Hex(0x1F2E3D00u + slot, 8) + u"&0&" +
                   Hex((slot & 0x1F) << 3, 2) + u"E0";
    return d;
}

void SimAddDevice(const SimDevice& device, bool present) {
    std::lock_guard<std::mutex> table(Table().lock);
    DeviceState& state = Table().states[Upcase(device.instanceId)];
    // With present false the device has a key but isn't attached, so a rescan passes it over.
    state.attached = state.present = present;
    state.description = device;
    std::lock_guard<std::mutex> guard(reg::TreeLock());
    WriteDeviceLocked(device);
}

void SimAttachDevice(const SimDevice& device) {
    std::lock_guard<std::mutex> table(Table().lock);
    DeviceState& state = Table().states[Upcase(device.instanceId)];
    state.attached = true;
    // No key is written here; that is left to the rescan. Clearing the flag lets even a device
    // that was present arrive anew.
    state.present = false;
    state.description = device;
}

void SimDetachDevice(const std::u16string& instanceId) {
    std::lock_guard<std::mutex> table(Table().lock);
    DeviceState& state = Table().states[Upcase(instanceId)];
    // The Enum key stays, so the device is still listed but no longer counts as present.
    state.attached = state.present = false;
}

void SimSetDevicePresent(const std::u16string& instanceId, bool present) {
    std::lock_guard<std::mutex> table(Table().lock);
    DeviceState& state = Table().states[Upcase(instanceId)];
    // An id not seen before gets a state with an empty description, which SimRescanDevices has to
    // allow for.
    state.attached = state.present = present;
}

bool SimDeviceEnumerated(const std::u16string& instanceId) { return FindDevice(instanceId, nullptr); }

bool SimDevicePresent(const std::u16string& instanceId) { return IsDevicePresent(instanceId); }

std::u16string SimDeviceDriverInf(const std::u16string& instanceId) { return BoundInf(instanceId); }

std::vector<std::u16string> SimDeviceInstances() {
    std::vector<std::u16string> ids;
    for (const auto& device : ListDevices()) ids.push_back(device.instanceId);
    return ids;
}

size_t SimRescanDevices(const std::u16string& pattern) {
    std::vector<std::u16string> arrived;
    {
        std::lock_guard<std::mutex> table(Table().lock);
        for (auto& [upper, state] : Table().states) {
            if (!state.attached || state.present) continue;
            // Taken inside the table's lock, in the order RemoveDevice and SimAddDevice use as
            // well.
            std::lock_guard<std::mutex> guard(reg::TreeLock());
            auto key = InstanceKeyLocked(state.description.instanceId);
            // Once a key exists, its stored ids decide the match, not the ones in the description.
            const std::vector<std::u16string> ids =
                key ? MultiStringOf(reg::FindValueLocked(*key, u"HardwareID")) : state.description.hardwareIds;
            // An empty pattern takes in every candidate, even one without hardware ids; otherwise
            // one matching id is enough.
            bool matches = pattern.empty();
            for (const auto& id : ids) matches = matches || WildcardMatch(pattern, id);
            if (!matches) continue;
            // An existing key is left alone, and with it any driver already bound.
            if (!key) WriteDeviceLocked(state.description);
            state.present = true;
            // A state made by SimSetDevicePresent has no description, so its upper-case map key
            // serves as the id.
            arrived.push_back(state.description.instanceId.empty() ? upper : state.description.instanceId);
            Table().events.push_back({ocq::platform::ClockNowNs(), SimDeviceEvent::MadePresent, arrived.back()});
        }
    }
    // Runs after both locks are released: an install that calls back into this table would
    // otherwise block on a mutex its own thread holds.
    for (const auto& instanceId : arrived) InstallArrivedDevice(instanceId);
    return arrived.size();
}

} // namespace ocq::win32
