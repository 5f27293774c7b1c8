// The infrared lines of ocqsim: the card's infrared class port as the
// system's IR class components see it (status, handshake, capabilities,
// emitters), the infrared decoders of its decoder chips, and the --ir-key
// option, which presses keys of a modelled remote control at the card's
// infrared receiver and prints what the IR class client decoded or, on a
// card whose receiver is in its decoder chip, the code the main device
// filter's infrared code event handed to an application.
//
//   --ir-key PROTOCOL,ADDRESS,COMMAND[,CUSTOMER]
//
// PROTOCOL is rc5, rc6-0 or rc6-6-long; the numbers are decimal or 0x hex
// (RC-5: address up to 31, command up to 127; RC-6 mode 0: both up to 255;
// RC-6 mode 6 long form: address up to 127, command up to 255, customer up
// to 0x7FFF).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nt.h"
#include "sim/infrared/IrCode.h"

class CDeviceObject;

namespace ocq::sim {
class IrReceiverInput;
}

namespace ocq::tools {

struct RemoteKey {
    std::string text; // the option's value as given
    sim::IrKeyCode key;
};

// Parses one option value; false with a message naming what is wrong.
bool ParseRemoteKey(std::string_view text, RemoteKey* key, std::string* error);

// The --help lines of the option.
void PrintRemoteKeyUsage(std::ostream& out);

// Prints the infrared port's section (nothing for a card without one).
void PrintInfraredPort(std::ostream& out, CDeviceObject& card, PDEVICE_OBJECT physicalDeviceObject);

// For each path with an infrared decoder of its decoder chip: whether it is
// open, its power state and the protocols it receives and sends.
void PrintInfraredDecoders(std::ostream& out, CDeviceObject& card);

// Presses each key in order at the receiver of the decoder chip and, as an
// application of the main device filter, waits for the infrared code event
// of the card's first infrared decoder (registered for the key's protocol)
// and reads the code: one line per key. False when a key did not come back
// as itself.
bool RunRemoteKeysAtDecoder(const std::vector<RemoteKey>& keys, sim::IrReceiverInput& receiver,
                            PDEVICE_OBJECT physicalDeviceObject, std::ostream& out, std::ostream& err);

// Presses each key in order at the receiver and reads one burst through the
// port: one line per key with the code sent and the codes decoded. False
// when a key did not come back as itself.
bool RunRemoteKeys(const std::vector<RemoteKey>& keys, sim::IrReceiverInput& receiver,
                   PDEVICE_OBJECT physicalDeviceObject, std::ostream& out, std::ostream& err);

} // namespace ocq::tools
