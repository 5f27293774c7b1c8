// Kernel-streaming stand-in: filter factories and the device interfaces they
// register (one per filter category, the reference GUID as reference string),
// with each interface's registry key.
#include "platform/src/ks/KsInternal.h"

#include <algorithm>
#include <cwctype>
#include <map>

namespace ocq::platform::ks {
namespace {

// One registered interface. The link is the name that InterfaceRegister hands out, and the other
// functions find the entry by it. An empty reference means that the interface was registered
// without one. The device object is only compared here, not dereferenced.
struct InterfaceEntry {
    std::u16string link;
    GUID category;
    PDEVICE_OBJECT pdo;
    std::u16string reference;
    // False after registration, so IoGetDeviceInterfaces leaves the interface out by default until
    // InterfaceSetState enables it.
    bool enabled;
};

// The lock guards both containers. It is a plain std::mutex and the functions below take it
// themselves, so none of them may be called while it is held.
struct InterfaceTable {
    std::mutex lock;
    std::vector<InterfaceEntry> entries;
    // Number of each device, used in its links. Removing interfaces leaves this map alone, so a
    // device keeps its number and the map's size is the next free one.
    std::map<PDEVICE_OBJECT, unsigned> instances;
};

// The table is allocated on first use and is not destroyed, so it can still be used while other
// static objects are torn down at exit.
InterfaceTable& Interfaces() {
    static InterfaceTable* table = new InterfaceTable;
    return *table;
}

std::u16string GuidText(const GUID& guid) {
    UNICODE_STRING text{};
    if (!NT_SUCCESS(RtlStringFromGUID(guid, &text))) return u"{}";
    // Length counts bytes and leaves out any terminator, so it is divided by the character size.
    // The text is copied before the string that RtlStringFromGUID allocated is freed.
    std::u16string result(text.Buffer, text.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&text);
    return result;
}

// Widens byte by byte, which gives the right text for 7-bit ASCII only.
std::u16string Ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// Compares without regard to case, one UTF-16 unit at a time. The sizes are compared first because
// std::equal reads as many characters from b as a holds.
bool SameText(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return std::towupper(x) == std::towupper(y); });
}

// \Registry\Machine\...\DeviceClasses\{class}\##?#<instance>#{class}\#<reference>
std::u16string InterfaceKeyPath(const InterfaceEntry& entry) {
    std::u16string mangled = entry.link; // \??\<instance>#{class}\<reference>
    size_t slash = mangled.rfind(u'\\');
    std::u16string base = mangled.substr(0, slash);
    std::u16string reference = slash == std::u16string::npos ? u"" : mangled.substr(slash + 1);
    // A backslash would split the name into several registry keys. With each one replaced by #,
    // the whole base becomes a single key below the class key.
    for (char16_t& c : base)
        if (c == u'\\') c = u'#';
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" +
           GuidText(entry.category) + u"\\" + base + u"\\#" + reference;
}

// On success the caller owns the handle to the last key and must close it. On failure the handle
// stays null, and the parent keys created so far remain. The path must begin with
// \Registry\Machine, since the search for components starts behind that prefix.
NTSTATUS CreateKeyPath(const std::u16string& path, PHANDLE handle) {
    // Creates every component in turn (each creation needs its parent).
    size_t pos = std::u16string(u"\\Registry\\Machine").size();
    NTSTATUS status = STATUS_SUCCESS;
    *handle = nullptr;
    while (true) {
        // For \Registry\Machine\System\X the search starts at index 18, just past the backslash
        // before System, and finds the one at 24. The first key created is therefore
        // \Registry\Machine\System. The next search finds nothing, and substr then yields the
        // whole path.
        size_t next = path.find(u'\\', pos + 1);
        std::u16string part = path.substr(0, next);
        // The name borrows the characters of part, so part has to outlive the ZwCreateKey call.
        UNICODE_STRING name{static_cast<USHORT>(part.size() * sizeof(WCHAR)),
                            static_cast<USHORT>(part.size() * sizeof(WCHAR)), part.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        HANDLE key = nullptr;
        status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
        if (!NT_SUCCESS(status)) return status;
        // No further backslash means that this was the last component, and its handle stays open
        // for the caller.
        if (next == std::u16string::npos) {
            *handle = key;
            return status;
        }
        // A parent is only needed to exist, not to be open, for its child to be created by full
        // path.
        ZwClose(key);
        pos = next;
    }
}

} // namespace

// Registering the same device, category and reference again returns the existing link and leaves
// its enabled state as it was. A new entry starts disabled.
NTSTATUS InterfaceRegister(PDEVICE_OBJECT pdo, const GUID& category, const std::u16string& reference,
                           std::u16string* link) {
    auto& table = Interfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const InterfaceEntry& e : table.entries)
        if (e.pdo == pdo && e.category == category && SameText(e.reference, reference)) {
            *link = e.link;
            return STATUS_SUCCESS;
        }
    // The size is read before the insertion, so the first device gets 0 and the second 1. For a
    // device already in the map emplace changes nothing and returns the old element with its old
    // number.
    auto inserted = table.instances.emplace(pdo, static_cast<unsigned>(table.instances.size()));
    char instance[48];
    std::snprintf(instance, sizeof(instance), "OCQ#KS#%u", inserted.first->second);
    InterfaceEntry entry{u"\\??\\" + Ascii(instance) + u"#" + GuidText(category) +
                             (reference.empty() ? u"" : u"\\" + reference),
                         category, pdo, reference, false};
    table.entries.push_back(entry);
    *link = entry.link;
    return STATUS_SUCCESS;
}

// A link that matches no entry is ignored.
void InterfaceSetState(const std::u16string& link, bool enabled) {
    auto& table = Interfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    for (InterfaceEntry& e : table.entries)
        if (SameText(e.link, link)) e.enabled = enabled;
}

// Drops the entry altogether, whereas InterfaceSetState with false keeps it, so that a later
// registration finds the same link.
void InterfaceRemove(const std::u16string& link) {
    auto& table = Interfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    table.entries.erase(std::remove_if(table.entries.begin(), table.entries.end(),
                                       [&](const InterfaceEntry& e) { return SameText(e.link, link); }),
                        table.entries.end());
}

// Fills the record with a copy taken under the lock, so later changes to the table do not show in
// it. When nothing matches, the record is left untouched.
bool InterfaceLookup(const std::u16string& link, InterfaceRecord* record) {
    auto& table = Interfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& e : table.entries)
        if (SameText(e.link, link)) {
            *record = {e.link, e.category, e.pdo, e.reference, e.enabled};
            return true;
        }
    return false;
}

// Lists disabled interfaces as well, each with its state. A null device selects the interfaces of
// every device.
std::vector<InterfaceRecord> InterfaceList(const GUID& category, PDEVICE_OBJECT pdo) {
    std::vector<InterfaceRecord> list;
    auto& table = Interfaces();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& e : table.entries)
        if (e.category == category && (!pdo || e.pdo == pdo))
            list.push_back({e.link, e.category, e.pdo, e.reference, e.enabled});
    return list;
}

// Builds the factory, registers and enables one interface per category, and only then makes the
// factory known to the object tracker and the device. The descriptor is kept by pointer, so it
// must outlive the factory. The out pointer is optional.
NTSTATUS CreateFactory(Device* device, const KSFILTER_DESCRIPTOR* descriptor, PCWSTR refString,
                       const BDA_FILTER_TEMPLATE* bdaTemplate, PKSFILTERFACTORY* out) {
    if (!device || !descriptor) return STATUS_INVALID_PARAMETER;
    if (descriptor->Version != KSFILTER_DESCRIPTOR_VERSION) return STATUS_INVALID_PARAMETER;
    // The descriptor size is the stride by which PinDescriptor in Filter.cpp walks the array. A
    // smaller one would make neighbouring descriptors overlap. With no pins, neither the pointer
    // nor the size matters.
    if (descriptor->PinDescriptorsCount &&
        (!descriptor->PinDescriptors || descriptor->PinDescriptorSize < sizeof(KSPIN_DESCRIPTOR_EX)))
        return STATUS_INVALID_PARAMETER;
    auto* factory = new FilterFactory;
    factory->pub = {descriptor, &factory->bag, nullptr};
    factory->header = {KsObjectTypeFilterFactory, &factory->pub};
    factory->device = device;
    factory->bdaTemplate = bdaTemplate;
    // An explicit reference string wins over the descriptor's GUID. It has to be settled before
    // the loop, because it becomes part of each link.
    if (refString)
        factory->referenceString = refString;
    else if (descriptor->ReferenceGuid)
        factory->referenceString = GuidText(*descriptor->ReferenceGuid);
    for (ULONG i = 0; i < descriptor->CategoriesCount; ++i) {
        std::u16string link;
        NTSTATUS status =
            InterfaceRegister(device->pub.PhysicalDeviceObject, descriptor->Categories[i], factory->referenceString, &link);
        if (!NT_SUCCESS(status)) {
            // Takes back the interfaces of the earlier categories. The factory is not yet tracked
            // or listed at this point, so deleting it is enough.
            for (const auto& l : factory->symbolicLinks) InterfaceRemove(l);
            delete factory;
            return status;
        }
        InterfaceSetState(link, true);
        factory->symbolicLinks.push_back(link);
    }
    TrackObject(&factory->bag, device, KsObjectTypeFilterFactory, &factory->pub, &device->pub);
    device->mutex.Acquire();
    device->factories.push_back(factory);
    device->mutex.Release();
    if (out) *out = &factory->pub;
    return STATUS_SUCCESS;
}

// Expects the factory to be off the device's list already, as KsDeleteFilterFactory arranges. Its
// interfaces are disabled first but stay in the table.
void DeleteFactory(FilterFactory* factory) {
    for (const auto& link : factory->symbolicLinks) InterfaceSetState(link, false);
    // Open filters keep their factory until the last of them closes.
    factory->device->mutex.Acquire();
    // Checking for filters and setting the deleted flag happen under one hold of the device mutex.
    // FilterClose takes the same mutex to remove its filter and test the flag, so exactly one side
    // frees the factory.
    const bool open = !factory->filters.empty();
    if (open) factory->deleted = true;
    factory->device->mutex.Release();
    if (open) return;
    UntrackObject(&factory->bag);
    delete factory;
}

} // namespace ocq::platform::ks

using namespace ocq::platform::ks;

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor, PCWSTR RefString,
                               PVOID, ULONG, PFNKSFILTERFACTORYPOWER, PFNKSFILTERFACTORYPOWER,
                               PKSFILTERFACTORY* FilterFactory) {
    Device* device = DeviceFromFdo(DeviceObject);
    if (!device) return STATUS_INVALID_DEVICE_REQUEST;
    return CreateFactory(device, Descriptor, RefString, nullptr, FilterFactory);
}

NTSTATUS KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory, const KSFILTER_DESCRIPTOR* FilterDescriptor) {
    // The stand-in keeps no media cache; a descriptor is checked for shape only.
    if (!FilterFactory) return STATUS_INVALID_PARAMETER;
    // Without a new descriptor the factory's current one is checked.
    const KSFILTER_DESCRIPTOR* d = FilterDescriptor ? FilterDescriptor : FilterFactory->FilterDescriptor;
    if (!d || (d->PinDescriptorsCount && !d->PinDescriptors)) return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState) {
    if (!FilterFactory) return STATUS_INVALID_PARAMETER;
    auto* factory = AsFactory(FilterFactory);
    factory->active = NewState != FALSE;
    for (const auto& link : factory->symbolicLinks) InterfaceSetState(link, NewState != FALSE);
    return STATUS_SUCCESS;
}

// The device mutex covers only the look at the list. The returned pointer carries no reference and
// does not keep the factory alive.
PKSFILTERFACTORY KsDeviceGetFirstChildFilterFactory(PKSDEVICE Device) {
    auto* device = AsDevice(Device);
    device->mutex.Acquire();
    PKSFILTERFACTORY first = device->factories.empty() ? nullptr : &device->factories.front()->pub;
    device->mutex.Release();
    return first;
}

PKSFILTERFACTORY KsFilterFactoryGetNextSiblingFilterFactory(PKSFILTERFACTORY FilterFactory) {
    auto* factory = AsFactory(FilterFactory);
    Device* device = factory->device;
    device->mutex.Acquire();
    PKSFILTERFACTORY next = nullptr;
    auto it = std::find(device->factories.begin(), device->factories.end(), factory);
    // The iterator is tested before it is advanced, so a factory no longer on the list gives null,
    // as does the last one.
    if (it != device->factories.end() && ++it != device->factories.end()) next = &(*it)->pub;
    device->mutex.Release();
    return next;
}

PKSFILTER KsFilterGetNextSiblingFilter(PKSFILTER Filter) {
    if (!Filter) return nullptr;
    FilterFactory* factory = AsFilter(Filter)->factory;
    factory->device->mutex.Acquire();
    PKSFILTER next = nullptr;
    auto it = std::find(factory->filters.begin(), factory->filters.end(), AsFilter(Filter));
    if (it != factory->filters.end() && ++it != factory->filters.end()) next = &(*it)->pub;
    factory->device->mutex.Release();
    return next;
}

PKSFILTER KsFilterFactoryGetFirstChildFilter(PKSFILTERFACTORY FilterFactory) {
    if (!FilterFactory) return nullptr;
    auto* factory = AsFactory(FilterFactory);
    factory->device->mutex.Acquire();
    PKSFILTER first = factory->filters.empty() ? nullptr : &factory->filters.front()->pub;
    factory->device->mutex.Release();
    return first;
}

// Whoever takes the factory off the list under the mutex goes on to delete it. A second call,
// while the factory still waits for its filters to close, finds nothing and returns
// STATUS_NOT_FOUND.
NTSTATUS KsDeleteFilterFactory(PKSFILTERFACTORY FilterFactory) {
    auto* factory = AsFactory(FilterFactory);
    Device* device = factory->device;
    device->mutex.Acquire();
    auto it = std::find(device->factories.begin(), device->factories.end(), factory);
    bool found = it != device->factories.end();
    if (found) device->factories.erase(it);
    device->mutex.Release();
    if (!found) return STATUS_NOT_FOUND;
    DeleteFactory(factory);
    return STATUS_SUCCESS;
}

// Returns the link of the first category. The string structure belongs to the calling thread and
// is overwritten by its next call, and the characters belong to the factory. Copy both to keep
// them.
PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY FilterFactory) {
    static thread_local UNICODE_STRING link;
    auto* factory = AsFactory(FilterFactory);
    if (!factory || factory->symbolicLinks.empty()) return nullptr;
    std::u16string& text = factory->symbolicLinks.front();
    link = {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
    return &link;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
    if (!PhysicalDeviceObject || !InterfaceClassGuid || !SymbolicLinkName) return STATUS_INVALID_PARAMETER;
    std::u16string reference;
    if (ReferenceString && ReferenceString->Buffer)
        reference.assign(ReferenceString->Buffer, ReferenceString->Length / sizeof(WCHAR));
    std::u16string link;
    NTSTATUS status = InterfaceRegister(PhysicalDeviceObject, *InterfaceClassGuid, reference, &link);
    if (!NT_SUCCESS(status)) return status;
    // Counts the terminator, which Length below leaves out. A link of 51 characters takes 104
    // bytes, giving Length 102 and MaximumLength 104. The buffer passes to the caller, who must
    // free it.
    const size_t bytes = (link.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kPoolTag));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, link.c_str(), bytes);
    SymbolicLinkName->Buffer = buffer;
    SymbolicLinkName->Length = static_cast<USHORT>(link.size() * sizeof(WCHAR));
    SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    if (!SymbolicLinkName || !SymbolicLinkName->Buffer) return STATUS_INVALID_PARAMETER;
    InterfaceSetState(std::u16string(SymbolicLinkName->Buffer, SymbolicLinkName->Length / sizeof(WCHAR)),
                      Enable != FALSE);
    return STATUS_SUCCESS;
}

// Returns a list of null-terminated links closed by one more null, in a pool buffer that passes to
// the caller. Disabled interfaces appear only with DEVICE_INTERFACE_INCLUDE_NONACTIVE.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PWSTR* SymbolicLinkList) {
    if (!InterfaceClassGuid || !SymbolicLinkList) return STATUS_INVALID_PARAMETER;
    std::u16string list;
    {
        auto& table = Interfaces();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& e : table.entries) {
            if (e.category != *InterfaceClassGuid) continue;
            if (PhysicalDeviceObject && e.pdo != PhysicalDeviceObject) continue;
            if (!e.enabled && !(Flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE)) continue;
            list += e.link;
            list.push_back(u'\0');
        }
    }
    // This null ends the list. Two links of 51 characters give 2 * 52 + 1 = 105 characters, or 210
    // bytes. Without a match the list is this single null and the call still succeeds.
    list.push_back(u'\0');
    const size_t bytes = list.size() * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kPoolTag));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, list.data(), bytes);
    *SymbolicLinkList = buffer;
    return STATUS_SUCCESS;
}

// Opens the interface's Device Parameters key and creates it, with its parents, if need be. The
// interface must be registered but need not be enabled.
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName, ACCESS_MASK, PHANDLE DeviceInterfaceKey) {
    if (!SymbolicLinkName || !SymbolicLinkName->Buffer || !DeviceInterfaceKey) return STATUS_INVALID_PARAMETER;
    std::u16string link(SymbolicLinkName->Buffer, SymbolicLinkName->Length / sizeof(WCHAR));
    InterfaceEntry entry{};
    bool found = false;
    {
        auto& table = Interfaces();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& e : table.entries)
            if (SameText(e.link, link)) {
                // The entry is copied so that the registry calls below run without the table's
                // lock.
                entry = e;
                found = true;
            }
    }
    if (!found) return STATUS_OBJECT_NAME_NOT_FOUND;
    return CreateKeyPath(InterfaceKeyPath(entry) + u"\\Device Parameters", DeviceInterfaceKey);
}
