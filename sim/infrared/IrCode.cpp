/*
 * Converts protocols and keys to text and protocol names back to enum values, using one table for
 * both directions.
 */
#include "sim/infrared/IrCode.h"

#include <cstdio>

namespace ocq::sim {

namespace {

struct ProtocolName {
    IrProtocol protocol;
    const char* name;
};

// A protocol without an entry here prints as "unknown" and cannot be found by name.
constexpr ProtocolName kNames[] = {
    {IrProtocol::Rc5, "rc5"},
    {IrProtocol::Rc6Mode0, "rc6-0"},
    {IrProtocol::Rc6Mode6Long, "rc6-6-long"},
};

} // namespace

const char* IrProtocolName(IrProtocol protocol) {
    for (const ProtocolName& entry : kNames)
        if (entry.protocol == protocol) return entry.name;
    return "unknown";
}

// Writes *protocol on a match only, so the caller's value survives a false return.
bool IrProtocolFromName(const std::string& name, IrProtocol* protocol) {
    for (const ProtocolName& entry : kNames) {
        if (name != entry.name) continue;
        *protocol = entry.protocol;
        return true;
    }
    return false;
}

std::string IrKeyText(const IrKeyCode& key) {
    // With all three fields at eight hex digits the longest text is 77 characters, so nothing is
    // cut off.
    char text[128];
    if (key.protocol == IrProtocol::Rc6Mode6Long)
        std::snprintf(text, sizeof text, "%s customer 0x%04x address 0x%02x command 0x%02x toggle %d",
                      IrProtocolName(key.protocol), key.customer, key.address, key.command, key.toggle ? 1 : 0);
    else
        std::snprintf(text, sizeof text, "%s address 0x%02x command 0x%02x toggle %d", IrProtocolName(key.protocol),
                      key.address, key.command, key.toggle ? 1 : 0);
    return text;
}

} // namespace ocq::sim
