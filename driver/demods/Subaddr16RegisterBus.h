// A register bus over a video decoder chip's bus handle for the registers of
// an IF demodulator that sits in the decoder's address space: every access
// is one transfer of one data byte with a 2-byte register address (the low
// 16 bits of the register object's address, low byte first in memory, as
// the register object keeps it; the decoder's handle puts it on the wire).
#pragma once

#include "driver/frame/buses/BusInterface.h"

struct HalBusFunctionTable;

class CSubaddr16RegisterBus : public CBusInterface {
public:
    // Status 0 with a bus handle (borrowed), RES_NOT_INITIALIZED without.
    explicit CSubaddr16RegisterBus(HalBusFunctionTable* decoderBus);
    ~CSubaddr16RegisterBus() override;

    // A non-zero status is returned at once; otherwise the handle's Write or
    // Read of the first two address bytes and exactly one data byte, whose
    // result is returned (RES_NULL_ARG for a null pointer, RES_INVALID_ARG for an address shorter
    // than 2 bytes or no data byte).
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags = 0) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags = 0) override;
    // The shared bus power-event rule; always 0.
    RESULT SetPowerState(ULONG event) override;
    // 19.
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override;

    ULONG Status() const { return m_status; }

private:
    RESULT Check(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength) const;

    HalBusFunctionTable* m_decoderBus;
    ULONG m_status;
};
