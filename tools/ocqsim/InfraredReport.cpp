/*
 * Reports the state of a card's infrared receivers and checks them end to end with a modelled
 * remote control. Option text becomes a RemoteKey whose fields are held to the limits of its
 * protocol. The run functions then press each key into the receiver input and read it back as an
 * application would, through the IR class port or through the main device filter's code event. A
 * key passes only if the same key with the same toggle comes back. A mismatch goes to the error
 * stream and makes the result false, but the remaining keys are still pressed.
 */
#include "tools/ocqsim/InfraredReport.h"

#include <charconv>

#include "driver/components/infrared/IrClassPort.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/components/infrared/IrTransceiver.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "sim/infrared/RemoteControl.h"
#include "tools/irclient/IrClassClient.h"
#include "tools/irclient/IrCodeEventClient.h"
#include "tools/ocqsim/CardReport.h"

namespace ocq::tools {

namespace {

// The IR class components' "process".
constexpr platform::ProcessId kIrClassProcess = 0x1C;

// The largest value each field may have in one protocol. A protocol without a row in the table
// below would pass through the option parser with no range check.
struct FieldLimits {
    sim::IrProtocol protocol;
    uint32_t address, command, customer;
};

// A customer limit of 0 means that the protocol has no such field: "rc5,5,12" and "rc5,5,12,0" are
// accepted, and "rc5,5,12,1" is refused.
constexpr FieldLimits kLimits[] = {
    {sim::IrProtocol::Rc5, 31, 127, 0},
    {sim::IrProtocol::Rc6Mode0, 255, 255, 0},
    {sim::IrProtocol::Rc6Mode6Long, 127, 255, 0x7FFF},
};

// Takes the whole text as a decimal or 0x number and fails if anything is left over. from_chars
// knows no 0x prefix, so it is removed first. "0x" alone is too short for that, is read as
// decimal, stops at the x and is refused. An empty text, a minus sign and a value above 32 bits
// fail as well.
bool ParseNumber(std::string_view text, uint32_t* value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

std::string Status(NTSTATUS status) { return Hex(static_cast<uint32_t>(status), 8); }

// How long an application waits for the code of one press: the frame lasts
// under 30 ms; the rest is the card's interrupt and dispatcher.
constexpr uint64_t kCodeWaitMs = 500;

// Joins the protocol names with "|", for example "rc5|rc6-0". A protocol without a name here is
// shown by its number, and an empty list or a null pointer gives "-".
std::string DecoderProtocolNames(const IrDecoderCapabilities& caps) {
    std::string names;
    for (ULONG i = 0; i < caps.ProtocolCount && caps.Protocols; ++i) {
        if (!names.empty()) names += "|";
        switch (caps.Protocols[i]) {
        case IR_PROTOCOL_RC5: names += "rc5"; break;
        case IR_PROTOCOL_RC6_MODE0: names += "rc6-0"; break;
        case IR_PROTOCOL_RC6_MODE6_SHORT: names += "rc6-6-short"; break;
        case IR_PROTOCOL_RC6_MODE6_LONG: names += "rc6-6-long"; break;
        default: names += std::to_string(caps.Protocols[i]);
        }
    }
    return names.empty() ? "-" : names;
}

} // namespace

// Fills the key in steps: the text and the protocol are stored before the numbers are checked, so
// after a return of false the key is partly written and must not be used.
bool ParseRemoteKey(std::string_view text, RemoteKey* key, std::string* error) {
    key->text = text;
    std::vector<std::string_view> parts;
    // Splits at each comma and keeps empty fields, so "rc5,,1" has three parts and is refused
    // later, for its empty number, and not for the field count.
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    const std::string quoted = "--ir-key '" + std::string(text) + "'";
    if (parts.size() < 3 || parts.size() > 4) {
        *error = quoted + " needs PROTOCOL,ADDRESS,COMMAND[,CUSTOMER]";
        return false;
    }
    if (!sim::IrProtocolFromName(std::string(parts[0]), &key->key.protocol)) {
        *error = quoted + ": unknown protocol '" + std::string(parts[0]) + "' (rc5, rc6-0, rc6-6-long)";
        return false;
    }
    // A customer that is not given stays 0, which is within the limit of each protocol. The check
    // for at most four parts keeps the index below inside this array.
    uint32_t values[3] = {0, 0, 0};
    for (size_t i = 1; i < parts.size(); ++i) {
        if (!ParseNumber(parts[i], &values[i - 1])) {
            *error = quoted + ": '" + std::string(parts[i]) + "' is no number";
            return false;
        }
    }
    for (const FieldLimits& limits : kLimits) {
        if (limits.protocol != key->key.protocol) continue;
        if (values[0] > limits.address || values[1] > limits.command || values[2] > limits.customer) {
            *error = quoted + ": a field is out of range for " + sim::IrProtocolName(limits.protocol) + " (address " +
                     std::to_string(limits.address) + ", command " + std::to_string(limits.command) +
                     ", customer " + std::to_string(limits.customer) + " at most)";
            return false;
        }
    }
    key->key.address = values[0];
    key->key.command = values[1];
    key->key.customer = values[2];
    return true;
}

void PrintRemoteKeyUsage(std::ostream& out) {
    out << "  --ir-key PROTOCOL,ADDRESS,COMMAND[,CUSTOMER]\n"
           "                    on a card with an infrared receiver (5631: the bridge's, 550x:\n"
           "                    the decoder chip's): after start, press a key of a modelled\n"
           "                    remote (36 kHz; PROTOCOL rc5, rc6-0 or rc6-6-long; numbers\n"
           "                    decimal or 0x hex) and print the code the IR class client\n"
           "                    decoded or the main device filter's infrared code event\n"
           "                    delivered; repeatable, pressed in order\n";
}

// Prints nothing for a card without an IR class port. The first line is read straight from the
// port object; the rest is asked through the device object as a client of the port, so a failing
// request shows its status and the report goes on.
void PrintInfraredPort(std::ostream& out, CDeviceObject& card, PDEVICE_OBJECT physicalDeviceObject) {
    CIrClassPort* port = card.irPort;
    if (!port) return;
    CIrTransceiver* transceiver = port->GetTransceiver();
    const ULONG status = port->GetStatus();
    out << "infrared port: status " << status << (status == 0 ? " (ready)" : " (not ready)") << ", worker "
        << (port->IsWorkerRunning() ? "running" : "stopped") << ", transceiver "
        << (transceiver && transceiver->IsStarted() ? "started" : "not started") << "\n";
    platform::ksclient::Application app(kIrClassProcess);
    ir::IrClassClient client(app, physicalDeviceObject);
    out << "  handshake " << Status(client.Handshake()) << "\n";
    // The record the system asks for depends on its build: the version-2
    // record first, then version 1.
    IrClassCapsV2 caps = {};
    ULONG length = sizeof(IrClassCapsV2);
    NTSTATUS capsStatus = client.GetCaps(length, &caps);
    // Only this status leads to the second, shorter request; any other failure is printed as it
    // is. Both requests fill the same variable, and the print below takes the common fields from
    // its V1 part.
    if (capsStatus == STATUS_BUFFER_TOO_SMALL) {
        length = sizeof(IrClassCaps);
        capsStatus = client.GetCaps(length, &caps);
    }
    if (NT_SUCCESS(capsStatus)) {
        out << "  capabilities (" << length << "-byte record): protocol " << Hex(caps.V1.ProtocolVersion, 3) << ", "
            << caps.V1.NumTransmitPorts << " transmit ports, " << caps.V1.NumReceivePorts
            << " receive ports, learning receiver mask " << Hex(caps.V1.LearningReceiverMask, 1) << ", flags "
            << Hex(caps.V1.DevCapsFlags, 2);
        // After the fallback to version 1 this field was never delivered, so it is left out
        // instead of being shown as 0.
        if (length == sizeof(IrClassCapsV2)) out << ", wake protocols " << Hex(caps.WakeProtocols, 1);
        out << "\n";
    } else {
        out << "  capabilities " << Status(capsStatus) << "\n";
    }
    ULONG emitters = 0;
    const NTSTATUS emitterStatus = client.GetEmitters(&emitters);
    if (NT_SUCCESS(emitterStatus))
        out << "  emitters " << Hex(emitters, 1) << "\n";
    else
        out << "  emitters " << Status(emitterStatus) << "\n";
}

// Goes through all paths and skips those without a decoder. A decoder that is not open gets its
// error code on the line, and the loop goes on with the next path.
void PrintInfraredDecoders(std::ostream& out, CDeviceObject& card) {
    for (ULONG i = 0; i < card.paths.Count(); ++i) {
        PathRecord* path = card.paths.Get(i);
        IrDecoderOps* decoder = path ? path->decoder.IrDecoder : nullptr;
        if (!decoder) continue;
        out << "infrared decoder of the decoder chip: path " << path->pathIndex;
        // The call fills in two record pointers, receive first and then transmit. They are null
        // until it succeeds, so they are read only after the RES_OK check.
        PVOID records[2] = {};
        const RESULT caps = decoder->GetCapabilities(decoder, records);
        if (caps != RES_OK) {
            out << ", not open (" << Hex(caps, 5) << ")\n";
            continue;
        }
        ULONG power = 0;
        decoder->GetPowerState(decoder, &power);
        const auto* receive = static_cast<const IrDecoderCapabilities*>(records[0]);
        const auto* transmit = static_cast<const IrDecoderCapabilities*>(records[1]);
        out << ", open, power state " << power << ", receives " << DecoderProtocolNames(*receive) << ", sends "
            << DecoderProtocolNames(*transmit) << "\n";
    }
}

// Checks the keys through the code event and returns true only if all of them came back. If the
// filter does not open, no key is pressed.
bool RunRemoteKeysAtDecoder(const std::vector<RemoteKey>& keys, sim::IrReceiverInput& receiver,
                            PDEVICE_OBJECT physicalDeviceObject, std::ostream& out, std::ostream& err) {
    platform::ksclient::Application app(kIrClassProcess);
    ir::IrCodeEventClient client(app, physicalDeviceObject);
    const NTSTATUS opened = client.Open();
    if (!NT_SUCCESS(opened)) {
        err << "ocqsim: the main device filter did not open (" << Status(opened) << ")\n";
        return false;
    }
    sim::RemoteControl remote(receiver);
    bool ok = true;
    for (const RemoteKey& key : keys) {
        const USHORT protocol = static_cast<USHORT>(ir::DecoderProtocolOf(key.key.protocol));
        // The event is registered before the press, so that the code cannot arrive unnoticed, and
        // anew for each key, because the protocol may differ from one key to the next.
        const NTSTATUS enabled = client.Enable(0, protocol);
        const sim::IrKeyCode sent = remote.Press(key.key);
        out << "remote key " << sim::IrKeyText(sent) << ": ";
        IrDecoderCode code = {};
        sim::IrKeyCode decoded;
        bool same = false;
        if (!NT_SUCCESS(enabled)) {
            out << "infrared code event not registered (" << Status(enabled) << ")";
        } else if (!client.Wait(kCodeWaitMs)) {
            out << "no infrared code event";
        } else if (const NTSTATUS read = client.LastCode(&code); !NT_SUCCESS(read)) {
            out << "infrared code event, last code " << Status(read);
        } else {
            out << "infrared code event: protocol " << code.Protocol;
            if (ir::KeyOfDecoderCode(code, &decoded)) {
                out << ", " << sim::IrKeyText(decoded);
                // The toggle is compared too, since it is what separates a new press from a repeat
                // of the same key. A code that cannot be turned into a key leaves the result
                // false.
                same = decoded.SameKey(sent) && decoded.toggle == sent.toggle;
            }
        }
        out << "\n";
        // Done after each key, whatever the outcome, so that the next key registers from a clean
        // start.
        client.Disable();
        if (!same) {
            err << "ocqsim: remote key '" << key.text << "' did not come back through the infrared code event\n";
            ok = false;
        }
    }
    return ok;
}

// The counterpart for the IR class port. Nothing is registered per key here: the key is pressed
// first and the client then collects what the port received.
bool RunRemoteKeys(const std::vector<RemoteKey>& keys, sim::IrReceiverInput& receiver,
                   PDEVICE_OBJECT physicalDeviceObject, std::ostream& out, std::ostream& err) {
    platform::ksclient::Application app(kIrClassProcess);
    ir::IrClassClient client(app, physicalDeviceObject);
    sim::RemoteControl remote(receiver);
    bool ok = true;
    for (const RemoteKey& key : keys) {
        const sim::IrKeyCode sent = remote.Press(key.key);
        std::vector<sim::IrKeyCode> decoded;
        const NTSTATUS status = client.ReceiveKeys(&decoded);
        out << "remote key " << sim::IrKeyText(sent) << ": ";
        if (decoded.empty()) out << "nothing decoded (" << Status(status) << ")";
        for (size_t i = 0; i < decoded.size(); ++i) out << (i ? "; " : "decoded ") << sim::IrKeyText(decoded[i]);
        out << "\n";
        // Exactly one key must come back, so a press that decodes into two codes fails even if the
        // first one is right.
        const bool same = decoded.size() == 1 && decoded[0].SameKey(sent) && decoded[0].toggle == sent.toggle;
        if (!same) {
            err << "ocqsim: remote key '" << key.text << "' did not come back through the infrared port\n";
            ok = false;
        }
    }
    return ok;
}

} // namespace ocq::tools
