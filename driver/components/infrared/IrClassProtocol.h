// The Windows IR class protocol as the card serves it: the device-control
// codes (device type 0x0F60) that the system's IR class components send, and
// the records they exchange. Shared by the card's infrared port and by the
// applications' side (the IR class client of the tools).
//
// Every record field is pointer-sized (ULONG_PTR) unless noted, so the sizes
// are those of the 64-bit system; durations are signed 32-bit microseconds,
// positive = carrier on, negative = carrier off.
#pragma once

#include "platform/nt.h"

constexpr ULONG IR_CLASS_DEVICE_TYPE = 0x0F60;

// The codes (buffering method in the low two bits: receives are direct
// output, a transmit is direct input of the parameters with the chunk list
// in the output buffer, the rest buffered).
constexpr ULONG IOCTL_IR_GET_DEV_CAPS = 0x0F604004;
constexpr ULONG IOCTL_IR_GET_EMITTERS = 0x0F604008;
constexpr ULONG IOCTL_IR_FLASH_RECEIVER = 0x0F60800C;
constexpr ULONG IOCTL_IR_RESET_DEVICE = 0x0F608010;
constexpr ULONG IOCTL_IR_TRANSMIT = 0x0F608015;
constexpr ULONG IOCTL_IR_RECEIVE = 0x0F60401A;
constexpr ULONG IOCTL_IR_PRIORITY_RECEIVE = 0x0F604022;
constexpr ULONG IOCTL_IR_HANDSHAKE = 0x0F600024;
constexpr ULONG IOCTL_IR_ENTER_PRIORITY_RECEIVE = 0x0F608028;
constexpr ULONG IOCTL_IR_EXIT_PRIORITY_RECEIVE = 0x0F60802C;
constexpr ULONG IOCTL_IR_USER_OPEN = 0x0F608030;
constexpr ULONG IOCTL_IR_USER_CLOSE = 0x0F608034;
constexpr ULONG IOCTL_IR_SET_WAKE_PATTERN = 0x0F608038;

// Capabilities: the version-1 record, and the version-2 record that systems
// from build 7000 on ask for.
struct IrClassCaps {
    ULONG_PTR ProtocolVersion;
    ULONG_PTR NumTransmitPorts;
    ULONG_PTR NumReceivePorts;
    ULONG_PTR LearningReceiverMask;
    ULONG_PTR DevCapsFlags;
};

constexpr ULONG IR_CLASS_TUNER_ID_CHARS = 256;

struct IrClassCapsV2 {
    IrClassCaps V1;
    ULONG_PTR WakeProtocols;
    WCHAR TunerPnpId[IR_CLASS_TUNER_ID_CHARS];
};

// A standard receive: in, ByteCount is the room for data; out, the bytes
// delivered and whether the burst ended.
struct IrClassReceiveParams {
    ULONG_PTR DataEnd;
    ULONG_PTR ByteCount;
    LONG Data[1];
};

// A priority (learning) receive, with the carrier the receiver measured.
struct IrClassPriorityReceiveParams {
    ULONG_PTR DataEnd;
    ULONG_PTR ByteCount;
    ULONG_PTR CarrierFrequency;
    LONG Data[1];
};

// A transmission: the parameters (input), and the chunk list (output
// buffer); each chunk names the offset of the next one from its own start
// (0: the last), how often it is sent and its byte count of durations.
struct IrClassTransmitParams {
    ULONG_PTR TransmitPortMask;
    ULONG_PTR CarrierPeriod;
    ULONG_PTR Flags;
    ULONG_PTR PulseSize;
};

struct IrClassTransmitChunk {
    ULONG_PTR OffsetToNextChunk;
    ULONG_PTR RepeatCount;
    ULONG_PTR ByteCount;
    LONG Data[1];
};

// Entering priority receive: the receiver (the learning receiver's mask, or
// 0), and the receive time-out in ms. Special receiver values set the
// emitter override instead.
struct IrClassEnterPriorityParams {
    ULONG_PTR Receiver;
    ULONG_PTR TimeOut;
};

// The wake pattern (three 32-bit fields).
struct IrClassWakePatternParams {
    ULONG Protocol;
    ULONG Payload;
    ULONG Address;
};

constexpr ULONG IR_CLASS_RECEIVE_HEADER = 24;          // the record with one value's room
constexpr ULONG IR_CLASS_PRIORITY_RECEIVE_HEADER = 32;
constexpr ULONG IR_CLASS_CHUNK_HEADER = 32;
constexpr ULONG IR_CLASS_MAX_RECEIVE_BYTES = 100;      // 25 durations per receive

static_assert(sizeof(IrClassCaps) == 40, "version-1 capabilities are 40 bytes");
static_assert(sizeof(IrClassCapsV2) == 560, "version-2 capabilities are 560 bytes");
static_assert(sizeof(IrClassReceiveParams) == IR_CLASS_RECEIVE_HEADER, "receive record");
static_assert(offsetof(IrClassReceiveParams, Data) == 16, "receive data at 16");
static_assert(sizeof(IrClassPriorityReceiveParams) == IR_CLASS_PRIORITY_RECEIVE_HEADER, "priority receive record");
static_assert(offsetof(IrClassPriorityReceiveParams, Data) == 24, "priority receive data at 24");
static_assert(sizeof(IrClassTransmitParams) == 32, "transmit parameters");
static_assert(sizeof(IrClassTransmitChunk) == IR_CLASS_CHUNK_HEADER, "transmit chunk");
static_assert(offsetof(IrClassTransmitChunk, Data) == 24, "chunk data at 24");
static_assert(sizeof(IrClassEnterPriorityParams) == 16, "enter-priority parameters");
static_assert(sizeof(IrClassWakePatternParams) == 12, "wake pattern parameters");

// The learning receiver the card reports, whatever its board says.
constexpr ULONG IR_CLASS_LEARNING_RECEIVER_MASK = 2;
