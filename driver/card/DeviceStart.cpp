// Start of a card: resources, hardware, the operating-system and naming
// settings, the infrared transceiver, the filter factories and the country.
#include "driver/card/DeviceObject.h"

#include "driver/components/infrared/IrClassPort.h"
#include "driver/components/infrared/IrTransceiver.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/os/WideString.h"
#include "driver/frame/registry/WindowsVersionSettings.h"

namespace {

constexpr ULONG NAME_CHARS = 260;
constexpr ULONG PRODUCT_NAME_CHARS = 100;
constexpr ULONG VERSION_CHARS = 50;
// Longest "Prefix" value taken; a longer one gives the default prefix.
constexpr ULONG PREFIX_MAX_CHARS = 32;

const char MEDIA_CENTER_KEY[] = "\\REGISTRY\\MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Media Center";

PCSTR DefaultPrefix(ULONG deviceId, ULONG i2cBusSpeed) {
    switch (deviceId) {
    case 0x5500: return i2cBusSpeed == 3 ? "KALVO Orbicast3" : "5500";
    case 0x5501: return "5501";
    case 0x5502: return "5502";
    case 0x5631: return "5631";
    default: return "550x";
    }
}

} // namespace

NTSTATUS CDeviceObject::Start(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated,
                              PCM_RESOURCE_LIST untranslated) {
    UNREFERENCED_PARAMETER(irp);
    UNREFERENCED_PARAMETER(untranslated);
    // 1. A card without a table slot starts nothing.
    if (status != RES_OK || !translated || !device) return STATUS_UNSUCCESSFUL;

    // 2. The card's PCI device (slot) number, part of its filters' identities.
    ULONG address = 0;
    ULONG returned = 0;
    pciDeviceNumber = 0;
    if (NT_SUCCESS(IoGetDeviceProperty(device->PhysicalDeviceObject, DevicePropertyAddress, sizeof(address),
                                       &address, &returned)))
        pciDeviceNumber = (address >> 16) & 0xFF;

    // 3, 4. Resources and hardware.
    if (!NT_SUCCESS(ParseResources(device, translated))) return STATUS_UNSUCCESSFUL;
    if (InitHardware(device) != RES_OK) {
        ReleaseHardware();
        UnmapRegisters();
        return STATUS_UNSUCCESSFUL;
    }

    // 5. Operating system and Media Center.
    OsVersion6OrLater = 0;
    mediaCenter = 0;
    CHAR text[NAME_CHARS + 1] = {};
    ReadCachedWindowsVersionString(registry, "OS_ProductName", "ProductName", text, PRODUCT_NAME_CHARS + 1);
    ReadCachedWindowsVersionString(registry, "OS_Version", "CurrentVersion", text, VERSION_CHARS + 1);
    osMajorVersion = (UCHAR)(LeadingDecimal(text) & 0xFF);
    OsVersion6OrLater = osMajorVersion > 5 ? 1 : 0;
    ULONG value = 0;
    if (registry->ReadDword("MCE", &value, "Parameters", 0) == RES_OK && value != 0) {
        mediaCenter = value & 0xFF;
    } else {
        text[0] = '\0';
        if (registry->ReadStringAbsolute(VERSION_CHARS + 1, text, MEDIA_CENTER_KEY, "Ident", 0) == RES_OK &&
            text[0] != '\0') {
            mediaCenter = 1;
            registry->WriteString("MCE Version", text, "Parameters");
        }
        registry->WriteDword("MCE", mediaCenter, "Parameters");
    }

    // 6. Settings for the filters and the decoders.
    registry->ReadDword("UseHD", &useHd, "Parameters", 0);
    registry->ReadDword("Ignore_AFC_Mapping", &value, "Parameters", 0);
    ignoreAfcMapping = (UCHAR)value;
    registry->ReadDword("PortOpen", &value, "VideoDecoder", 0);
    portOpen = (UCHAR)value;
    ULONG i2cBusSpeed = 0;
    registry->ReadDword("I2CBusSpeed", &i2cBusSpeed, "Parameters", 0);

    // 7-9. The device-name prefix: "Prefix" when it has at most 32
    // characters, else the default of the bridge.
    PCSTR defaultPrefix = DefaultPrefix(identity.DeviceId, i2cBusSpeed);
    registry->ReadDword("AddIndex", &addIndex, "Parameters", 0);
    // Every copy is bounded by its buffer and terminated.
    RtlStringCbCopyA(text, sizeof(text), defaultPrefix);
    registry->ReadString("Prefix", text, sizeof(text), "Parameters", defaultPrefix);
    if (BoundedLength(text, PREFIX_MAX_CHARS) > PREFIX_MAX_CHARS) RtlStringCbCopyA(text, sizeof(text), defaultPrefix);
    RtlStringCbCopyA(prefix, sizeof(prefix), text);
    RtlStringCbCopyA(prefixBase, sizeof(prefixBase), prefix);

    // 10-13. What the board image built: its infrared, its filters, the
    // country for its tuners.
    return StartBoard(device);
}

NTSTATUS CDeviceObject::StartBoard(PKSDEVICE device) {
    // 10. The infrared transceiver.
    if (irPort && irPort->GetStatus() == RES_OK) {
        if (CIrTransceiver* transceiver = irPort->GetTransceiver()) {
            transceiver->Start();
            if (transceiver->IsStarted()) transceiver->ResumeReceive();
        }
    }

    // 11. The main device filter; without it the card offers nothing.
    NTSTATUS created = CreateMainFilterFactory(device);
    if (!NT_SUCCESS(created)) {
        ReleaseHardware();
        UnmapRegisters();
        return created;
    }
    // 12. Path by path, the components opened and the filters made; what a
    // failure leaves stays until Stop.
    created = CreatePathFilterFactories(device);
    if (!NT_SUCCESS(created)) return created;

    // 13. The country for the tuners.
    ApplyCountrySetting();
    // A started card serves the infrared class codes again (after a
    // release or a removal that was cancelled).
    InterlockedExchange(&removing, 0);
    return STATUS_SUCCESS;
}
