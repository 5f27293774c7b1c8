#include "tools/ocqsim/CardReport.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/device/DeviceObject.h"
#include "driver/frame/paths/PathRecord.h"

#include <cstdio>
#include <iomanip>

namespace ocq::tools {

namespace {

struct BitName {
    uint32_t bit;
    const char* name;
};

constexpr BitName kComponentBits[] = {
    {COMPONENT_DECODER_CHIP, "decoder-chip"},
    {COMPONENT_BRIDGE_PATH, "gpio"},
    {COMPONENT_VIDEO_DECODER, "video-decoder"},
    {COMPONENT_AUDIO_DECODER, "audio-decoder"},
    {COMPONENT_EVENT_SOURCE, "event-source"},
    {COMPONENT_CROSSBAR, "crossbar"},
    {COMPONENT_TUNER, "tuner"},
    {COMPONENT_ANALOG_DEMOD, "analog-demod"},
    {COMPONENT_DIGITAL_DEMOD, "digital-demod"},
    {COMPONENT_TYPE_0200, "pin-interrupt"},
    {COMPONENT_ENCODER, "encoder"},
    {COMPONENT_IR, "infrared"},
    {COMPONENT_EEPROM, "eeprom"},
    {COMPONENT_TYPE_2000, "source-mode"},
    {COMPONENT_CI, "common-interface"},
    {COMPONENT_UNSUPPORTED, "unsupported"},
    {COMPONENT_BRIDGE, "bridge"},
    {COMPONENT_HDMI_RECEIVER, "hdmi-receiver"},
    {COMPONENT_NODE_40000000, "node"},
    {0x80000000u, "pci-config"},
};

constexpr BitName kStandardBits[] = {
    {0x1, "ATSC"},    {0x2, "DVB-T"},  {0x4, "DVB-C"},  {0x8, "DVB-S"},
    {0x10, "FM"},     {0x20, "analog-TV"}, {0x40, "ATSC-cable"}, {0x80, "ISDB-T"},
    {0x100, "ISDB-C"}, {0x200, "ISDB-S"}, {0x400, "DMB-TH"},
};

template <size_t N>
std::string BitNames(uint32_t mask, const BitName (&names)[N]) {
    std::string text;
    uint32_t known = 0;
    for (const BitName& b : names) {
        known |= b.bit;
        if (!(mask & b.bit)) continue;
        if (!text.empty()) text += '|';
        text += b.name;
    }
    if (mask & ~known) {
        if (!text.empty()) text += '|';
        text += Hex(mask & ~known, 0);
    }
    return text.empty() ? "-" : text;
}

std::string BridgeModel(ULONG deviceId) {
    switch (deviceId) {
    case 0x5631: return "5631";
    case 0x5500:
    case 0x5501:
    case 0x5502: return "550x (" + Hex(deviceId, 4).substr(2) + ")";
    default: return "unknown (" + Hex(deviceId, 4) + ")";
    }
}

// The type mask of the board record of an id, as the driver parsed it.
bool RecordTypeMask(const CDeviceObject& device, ULONG id, uint32_t* typeMask) {
    const CBoardConfig* config = device.boardConfig;
    if (!config || !config->Records()) return false;
    for (ULONG i = 0; i < config->RecordCount(); ++i) {
        if (config->Records()[i].ComponentId != id) continue;
        *typeMask = config->Records()[i].TypeMask;
        return true;
    }
    return false;
}

// The front-end type of a path: the sub-type of its first tuner record.
bool FrontEndType(const CDeviceObject& device, ULONG path, ULONG* type) {
    const CBoardConfig* config = device.boardConfig;
    if (!config || !config->Records()) return false;
    for (ULONG i = 0; i < config->RecordCount(); ++i) {
        const ComponentRecord& record = config->Records()[i];
        if (record.PathIndex != path || !(record.TypeMask & COMPONENT_TUNER)) continue;
        *type = record.SubType;
        return true;
    }
    return false;
}

} // namespace

std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string ComponentTypeNames(uint32_t typeMask) { return BitNames(typeMask, kComponentBits); }

std::string TunerStandardNames(uint32_t standards) { return BitNames(standards, kStandardBits); }

void PrintIdentity(std::ostream& out, const CDeviceObject& device) {
    const PciIdentity& id = device.identity;
    out << "PCI identity\n"
        << "  vendor " << Hex(id.VendorId, 4) << "  device " << Hex(id.DeviceId, 4) << "  subsystem "
        << Hex(id.SubsystemVendorId, 4) << ":" << Hex(id.SubsystemId, 4) << "  revision " << Hex(id.RevisionId, 2)
        << "\n"
        << "  memory 0 at " << Hex((uint64_t)id.Bar0High << 32 | id.Bar0Low, 8) << " (" << device.window0Length
        << " bytes mapped)  memory 1 at " << Hex((uint64_t)id.Bar1High << 32 | id.Bar1Low, 8) << " ("
        << device.window1Length << " bytes mapped)\n"
        << "  interrupt vector " << Hex(device.interruptVector, 2) << " IRQL " << unsigned(device.interruptIrql)
        << (device.interruptMode ? " latched" : " level-sensitive") << (device.interruptShared ? " shared" : "")
        << "  PCI device number " << device.pciDeviceNumber << "\n";
}

void PrintBridge(std::ostream& out, const CDeviceObject& device) {
    out << "bridge\n";
    if (!device.bridge) {
        out << "  none (hardware start-up did not make one)\n";
        return;
    }
    ULONG power = 0xFFFFFFFF;
    const RESULT powerResult = device.bridge->GetPowerState(&power);
    out << "  model " << BridgeModel(device.identity.DeviceId) << "  revision " << device.identity.RevisionId
        << "  status " << device.bridge->GetStatus() << "  power state "
        << (powerResult == RES_OK ? "D" + std::to_string(power) : "unknown") << "\n";
    if (device.identity.DeviceId == 0x5631)
        out << "  strap word " << Hex(device.strapWord, 8) << "  analog capture "
            << (device.analogCaptureEnabled ? "enabled" : "absent") << "\n";
    out << "  device-name prefix \"" << device.prefix << "\"  OS build " << device.osBuild << "\n";
}

void PrintPaths(std::ostream& out, const CDeviceObject& device) {
    const ULONG count = device.paths.Count();
    out << "capture paths (" << count << ")\n";
    for (ULONG i = 0; i < count; ++i) {
        const PathRecord* path = device.paths.Get(i);
        if (!path) continue;
        ULONG frontEndType = 0;
        const std::string tuner = FrontEndType(device, path->pathIndex, &frontEndType)
                                      ? " (tuner record: front-end type " + std::to_string(frontEndType) + ")"
                                      : "";
        out << "  path " << path->pathIndex << "  components " << Hex(path->componentMask, 8) << " "
            << ComponentTypeNames(path->componentMask) << "\n"
            << "         front end " << (path->frontEnd ? "present" : "none") << tuner << "  tuner standards "
            << Hex(path->tunerStandards, 4) << " " << TunerStandardNames(path->tunerStandards) << "\n";
    }
}

void PrintDirectory(std::ostream& out, CDeviceObject& device) {
    const ULONG count = device.directory.Count();
    out << "component directory (" << count << " entries)\n"
        << "   id parent bus type       sub-type path object       kinds (board record -> created)\n";
    ULONG unused = 0;
    for (ULONG id = 0; id < count; ++id) {
        ComponentDirectoryEntry* entry = nullptr;
        if (device.directory.Get(id, &entry) != RES_OK || !entry) continue;
        const ComponentRecordHeader& h = entry->Header;
        if (h.HeaderSize == 0 && !entry->Object && !entry->Table) {
            ++unused;
            continue;
        }
        // Entries made by the device object itself (bridge, EEPROM, PCI
        // configuration) have no board record of their own, or keep their
        // header whatever the record says.
        uint32_t recordType = 0;
        const bool fromBoard = RecordTypeMask(device, id, &recordType) && id != COMPONENT_ID_BRIDGE;
        const std::string kinds = fromBoard ? ComponentTypeNames(recordType) + " -> " + ComponentTypeNames(h.TypeMask)
                                            : ComponentTypeNames(h.TypeMask) + " (device object)";
        char line[96];
        std::snprintf(line, sizeof line, "  %3lu %6s %3s %-10s %-8s %4s %-12s ", static_cast<unsigned long>(id),
                      h.ParentId == 255 ? "-" : std::to_string(h.ParentId).c_str(),
                      h.BusIndex == 255 ? "-" : std::to_string(h.BusIndex).c_str(),
                      Hex(fromBoard ? recordType : h.TypeMask, 8).c_str(), Hex(h.SubType, 4).c_str(),
                      h.PathIndex == 255 ? "-" : std::to_string(h.PathIndex).c_str(),
                      entry->Object ? (entry->Table ? "object+table" : "object")
                                    : (entry->Table ? "table" : "empty"));
        out << line << kinds << "\n";
    }
    if (unused) out << "  (" << unused << " unused " << (unused == 1 ? "entry" : "entries") << ")\n";
}

} // namespace ocq::tools
