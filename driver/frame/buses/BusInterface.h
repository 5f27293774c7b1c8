// The two bus interfaces through which all hardware access goes.
//
// CBusInterface is one device's register bus: write or read a run of bytes at
// a sub-address. The sub-address is a number of 0 to 4 bytes held in memory
// least significant byte first; each implementation decides how it goes out.
//
// CSerialBus is a bus with several devices: write, or write then read, bytes
// to a device address (an 8-bit I2C address with the read/write bit clear,
// such as 0xA0).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CBusGate;

class CBusInterface : public CPoolObject {
public:
    ~CBusInterface() override = default;

    virtual RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                         ULONG flags = 0) = 0;
    virtual RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                        ULONG flags = 0) = 0;
    // Power event codes: see ApplyBusPowerEvent.
    virtual RESULT SetPowerState(ULONG event) = 0;
    virtual RESULT SetBusLock(CBusGate* gate) = 0;
    virtual RESULT ReleaseBusLock() = 0;
    // The handle as an SPI client device, or null for every other bus: lets a
    // caller that was handed some component's bus use the SPI master behind
    // it only when there is one.
    virtual class CSpiDevice* AsSpiDevice() { return nullptr; }
};

class CSerialBus : public CPoolObject {
public:
    ~CSerialBus() override = default;

    virtual RESULT SetSpeed(ULONG mode) = 0;
    virtual RESULT Write(UCHAR deviceAddress, const UCHAR* data, ULONG length) = 0;
    virtual RESULT WriteRead(UCHAR deviceAddress, const UCHAR* writeData, ULONG writeLength,
                             UCHAR* readBuffer, ULONG readLength) = 0;
    // One write of the prefix bytes followed by the data bytes (a register
    // device's sub-address, then its data), as Write would send them joined.
    // A master sends the two parts as they stand; the default joins them in
    // a buffer on the stack (in pool memory only beyond
    // SERIAL_BUS_JOINED_WRITE_MAX bytes) and calls Write.
    virtual RESULT WriteWithPrefix(UCHAR deviceAddress, const UCHAR* prefix, ULONG prefixLength,
                                   const UCHAR* data, ULONG length);
};

// The longest joined write that the default WriteWithPrefix keeps on the stack.
constexpr ULONG SERIAL_BUS_JOINED_WRITE_MAX = 64;

// Power events of a bus handle.
enum : ULONG {
    BUS_POWER_EVENT_DOWN = 0,
    BUS_POWER_EVENT_UP = 1,
    BUS_POWER_EVENT_DOWN_2 = 2,
    BUS_POWER_EVENT_UP_2 = 3,
    BUS_POWER_EVENT_REMOVED = 4,
};

// The power-event rule shared by the bus handles: events 0 and 2 set the
// status to 18 (powered down) unless it is 11 or 17; events 1 and 3 set it
// back to 0 when it is 18; event 4 sets 11 (removed); other events change
// nothing. Always 0. Power events come from the power path while the
// handle's users are quiesced.
RESULT ApplyBusPowerEvent(ULONG* status, ULONG event);
