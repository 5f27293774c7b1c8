// The dual-channel chip's mailbox: a command goes out as three 8-byte writes
// (preamble, command frame, trigger), then the chip is polled until its
// answer names the command and the channel. One transaction runs at a time
// on the chip, under the pair's busy flag.
#include "driver/components/encoders/DualEncoder.h"

#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"

namespace {

enum CommandClass {
    CLASS_UNKNOWN,
    CLASS_QUERY,      // out: one byte
    CLASS_SET,        // in: one byte
    CLASS_QUERY_TWO,  // out: two bytes
    CLASS_SET_TWO,    // in: two bytes
    CLASS_VERSION,    // in: the version byte index; out: one byte
    CLASS_REFUSED,
};

const UCHAR kQueries[] = {0x00, 0x0B, 0x0D, 0x13, 0x17, 0x19, 0x1B, 0x21, 0x23, 0x27,
                          0x2A, 0x2B, 0x2D, 0x32, 0x35, 0x37, 0x3B, 0x3D, 0x3F};
const UCHAR kSets[] = {0x01, 0x02, 0x0C, 0x0E, 0x14, 0x18, 0x1A, 0x1C, 0x22, 0x24,
                       0x28, 0x29, 0x2C, 0x2E, 0x31, 0x36, 0x38, 0x3C, 0x3E, 0x40};
const UCHAR kRefused[] = {0x1D, 0x1E, 0x25, 0x26, 0x60, 0x61};

template <ULONG N>
bool In(const UCHAR (&ids)[N], UCHAR id) {
    for (UCHAR each : ids)
        if (each == id) return true;
    return false;
}

CommandClass ClassOf(UCHAR id) {
    if (In(kQueries, id)) return CLASS_QUERY;
    if (In(kSets, id)) return CLASS_SET;
    if (id == 0x0F || id == 0x11) return CLASS_QUERY_TWO;
    if (id == 0x10 || id == 0x12) return CLASS_SET_TWO;
    if (id == DUAL_ENCODER_CMD_VERSION) return CLASS_VERSION;
    if (In(kRefused, id) || (id >= 0x47 && id <= 0x51) || (id >= 0x53 && id <= 0x58)) return CLASS_REFUSED;
    return CLASS_UNKNOWN;
}

ULONG KindOf(CommandClass c) {
    return c == CLASS_QUERY_TWO || c == CLASS_SET_TWO ? DUAL_ENCODER_TWO_BYTES : DUAL_ENCODER_ONE_BYTE;
}

// A set command's answer code as a result.
RESULT MapChipResult(UCHAR code) {
    switch (code) {
    case 0: return RES_OK;
    case 6: return RES_TIMEOUT;
    case 7:
    case 8: return RES_NOT_INITIALIZED;
    case 9: return RES_NO_MEMORY;
    case 10: return RES_NOT_SUPPORTED;
    case 11: return DUAL_ENCODER_RESULT_REJECTED;
    default: return RES_INVALID_ARG;
    }
}

constexpr ULONG FRAME_SIZE = 8;
constexpr UCHAR LAST_ID = 0xFC;
const UCHAR kPreamble[FRAME_SIZE] = {0xFC, 0x10, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
const UCHAR kTrigger[FRAME_SIZE] = {0x20, 0x30, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
// The poll as the parameter's byte-order bit asks for it (set, clear).
const UCHAR kPollOrderSet[4] = {0xFC, 0x10, 0x00, 0x00};
const UCHAR kPollOrderClear[4] = {0x00, 0x00, 0x10, 0xFC};
constexpr UCHAR NO_ANSWER = 0xFF;

} // namespace

RESULT CDualEncoder::SendCommand(UCHAR command, ULONG retried, ULONG kind, UCHAR* data) {
    if (retried > 1) return RES_WRITE_ONLY;
    if (kind == 0 || !data || command > LAST_ID) return RES_INVALID_ARG;
    const CommandClass c = ClassOf(command);
    if (c == CLASS_REFUSED) return RES_POWERED_DOWN;
    if (c == CLASS_UNKNOWN || kind != KindOf(c)) return RES_INVALID_ARG;

    const bool newFirmware = NewFirmware();
    const UCHAR channel = c == CLASS_VERSION ? data[0] : (UCHAR)m_channel;
    UCHAR frame[FRAME_SIZE] = {0x50, 0x30, 0x00, 0x00, command, channel, 0, 0};
    if (c == CLASS_SET || c == CLASS_SET_TWO) frame[6] = data[0];
    if (c == CLASS_SET_TWO && newFirmware) frame[7] = data[1];

    if (!ClaimBusy()) return RES_BUSY;
    RESULT result = m_bus->Write(m_address, kPreamble, FRAME_SIZE);
    if (result == RES_OK) {
        m_delay->SleepMs(MAILBOX_STEP_MS);
        result = m_bus->Write(m_address, frame, FRAME_SIZE);
    }
    if (result == RES_OK) {
        m_delay->SleepMs(MAILBOX_STEP_MS);
        result = m_bus->Write(m_address, kTrigger, FRAME_SIZE);
    }
    UCHAR answer[4] = {NO_ANSWER, NO_ANSWER, NO_ANSWER, NO_ANSWER};
    bool matched = false;
    for (ULONG poll = 0; result == RES_OK && poll < POLLS && !matched; ++poll) {
        m_delay->SleepMs(MAILBOX_STEP_MS);
        result = m_bus->WriteRead(m_address, m_pollOrder ? kPollOrderSet : kPollOrderClear, sizeof(kPollOrderSet),
                                  answer, sizeof(answer));
        matched = result == RES_OK && answer[0] == command && answer[1] == channel;
    }
    ReleaseBusy();
    if (result != RES_OK) return result;

    if (!matched) {
        // One more transaction; when that goes unanswered too the command
        // failed (the data are never left as they were).
        return retried ? (RESULT)RES_NO_RESOURCE : SendCommand(command, 1, kind, data);
    }
    switch (c) {
    case CLASS_QUERY:
    case CLASS_VERSION:
        data[0] = answer[3];
        return RES_OK;
    case CLASS_QUERY_TWO:
        data[0] = answer[3];
        data[1] = newFirmware ? answer[2] : 0;
        return RES_OK;
    default:
        return MapChipResult(answer[3]);
    }
}
