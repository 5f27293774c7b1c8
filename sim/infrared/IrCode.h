// Remote-control codes: the protocols a modelled remote sends and the fields
// of one key. Protocol numbers are those the driver's infrared code decoder
// uses for the same protocols (256 RC-5, 257 RC-6 mode 0, 259 RC-6 mode 6
// long form; 258, the short form of mode 6, is not sent by any remote here).
#pragma once

#include <cstdint>
#include <string>

namespace ocq::sim {

enum class IrProtocol : uint32_t {
    Rc5 = 256,          // biphase: 5 address bits, 6 command bits (7 with the field bit cleared)
    Rc6Mode0 = 257,     // 8 address bits, 8 command bits; the toggle is the trailer bit
    Rc6Mode6Long = 259, // 15-bit customer field, toggle, 7 address bits, 8 command bits
};

struct IrKeyCode {
    IrProtocol protocol = IrProtocol::Rc6Mode6Long;
    uint32_t customer = 0; // RC-6 mode 6 only
    uint32_t address = 0;
    uint32_t command = 0;
    bool toggle = false; // flips with every press of a key

    bool SameKey(const IrKeyCode& other) const {
        return protocol == other.protocol && customer == other.customer && address == other.address &&
               command == other.command;
    }
};

// "rc5", "rc6-0", "rc6-6-long".
const char* IrProtocolName(IrProtocol protocol);
// The protocol of a name above; false for another name.
bool IrProtocolFromName(const std::string& name, IrProtocol* protocol);
// "rc6-6-long customer 0x1234 address 0x05 command 0x2a toggle 1" (no
// customer field for the protocols without one).
std::string IrKeyText(const IrKeyCode& key);

} // namespace ocq::sim
