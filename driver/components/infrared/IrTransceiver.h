// The infrared transceiver interface: what the IR class port and the bridge
// use of the card's infrared receiver and emitters, and the records they
// exchange. Durations are signed microseconds, positive = carrier on.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

constexpr ULONG IR_RECEIVE_VALUES = 25;
constexpr ULONG IR_TRANSMIT_VALUES = 600;
constexpr ULONG IR_BOARD_DESCRIPTOR_SIZE = 20;

struct IrReceiveRecord {
    UCHAR EndFlag;
    ULONG ByteCount; // in: room; out: bytes delivered
    ULONG CarrierHz; // 0 in normal mode
    LONG Data[IR_RECEIVE_VALUES];
};

struct IrTransmitRecord {
    ULONG PortMask;
    ULONG CarrierPeriodUs;
    ULONG Flags;
    ULONG PulseSize;
    ULONG RepeatCount; // 0 counts as 1
    ULONG ByteCount;
    ULONG MoreChunks;
    LONG Data[IR_TRANSMIT_VALUES];
};

struct IrDeviceCaps {
    ULONG ProtocolVersion;
    ULONG TransmitPorts;
    ULONG ReceivePorts;
    ULONG LearningMask;
    ULONG Flags;
};

struct IrDeviceCapsV2 {
    ULONG ProtocolVersion;
    ULONG TransmitPorts;
    ULONG ReceivePorts;
    ULONG LearningMask;
    ULONG Flags;
    ULONG WakeProtocols;
    ULONGLONG Reserved;
};

class CIrTransceiver : public CPoolObject {
public:
    ~CIrTransceiver() override = default;

    virtual RESULT Start() = 0;
    virtual RESULT Stop() = 0;
    virtual RESULT SetReceiveMode(UCHAR learning, ULONG receiver, ULONG timeoutMs) = 0;
    virtual RESULT SetWakePattern(ULONG protocol, ULONG payload, UCHAR address) = 0;
    virtual RESULT FlashReceiver(ULONG receiverMask) = 0;
    virtual RESULT GetDeviceCapsV2(IrDeviceCapsV2* caps) = 0;
    virtual RESULT GetDeviceCaps(IrDeviceCaps* caps) = 0;
    virtual RESULT GetEmitters(ULONG* mask) = 0;
    virtual RESULT ResetReceiver() = 0;
    virtual RESULT Configure(const UCHAR* descriptor, ULONG length) = 0;
    virtual RESULT Receive(IrReceiveRecord* record) = 0;
    virtual RESULT ReceiveLocked(IrReceiveRecord* record) = 0;
    virtual RESULT Transmit(const IrTransmitRecord* record) = 0;
    virtual RESULT IsReady(UCHAR* ready) = 0;
    virtual RESULT GetWakeSource(UCHAR* wokeByIr) = 0;
    virtual RESULT SetPowerState(ULONG state, ULONG mode) = 0;
    virtual UCHAR IsStarted() = 0;
    virtual RESULT ResumeReceive() = 0;
};
