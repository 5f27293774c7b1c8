/*
 * Formats bus events as short tokens and joins a list of them with single spaces, giving one line
 * that a test can compare whole. An empty list gives an empty string.
 */
#include "sim/i2c/I2cEvent.h"

#include <cstdio>

namespace ocq::sim {

std::string ToText(const I2cEvent& event) {
    switch (event.kind) {
    case I2cEvent::Kind::Start: return "S";
    case I2cEvent::Kind::RepeatedStart: return "Sr";
    case I2cEvent::Kind::Stop: return "P";
    case I2cEvent::Kind::Stuck: return "X";
    case I2cEvent::Kind::ByteWritten:
    case I2cEvent::Kind::ByteRead: {
        // The longest token, such as r55+, needs four characters and the terminator.
        char text[8];
        std::snprintf(text, sizeof text, "%s%02X%c", event.kind == I2cEvent::Kind::ByteRead ? "r" : "",
                      event.value, event.ack ? '+' : '-');
        return text;
    }
    }
    // Reached only by a kind value outside the enumerators.
    return "?";
}

std::string ToText(const std::vector<I2cEvent>& events) {
    std::string text;
    for (const I2cEvent& e : events) {
        if (!text.empty()) {
            text += ' ';
        }
        text += ToText(e);
    }
    return text;
}

} // namespace ocq::sim
