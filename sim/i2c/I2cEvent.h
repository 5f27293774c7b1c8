// One bus condition or byte in an I2C bus's log, and the text form tests
// compare against:
//   S      START                 Sr   repeated START
//   P      STOP                  X    START refused: the bus is stuck
//   A0+    byte sent by the master (address or data), ACKed by the device;
//   A0-    the same, not acknowledged
//   r55+   byte read from the device, ACKed by the master; r55- NAKed (last)
// e.g. a register read: "S A0+ 10+ Sr A1+ r55- P".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ocq::sim {

struct I2cEvent {
    enum class Kind : uint8_t { Start, RepeatedStart, Stop, Stuck, ByteWritten, ByteRead };

    Kind kind;
    uint8_t value = 0;
    bool ack = false;

    bool operator==(const I2cEvent&) const = default;
};

std::string ToText(const I2cEvent& event);
std::string ToText(const std::vector<I2cEvent>& events);

inline std::ostream& operator<<(std::ostream& os, const I2cEvent& e) { return os << ToText(e); }

} // namespace ocq::sim
