// One filter factory over a private copy of a static filter descriptor, the
// device interfaces of a factory, and the values written into their keys.
//
// The copy's reference GUID carries the filter's standard (bytes 12-13), the
// card's PCI device number (byte 14) and the path (byte 15): the filter finds
// its path again from byte 15, and two cards or two paths never share a
// reference string. The first medium of every pin gets an Id made of the
// standard's index, the card's table slot, its PCI device number and the
// path, so that graph builders join the filters of one card and path only.
#include "driver/card/DeviceObject.h"

#include "platform/bda.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/os/WideString.h"
#include "driver/streaming/MainDeviceFilter.h"
#include "driver/streaming/StreamPin.h"

namespace {

constexpr ULONG FRIENDLY_NAME_CHARS = 260;
// A counted string holds at most 32767 characters.
constexpr size_t LINK_MAX_CHARS = 32767;
// The value every interface of the card carries as "RavnType".
const WCHAR kCaptureTypeText[] = u"Cap5260 Capture";
const WCHAR kInterfacesSubkey[] = u"Interfaces";
const WCHAR kCapabilitiesSubkey[] = u"Capabilities";
// The capability value of the encoder interfaces, and its data.
const WCHAR kEncoderCapabilityName[] = u"{BB4FAA02-596C-4129-8FB3-74E75421FA02}";
constexpr ULONG ENCODER_CAPABILITY_VALUE = 1;

// 1 + the bit number of a standard that is a single bit of 0x1..0x8000, else 0.
ULONG StandardIndex(ULONG standard) {
    for (ULONG bit = 0; bit < 16; ++bit)
        if (standard == (1u << bit)) return bit + 1;
    return 0;
}

NTSTATUS SetValue(HANDLE key, PCWSTR name, ULONG type, PVOID data, ULONG size) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(key, &valueName, 0, type, data, size);
}

// A REG_SZ value; the data includes the terminating null.
NTSTATUS SetStringValue(HANDLE key, PCWSTR name, PCWSTR text) {
    size_t chars = 0;
    NTSTATUS status = RtlStringCchLengthW(text, NTSTRSAFE_MAX_CCH, &chars);
    if (!NT_SUCCESS(status)) return status;
    return SetValue(key, name, REG_SZ, (PVOID)text, (ULONG)((chars + 1) * sizeof(WCHAR)));
}

NTSTATUS SetDwordValue(HANDLE key, PCWSTR name, ULONG value) {
    return SetValue(key, name, REG_DWORD, &value, sizeof(value));
}

// Creates (or opens) a subkey of an open key with full access.
NTSTATUS CreateSubkey(HANDLE parent, PCWSTR name, HANDLE* key) {
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               parent, nullptr);
    return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       nullptr);
}

// Opens the interface key of the factory's interface in one category; false
// when the factory has no such interface (not an error: the factory exists
// without its values).
bool OpenInterfaceKey(CDeviceObject& device, PKSFILTERFACTORY factory, const GUID* category,
                      HANDLE* key, NTSTATUS* status) {
    UNICODE_STRING link = {};
    if (device.FindDeviceInterface(factory, category, &link) != RES_OK) return false;
    *status = IoOpenDeviceInterfaceRegistryKey(&link, GENERIC_WRITE, key);
    RtlFreeUnicodeString(&link);
    return true;
}

} // namespace

NTSTATUS CDeviceObject::KeepFactoryCopy(KSOBJECT_BAG bag, PVOID* item, ULONG size) {
    if (factoryCopies.count == factoryCopies.capacity) {
        const ULONG capacity = factoryCopies.capacity ? factoryCopies.capacity * 2 : 16;
        auto* items = static_cast<PVOID*>(AllocZeroed(capacity * sizeof(PVOID)));
        if (!items) return STATUS_NO_MEMORY;
        if (factoryCopies.count)
            RtlCopyMemory(items, factoryCopies.items, factoryCopies.count * sizeof(PVOID));
        FreeMemory(factoryCopies.items);
        factoryCopies.items = items;
        factoryCopies.capacity = capacity;
    }
    if (!NT_SUCCESS(_KsEdit(bag, item, size, size, DRIVER_ALLOC_TAG))) return STATUS_NO_MEMORY;
    factoryCopies.items[factoryCopies.count++] = *item;
    return STATUS_SUCCESS;
}

NTSTATUS CDeviceObject::CreateFilterFactory(PKSFILTERFACTORY* factory,
                                            const KSFILTER_DESCRIPTOR** descriptorCopy, ULONG path,
                                            PKSDEVICE ksDevice, const KSFILTER_DESCRIPTOR* descriptor,
                                            const BDA_FILTER_TEMPLATE* bdaTemplate, ULONG standard) {
    if (!descriptorCopy || (bdaTemplate && !factory)) return STATUS_UNSUCCESSFUL;
    if (!ksDevice || !descriptor) return STATUS_UNSUCCESSFUL;
    if (descriptor->PinDescriptorsCount &&
        (!descriptor->PinDescriptors || descriptor->PinDescriptorSize < sizeof(KSPIN_DESCRIPTOR_EX)))
        return STATUS_UNSUCCESSFUL;
    const KSOBJECT_BAG bag = ksDevice->Bag;

    // 1. The copies, in the device's bag: they live as long as the device
    // (the release at stop frees them with the factories).
    auto* copy = const_cast<KSFILTER_DESCRIPTOR*>(descriptor);
    if (!NT_SUCCESS(KeepFactoryCopy(bag, reinterpret_cast<PVOID*>(&copy), sizeof(*copy))))
        return STATUS_NO_MEMORY;
    if (copy->ReferenceGuid) {
        auto* guid = const_cast<GUID*>(copy->ReferenceGuid);
        if (!NT_SUCCESS(KeepFactoryCopy(bag, reinterpret_cast<PVOID*>(&guid), sizeof(*guid))))
            return STATUS_NO_MEMORY;
        guid->Data4[4] = (UCHAR)(standard >> 8);
        guid->Data4[5] = (UCHAR)standard;
        guid->Data4[6] = (UCHAR)pciDeviceNumber;
        guid->Data4[7] = (UCHAR)path;
        copy->ReferenceGuid = guid;
    }
    if (copy->PinDescriptorsCount) {
        const ULONG64 bytes = (ULONG64)copy->PinDescriptorsCount * copy->PinDescriptorSize;
        if (bytes > 0xFFFFFFFFull) return STATUS_UNSUCCESSFUL;
        auto* pins = reinterpret_cast<PUCHAR>(const_cast<KSPIN_DESCRIPTOR_EX*>(copy->PinDescriptors));
        if (!NT_SUCCESS(KeepFactoryCopy(bag, reinterpret_cast<PVOID*>(&pins), (ULONG)bytes)))
            return STATUS_NO_MEMORY;
        copy->PinDescriptors = reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(pins);
        const ULONG mediumId = StandardIndex(standard) << 24 | (tableSlot & 0xFF) << 16 |
                               (pciDeviceNumber & 0xFF) << 8 | (path & 0xFF);
        for (ULONG i = 0; i < copy->PinDescriptorsCount; ++i) {
            auto* pin = reinterpret_cast<KSPIN_DESCRIPTOR_EX*>(pins + (SIZE_T)i * copy->PinDescriptorSize);
            KSPIN_DESCRIPTOR& shape = pin->PinDescriptor;
            if (!shape.MediumsCount || !shape.Mediums) continue;
            auto* mediums = const_cast<KSPIN_MEDIUM*>(shape.Mediums);
            if (!NT_SUCCESS(KeepFactoryCopy(bag, reinterpret_cast<PVOID*>(&mediums),
                                            shape.MediumsCount * (ULONG)sizeof(KSPIN_MEDIUM))))
                return STATUS_NO_MEMORY;
            mediums[0].Id = mediumId;
            shape.Mediums = mediums;
        }
    }

    PKSFILTERFACTORY made = nullptr;
    if (!bdaTemplate) {
        // 2. A plain kernel-streaming factory.
        if (!NT_SUCCESS(KsCreateFilterFactory(ksDevice->FunctionalDeviceObject, copy, nullptr, nullptr, 0,
                                              nullptr, nullptr, &made)) ||
            !made)
            return STATUS_UNSUCCESSFUL;
        if (!NT_SUCCESS(KsFilterFactoryUpdateCacheData(made, copy))) return STATUS_UNSUCCESSFUL;
    } else {
        // 3. A broadcast factory over a copy of the template that points at
        // the descriptor copy.
        auto* templateCopy = const_cast<BDA_FILTER_TEMPLATE*>(bdaTemplate);
        if (!NT_SUCCESS(
                KeepFactoryCopy(bag, reinterpret_cast<PVOID*>(&templateCopy), sizeof(*templateCopy))))
            return STATUS_NO_MEMORY;
        templateCopy->pFilterDescriptor = copy;
        if (!NT_SUCCESS(BdaCreateFilterFactoryEx(ksDevice, copy, templateCopy, &made)) || !made)
            return STATUS_UNSUCCESSFUL;
        if (!NT_SUCCESS(BdaFilterFactoryUpdateCacheData(made, copy))) return STATUS_UNSUCCESSFUL;
    }
    // 4. The copy for the caller.
    if (factory) *factory = made;
    *descriptorCopy = copy;
    return STATUS_SUCCESS;
}

RESULT CDeviceObject::FindDeviceInterface(PKSFILTERFACTORY factory, const GUID* category,
                                          PUNICODE_STRING symbolicLink) {
    if (!factory || !category || !symbolicLink) return RES_INVALID_ARG;
    const KSFILTER_DESCRIPTOR* descriptor = factory->FilterDescriptor;
    PKSDEVICE ksDevice = KsGetDevice(factory);
    if (!descriptor || !descriptor->ReferenceGuid || !ksDevice) return RES_NOT_FOUND;
    PWSTR links = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(category, ksDevice->PhysicalDeviceObject,
                                          DEVICE_INTERFACE_INCLUDE_NONACTIVE, &links)) ||
        !links)
        return RES_NOT_FOUND;

    // The list holds terminated links and ends with an empty one. A link's
    // reference string is the filter's reference GUID in braces at its end:
    // every tail is tried as a GUID.
    RESULT result = RES_NOT_FOUND;
    for (PWSTR link = links; *link && result == RES_NOT_FOUND;) {
        size_t chars = 0;
        if (!NT_SUCCESS(RtlStringCchLengthW(link, LINK_MAX_CHARS, &chars))) break;
        for (size_t start = 0; start < chars; ++start) {
            UNICODE_STRING tail = {(USHORT)((chars - start) * sizeof(WCHAR)),
                                   (USHORT)((chars - start) * sizeof(WCHAR)), link + start};
            GUID guid;
            if (!NT_SUCCESS(RtlGUIDFromString(&tail, &guid)) || !(guid == *descriptor->ReferenceGuid))
                continue;
            // A new string, made through an ANSI copy of the link.
            UNICODE_STRING found = {(USHORT)(chars * sizeof(WCHAR)), (USHORT)(chars * sizeof(WCHAR)), link};
            ANSI_STRING ansi = {};
            result = RES_NO_MEMORY;
            if (NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &found, TRUE))) {
                if (NT_SUCCESS(RtlAnsiStringToUnicodeString(symbolicLink, &ansi, TRUE))) result = RES_OK;
                RtlFreeAnsiString(&ansi);
            }
            break;
        }
        link += chars + 1;
    }
    ExFreePool(links);
    return result;
}

NTSTATUS CDeviceObject::WriteInterfaceValues(PKSFILTERFACTORY factory, PCWSTR proxyClass,
                                             PCSTR friendlyName, ULONG tunerInstanceId) {
    const KSFILTER_DESCRIPTOR* descriptor = factory ? factory->FilterDescriptor : nullptr;
    if (!descriptor || !proxyClass || !friendlyName) return STATUS_UNSUCCESSFUL;
    CWideString name;
    if (!name.Set(friendlyName, FRIENDLY_NAME_CHARS)) return STATUS_UNSUCCESSFUL;
    for (ULONG i = 0; i < descriptor->CategoriesCount; ++i) {
        HANDLE key = nullptr;
        NTSTATUS status = STATUS_SUCCESS;
        // A category without the interface ends the walk without an error.
        if (!OpenInterfaceKey(*this, factory, &descriptor->Categories[i], &key, &status))
            return STATUS_SUCCESS;
        if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
        status = SetStringValue(key, u"CLSID", proxyClass);
        if (NT_SUCCESS(status)) status = SetStringValue(key, u"FriendlyName", name.Text());
        if (NT_SUCCESS(status)) status = SetStringValue(key, u"RavnType", kCaptureTypeText);
        if (NT_SUCCESS(status) && tunerInstanceId)
            status = SetDwordValue(key, u"TunerInstanceID", tunerInstanceId);
        ZwClose(key);
        if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

void CDeviceObject::WriteEncoderInterfaceValues(PKSFILTERFACTORY factory, PCWSTR proxyClass,
                                                PCWSTR interfaceGuid, PCSTR friendlyName) {
    const KSFILTER_DESCRIPTOR* descriptor = factory ? factory->FilterDescriptor : nullptr;
    if (!descriptor || !proxyClass || !interfaceGuid || !friendlyName) return;
    CWideString name;
    if (!name.Set(friendlyName, FRIENDLY_NAME_CHARS)) return;
    for (ULONG i = 0; i < descriptor->CategoriesCount; ++i) {
        HANDLE key = nullptr;
        NTSTATUS status = STATUS_SUCCESS;
        if (!OpenInterfaceKey(*this, factory, &descriptor->Categories[i], &key, &status) ||
            !NT_SUCCESS(status))
            return;
        status = SetStringValue(key, u"CLSID", proxyClass);
        if (NT_SUCCESS(status)) status = SetStringValue(key, u"FriendlyName", name.Text());
        HANDLE interfaces = nullptr, interfaceKey = nullptr, capabilities = nullptr;
        if (NT_SUCCESS(status)) status = CreateSubkey(key, kInterfacesSubkey, &interfaces);
        if (NT_SUCCESS(status)) status = CreateSubkey(interfaces, interfaceGuid, &interfaceKey);
        if (NT_SUCCESS(status)) status = SetStringValue(interfaceKey, u"@", u" ");
        if (NT_SUCCESS(status)) status = CreateSubkey(key, kCapabilitiesSubkey, &capabilities);
        if (NT_SUCCESS(status))
            status = SetDwordValue(capabilities, kEncoderCapabilityName, ENCODER_CAPABILITY_VALUE);
        if (capabilities) ZwClose(capabilities);
        if (interfaceKey) ZwClose(interfaceKey);
        if (interfaces) ZwClose(interfaces);
        ZwClose(key);
        if (!NT_SUCCESS(status)) return;
    }
}

namespace {

// Visits every open filter of the device's factories, under the device
// mutex (the filter lists) and the filter's control mutex (its handlers and
// state changes run under it).
template <typename Visit> void ForEachOpenFilter(PDEVICE_OBJECT fdo, Visit visit) {
    PKSDEVICE ksDevice = fdo ? KsGetDeviceForDeviceObject(fdo) : nullptr;
    if (!ksDevice) return;
    KsAcquireDevice(ksDevice);
    for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(ksDevice); factory;
         factory = KsFilterFactoryGetNextSiblingFilterFactory(factory)) {
        for (PKSFILTER filter = KsFilterFactoryGetFirstChildFilter(factory); filter;
             filter = KsFilterGetNextSiblingFilter(filter)) {
            KsFilterAcquireControl(filter);
            visit(filter);
            KsFilterReleaseControl(filter);
        }
    }
    KsReleaseDevice(ksDevice);
}

} // namespace

void CDeviceObject::DetachOpenMainFilters() {
    ForEachOpenFilter(fdo, [](PKSFILTER filter) {
        if (!IsMainDeviceFilter(filter)) return;
        if (CMainDeviceFilter* context = MainDeviceFilterOf(filter)) context->ForgetHardware();
    });
}

void CDeviceObject::FailOpenPins() {
    ForEachOpenFilter(fdo, [](PKSFILTER filter) {
        const ULONG pinTypes = filter->Descriptor ? filter->Descriptor->PinDescriptorsCount : 0;
        for (ULONG id = 0; id < pinTypes; ++id)
            for (PKSPIN pin = KsFilterGetFirstChildPin(filter, id); pin; pin = KsPinGetNextSiblingPin(pin))
                StreamPinDeviceRemoved(pin);
    });
}

void CDeviceObject::ReleaseFilterFactories() {
    PKSDEVICE ksDevice = fdo ? KsGetDeviceForDeviceObject(fdo) : nullptr;
    if (ksDevice) {
        // Filters still open keep using their descriptors: the copies then
        // stay in the device's bag, which frees them with the device.
        bool open = false;
        for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(ksDevice); factory && !open;
             factory = KsFilterFactoryGetNextSiblingFilterFactory(factory))
            open = KsFilterFactoryGetFirstChildFilter(factory) != nullptr;
        // The device lists no static filters: every factory is one of ours.
        while (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(ksDevice))
            if (!NT_SUCCESS(KsDeleteFilterFactory(factory))) break;
        for (ULONG i = 0; i < factoryCopies.count && !open; ++i)
            KsRemoveItemFromObjectBag(ksDevice->Bag, factoryCopies.items[i], TRUE);
    }
    FreeMemory(factoryCopies.items);
    factoryCopies = {};
}
