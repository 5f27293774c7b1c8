/*
 * Prints what a started card consists of and what state it is in, as sections of plain text. The
 * printing functions read the device object, its paths and its component directory, and do not
 * depend on one another or on an order of calls. Where a live object does not tell its model or
 * kind, helpers look it up in the board configuration by path index and type bit. Sections on
 * HDMI, source-mode and encoder hardware print nothing, not even a heading, when the card has
 * none.
 */
#include "tools/ocqsim/CardReport.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/components/encoders/DualEncoder.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/encoders/EncoderPairTable.h"
#include "driver/components/hdmi/HdmiEventSource.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/components/hdmi/Rqh7790Lib.h"
#include "driver/components/SourceModeComponent.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "tools/ocqsim/ComponentAvailability.h"

#include <cstdio>
#include <iomanip>

namespace ocq::tools {

namespace {

// One bit of a mask and the word printed for it. The order of a table is the order of the words in
// the output.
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

// Joins the names of the set bits with '|' and puts bits without a name behind them as one hex
// number. With the standards table, 0x3 gives "ATSC|DVB-T", 0x803 gives "ATSC|DVB-T|0x800" and 0
// gives "-".
template <size_t N>
std::string BitNames(uint32_t mask, const BitName (&names)[N]) {
    std::string text;
    uint32_t known = 0;
    for (const BitName& b : names) {
        // Collected for unset bits too, so that what is left of the mask after the loop is what
        // the table has no name for.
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
    // substr drops the "0x" that Hex puts in front: 0x5501 prints as "550x (5501)".
    case 0x5502: return "550x (" + Hex(deviceId, 4).substr(2) + ")";
    default: return "unknown (" + Hex(deviceId, 4) + ")";
    }
}

bool IsDeviceObjectEntry(const CDeviceObject& device, const CPoolObject* object) {
    const CPoolObject* own[] = {device.bridge, device.eepromNode, device.pciConfigNode};
    // Compares identity, not type. A member that is null is passed over, so a null object does not
    // count as the device's own.
    for (const CPoolObject* o : own)
        if (o && o == object) return true;
    return false;
}

// "12 (out of memory)": the creators' codes as the board set-up uses them.
std::string ResultName(RESULT result) {
    const char* meaning = nullptr;
    switch (result) {
    case RES_INVALID_ARG: meaning = "bad settings"; break;
    case RES_NOT_FOUND: meaning = "a settings block it needs is missing"; break;
    case RES_DEVICE_REMOVED: meaning = "its parent or path is missing"; break;
    case RES_NO_MEMORY: meaning = "no memory or bus, or no model for its sub-type"; break;
    case RES_BUSY: meaning = "its path slot is taken by an earlier record"; break;
    case RES_NOT_INITIALIZED: meaning = "the board configuration is not ready"; break;
    case RES_NOT_SUPPORTED: meaning = "not supported for this sub-type or card"; break;
    case RES_TOO_LONG: meaning = "its parent id lies beyond the directory"; break;
    default: break;
    }
    // The number is printed in any case, so a code without a meaning in the list can still be
    // looked up.
    return std::to_string(result) + (meaning ? std::string(" (") + meaning + ")" : std::string());
}

// The front-end type of a path: the sub-type of its first tuner record.
bool FrontEndType(const CDeviceObject& device, ULONG path, ULONG* type) {
    const CBoardConfig* config = device.boardConfig;
    // Without a configuration or its records the answer is false and the output stays untouched.
    // The callers therefore give their variable a starting value; the two lookups below work in
    // the same way.
    if (!config || !config->Records()) return false;
    for (ULONG i = 0; i < config->RecordCount(); ++i) {
        const ComponentRecord& record = config->Records()[i];
        // TypeMask can have several bits set, so the record is tested for the tuner bit and not
        // compared as a whole.
        if (record.PathIndex != path || !(record.TypeMask & COMPONENT_TUNER)) continue;
        *type = record.SubType;
        return true;
    }
    return false;
}

// The sub-type of a path's HDMI receiver record: the receiver model.
bool HdmiReceiverModel(const CDeviceObject& device, ULONG path, ULONG* model) {
    const CBoardConfig* config = device.boardConfig;
    if (!config || !config->Records()) return false;
    for (ULONG i = 0; i < config->RecordCount(); ++i) {
        const ComponentRecord& record = config->Records()[i];
        if (record.PathIndex != path || !(record.TypeMask & COMPONENT_HDMI_RECEIVER)) continue;
        *model = record.SubType;
        return true;
    }
    return false;
}

// The sub-type of a path's encoder record: the encoder's kind.
bool EncoderSubType(const CDeviceObject& device, ULONG path, ULONG* subType) {
    const CBoardConfig* config = device.boardConfig;
    if (!config || !config->Records()) return false;
    for (ULONG i = 0; i < config->RecordCount(); ++i) {
        const ComponentRecord& record = config->Records()[i];
        if (record.PathIndex != path || !(record.TypeMask & COMPONENT_ENCODER)) continue;
        *subType = record.SubType;
        return true;
    }
    return false;
}

const char* EncoderKindName(ULONG subType) {
    switch (subType) {
    case 0: return "single-channel I2C encoder";
    case 5: return "dual-channel encoder";
    case 128: return "pin-driven encoder";
    default: return "unknown encoder";
    }
}

const char* EncoderStateName(ULONG state) {
    switch (state) {
    case ENCODER_STATE_RESET: return "reset";
    case ENCODER_STATE_STOPPED: return "stopped";
    case ENCODER_STATE_READY: return "ready";
    case ENCODER_STATE_PAUSED: return "paused";
    case ENCODER_STATE_RUNNING: return "running";
    case ENCODER_STATE_STOPPED_AFTER_RUN: return "stopped after running";
    case ENCODER_STATE_TRANSITION: return "in transition";
    case 0: return "none set yet";
    default: return "unknown";
    }
}

// The path whose encoder is this object, or "-".
std::string PathOfEncoder(const CDeviceObject& device, const CEncoderBase* encoder) {
    // The test for a null encoder belongs in the condition: a path without an encoder holds null
    // as well and would otherwise be taken for a match.
    for (ULONG i = 0; encoder && i < device.paths.Count(); ++i)
        if (const PathRecord* path = device.paths.Get(i); path && path->encoder == encoder)
            return std::to_string(path->pathIndex);
    return "-";
}

// The names bring their own leading space and brackets, so an unknown model adds nothing after its
// number.
const char* HdmiModelName(ULONG model) {
    switch (model) {
    case 1: return " (RQH7790)";
    case 3: return " (RQH7611)";
    default: return "";
    }
}

const char* HdmiFormatName(ULONG format) {
    switch (format) {
    case HDMI_FORMAT_480P60: return "720 x 480p60";
    case HDMI_FORMAT_720P60: return "1280 x 720p60";
    case HDMI_FORMAT_1080I60: return "1920 x 1080i60";
    case HDMI_FORMAT_480I60: return "720 x 480i60";
    case HDMI_FORMAT_1080P30: return "1920 x 1080p30";
    case HDMI_FORMAT_576P50: return "720 x 576p50";
    case HDMI_FORMAT_720P50: return "1280 x 720p50";
    case HDMI_FORMAT_1080I50: return "1920 x 1080i50";
    case HDMI_FORMAT_576I50: return "720 x 576i50";
    case HDMI_FORMAT_1080P25: return "1920 x 1080p25";
    case HDMI_FORMAT_1080P24: return "1920 x 1080p24";
    case HDMI_FORMAT_640P60: return "640 x 480p60";
    case HDMI_FORMAT_SYNC_MISMATCH: return "480-line 60 Hz timing with an unknown sync width";
    case HDMI_FORMAT_NONE: return "none";
    default: return "unknown";
    }
}

// The sample rate the HD audio pin takes for a rate code.
unsigned AudioPinRate(ULONG rate) {
    // Codes other than the two named ones count as 48000, including a code that the receiver did
    // not set.
    return rate == HDMI_AUDIO_RATE_32000 ? 32000 : rate == HDMI_AUDIO_RATE_44100 ? 44100 : 48000;
}

// Why a created entry holds neither object nor table: what the record made
// lives in its path (the HDMI receiver's and event source's tables, the pin
// interrupt's settings), or the driver makes nothing of the record.
std::string EmptyEntryReason(CDeviceObject& device, const ComponentRecord& record) {
    // An index beyond the path table gives null. No holder is named then, and the text falls
    // through to the last line.
    PathRecord* path = record.PathIndex < device.paths.Count() ? device.paths.Get(record.PathIndex) : nullptr;
    std::string held;
    const auto add = [&](const char* what) { held += (held.empty() ? "" : ", ") + std::string(what); };
    // Both halves are needed: the path may hold a table that another record made, and the type bit
    // shows that this record is one that asks for it.
    if (path && (record.TypeMask & COMPONENT_HDMI_RECEIVER) && path->hdmi.receiver) add("receiver table");
    if (path && (record.TypeMask & COMPONENT_EVENT_SOURCE) && path->hdmi.eventSource) add("event source table");
    if (path && (record.TypeMask & COMPONENT_TYPE_0200) && path->pinInterrupt) add("pin interrupt settings");
    if (!held.empty()) return "created: its " + held + " held by path " + std::to_string(record.PathIndex);
    return "nothing created: the driver builds no object for this record on this board";
}

} // namespace

// digits is the least number of digits after the "0x", not a limit: with 4, the value 0x5 gives
// "0x0005" and 0x12345 stays "0x12345". The buffer has room for the 16 digits of a full 64-bit
// value.
std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string ComponentTypeNames(uint32_t typeMask) { return BitNames(typeMask, kComponentBits); }

std::string TunerStandardNames(uint32_t standards) { return BitNames(standards, kStandardBits); }

void PrintIdentity(std::ostream& out, const CDeviceObject& device) {
    const PciIdentity& id = device.identity;
    // The memory addresses are joined from two 32-bit halves. The high half is widened before the
    // shift, as a shift by 32 is not defined for a 32-bit value: high 0x1 and low 0xF0000000 give
    // 0x1f0000000.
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
        // The lines below call the bridge object, so the section ends here without one, and the
        // name prefix and the OS build are left out with them.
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
        // The heading counts the slots of the table, empty ones included, so fewer paths than that
        // number may be listed.
        if (!path) continue;
        ULONG frontEndType = 0;
        std::string tuner;
        // The type comes from the board record and not from the path, so it is shown even when no
        // front end was made. That is also the case in which the "not built yet" note can appear.
        if (FrontEndType(device, path->pathIndex, &frontEndType)) {
            tuner = " (tuner record: front-end type " + std::to_string(frontEndType);
            if (!path->frontEnd && FrontEndNotBuiltYet(frontEndType)) tuner += ", not built yet";
            tuner += ")";
        }
        out << "  path " << path->pathIndex << "  components " << Hex(path->componentMask, 8) << " "
            << ComponentTypeNames(path->componentMask) << "\n"
            << "         front end " << (path->frontEnd ? "present" : "none") << tuner << "  tuner standards "
            << Hex(path->tunerStandards, 4) << " " << TunerStandardNames(path->tunerStandards) << "\n";
    }
}

// Puts two sources side by side for each id: the entry as creation left it and the board record it
// came from. The kinds column shows the record's type, an arrow and the type in the entry's
// header, so a difference tells what creation made of the record. Ids with nothing behind them are
// just counted.
void PrintDirectory(std::ostream& out, CDeviceObject& device) {
    const ULONG count = device.directory.Count();
    out << "component directory (" << count << " entries)\n"
        << "   id parent bus type       sub-type path object       kinds (board record -> created)\n";
    ULONG unused = 0;
    for (ULONG id = 0; id < count; ++id) {
        ComponentDirectoryEntry* entry = nullptr;
        if (device.directory.Get(id, &entry) != RES_OK || !entry) continue;
        // The bridge, the EEPROM node and the PCI configuration node are the
        // device object's own: they keep their type whatever board record
        // shares their id.
        const bool deviceObject = entry->Object && IsDeviceObjectEntry(device, entry->Object);
        ComponentRecord record = {};
        // The order of the conditions matters: the configuration is asked after its pointer and
        // its status have been checked. The record stays zeroed otherwise and is read further down
        // just when fromBoard is set.
        const bool fromBoard = !deviceObject && device.boardConfig && device.boardConfig->Status == RES_OK &&
                               device.boardConfig->GetComponent(id, &record) == RES_OK;
        const bool hasHeader = entry->Header.HeaderSize != 0;
        // An entry without a header is not unused as such: a board record whose creation failed
        // early looks the same and has to be listed with its reason.
        if (!deviceObject && !fromBoard && !hasHeader && !entry->Object && !entry->Table) {
            ++unused;
            continue;
        }
        ComponentRecordHeader h = entry->Header;
        // The type mask is not taken over from the record, so that the part after the arrow still
        // shows what the entry itself holds.
        if (!hasHeader && fromBoard) {
            // Creation stopped before the entry got its header: show the record's.
            h.ParentId = record.ParentId;
            h.BusIndex = record.BusIndex;
            h.SubType = record.SubType;
            h.PathIndex = record.PathIndex;
        }
        std::string kinds = fromBoard ? ComponentTypeNames(record.TypeMask) + " -> " + ComponentTypeNames(h.TypeMask)
                                      : ComponentTypeNames(h.TypeMask) + " (device object)";
        // An entry with an object counts as built, whatever its result code. Without one, a
        // failure code is either a kind known as not built yet or a real failure with its meaning.
        // A good result with neither object nor table goes to the second branch, which says where
        // the outcome is kept.
        if (fromBoard && !entry->Object && entry->CreateResult != RES_OK) {
            const std::string notBuilt =
                ComponentNotBuiltYet(record.TypeMask, record.SubType, device.identity.DeviceId == 0x5631);
            kinds += notBuilt.empty() ? "  creation failed: " + ResultName(entry->CreateResult)
                                      : "  not built yet: " + notBuilt + " (" +
                                            std::to_string(entry->CreateResult) + ")";
        } else if (fromBoard && !entry->Object && !entry->Table) {
            kinds += "  " + EmptyEntryReason(device, record);
        }
        char line[96];
        // 255 stands for no parent, no bus or no path and prints as "-". The temporary strings
        // live until the call is over, so their pointers hold for its length. The columns take 55
        // characters at their set widths; the kinds can be much longer and are therefore printed
        // outside this buffer.
        std::snprintf(line, sizeof line, "  %3lu %6s %3s %-10s %-8s %4s %-12s ", static_cast<unsigned long>(id),
                      h.ParentId == 255 ? "-" : std::to_string(h.ParentId).c_str(),
                      h.BusIndex == 255 ? "-" : std::to_string(h.BusIndex).c_str(),
                      Hex(fromBoard ? record.TypeMask : h.TypeMask, 8).c_str(), Hex(h.SubType, 4).c_str(),
                      h.PathIndex == 255 ? "-" : std::to_string(h.PathIndex).c_str(),
                      entry->Object ? (entry->Table ? "object+table" : "object")
                                    : (entry->Table ? "table" : "empty"));
        out << line << kinds << "\n";
    }
    if (unused) out << "  (" << unused << " unused " << (unused == 1 ? "entry" : "entries") << ")\n";
}

void PrintHdmiReceivers(std::ostream& out, CDeviceObject& device) {
    bool any = false;
    for (ULONG i = 0; i < device.paths.Count(); ++i) {
        PathRecord* path = device.paths.Get(i);
        HdmiReceiverOps* receiver = path ? path->hdmi.receiver : nullptr;
        if (!receiver) continue;
        // The heading waits for the first receiver, so a card without one gets no empty section.
        if (!any) out << "HDMI receivers\n";
        any = true;
        ULONG model = 0;
        const bool known = HdmiReceiverModel(device, path->pathIndex, &model);
        ULONG scratch = 0;
        // The receiver's table may lack this function, which then reads as "not started" with the
        // code for not supported. Whether it runs is judged by the result; the value in scratch is
        // not used.
        const RESULT started = receiver->IsStarted ? receiver->IsStarted(receiver, &scratch) : RES_NOT_SUPPORTED;
        out << "  path " << path->pathIndex << "  model " << (known ? std::to_string(model) : "?")
            << HdmiModelName(model) << "  " << (started == RES_OK ? "started" : "not started (" + std::to_string(started) + ")");
        // Starts as "none", so a query that fails without setting it still prints a defined value,
        // with the result code behind it.
        ULONG format = HDMI_FORMAT_NONE;
        const RESULT formatResult = receiver->GetVideoFormat(receiver, &format);
        out << "  format " << format << " (" << HdmiFormatName(format) << ")";
        if (formatResult != RES_OK) out << " [result " << formatResult << "]";
        // As the HD audio pin asks: the rate cleared to 0 first.
        ULONG status = 0, rate = 0;
        const RESULT rateResult = receiver->GetAudioSampleRate(receiver, &status, &rate);
        out << "  audio rate code " << rate << " (" << AudioPinRate(rate) << " Hz)";
        if (rateResult != RES_OK) out << " [result " << rateResult << "]";
        // The model stays 0 when the path has no receiver record, so the library is not asked
        // about a receiver that is not known to be its own.
        if (model == 1) out << "  library state " << Rqh7790Lib_GetState((ULONG)receiver->InstanceIndex);
        out << "\n";
    }
}

void PrintHdmiInterrupts(std::ostream& out, CDeviceObject& device) {
    for (ULONG i = 0; i < device.paths.Count(); ++i) {
        PathRecord* path = device.paths.Get(i);
        HdmiEventSourceOps* source = path ? path->hdmi.eventSource : nullptr;
        if (!source) continue;
        // Read once, so that the number and the ending of the word agree even if another interrupt
        // arrives in between.
        const ULONG fired = HdmiEventSource_InterruptsFired(source);
        out << "HDMI path " << path->pathIndex << ": " << fired << " receiver interrupt" << (fired == 1 ? "" : "s")
            << " delivered\n";
    }
}

void PrintSourceModes(std::ostream& out, CDeviceObject& device) {
    for (ULONG i = 0; i < device.paths.Count(); ++i) {
        PathRecord* path = device.paths.Get(i);
        CSourceModeComponent* sourceMode = path ? path->sourceMode : nullptr;
        if (!sourceMode) continue;
        ULONG power = 0;
        sourceMode->GetPowerState(&power);
        out << "source-mode device: path " << path->pathIndex << ", status " << sourceMode->GetStatus() << ", input "
            << sourceMode->Input() << ", " << (sourceMode->FiftyFields() ? 50 : 60) << " fields, power state "
            << power << "\n";
    }
}

// Has two parts, the encoders held by the paths and then the table of dual-channel chip pairs.
// They share the flag for the heading, which is printed once, by whichever part has something to
// show first.
void PrintEncoders(std::ostream& out, CDeviceObject& device) {
    bool any = false;
    for (ULONG i = 0; i < device.paths.Count(); ++i) {
        PathRecord* path = device.paths.Get(i);
        CEncoderBase* encoder = path ? path->encoder : nullptr;
        if (!encoder) continue;
        if (!any) out << "MPEG encoders\n";
        any = true;
        // Marks a kind that was not found, as 0 is a real sub-type. If the path has no encoder
        // record, the line reads "unknown encoder" with the number 4294967295.
        ULONG subType = 0xFFFFFFFF;
        EncoderSubType(device, path->pathIndex, &subType);
        out << "  path " << path->pathIndex << "  " << EncoderKindName(subType) << " (sub-type " << subType << ")";
        ULONG major = 0, minor = 0;
        const RESULT version = encoder->GetVersion(&major, &minor);
        if (version == RES_OK)
            out << "  version " << major << "." << Hex(minor, 4);
        else
            out << "  version unknown (" << version << ")";
        ULONG state = 0, power = 0;
        // State and power are asked for separately, and a query that fails just leaves its column
        // out.
        if (encoder->GetState(&state) == RES_OK) out << "  state " << state << " (" << EncoderStateName(state) << ")";
        if (encoder->GetPowerState(&power) == RES_OK) out << "  power D" << power;
        if (subType == 5) {
            // The cast is not checked at run time. It rests on the rule that a path whose encoder
            // record has sub-type 5 holds a CDualEncoder; a change to what is created for that
            // sub-type must be matched here.
            const CDualEncoder* dual = static_cast<const CDualEncoder*>(encoder);
            out << "  channel " << dual->Channel() << (dual->Channel() == 0 ? " (master)" : " (slave)") << "  pair "
                << dual->PairIndex();
        }
        out << "\n";
    }
    for (ULONG i = 0; i < ENCODER_PAIR_COUNT; ++i) {
        const EncoderPairRecord& pair = ENCODER_PAIR_TABLE[i];
        // A pair with one side present is still listed, and its missing side prints as "-".
        if (!pair.Master && !pair.Slave) continue;
        if (!any) out << "MPEG encoders\n";
        any = true;
        // The pair table does not belong to this device object, so an encoder that none of its
        // paths holds prints as "-" too. ReadAcquire reads the firmware version in one piece, even
        // while another thread stores it.
        out << "  dual-channel chip pair " << i << ": reset pin " << pair.Key << "  master path "
            << PathOfEncoder(device, pair.Master) << "  slave path " << PathOfEncoder(device, pair.Slave)
            << "  firmware version " << Hex((ULONG)ReadAcquire(&pair.FirmwareVersion), 4) << "\n";
    }
}

} // namespace ocq::tools
