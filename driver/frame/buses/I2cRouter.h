// The I2C view of a tuner front end or an encoder: the few devices it talks
// to (entry A the tuner or encoder itself, B the analog IF demodulator, C the
// digital demodulator), each on its own bus channel of the parent component,
// some behind the path decoder chip's gate. Bus tables are opened through the
// parent's HAL table on first use and kept; any other address gets a
// temporary table around the transfer.
//
// As a CSerialBus, Write sends the first data byte as a one-byte sub-address
// and the rest as data; WriteRead sends the write data as sub-address, in
// the order given (SerialWritePart.h). As a
// CBusInterface (its second interface) it forwards to entry A unchanged.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/buses/BusInterface.h"

struct HalFunctionTable;
struct HalBusFunctionTable;
struct DecoderChipOps;

struct I2cRouterEntry {
    UCHAR Address;
    UCHAR Channel;
    UCHAR GateFlag;
    HalBusFunctionTable* Bus;
};

enum : ULONG {
    I2C_ROUTER_ENTRY_A = 0, // the device the router is made for
    I2C_ROUTER_ENTRY_B = 1, // the analog IF demodulator
    I2C_ROUTER_ENTRY_C = 2, // the digital demodulator
};

class CI2cRouter : public CSerialBus, public CBusInterface {
public:
    // Status RES_NOT_INITIALIZED when the HAL table is null. The gate flags follow the
    // front-end type.
    CI2cRouter(HalFunctionTable* parent, UCHAR channelA, DecoderChipOps* gateProvider,
               UCHAR addressA, USHORT frontEndType);
    // Closes the kept bus tables through the parent's table.
    ~CI2cRouter() override;

    // Both bases bring the pool operators; the router uses one pair.
    using CSerialBus::operator new;
    using CSerialBus::operator delete;

    // CSerialBus
    RESULT SetSpeed(ULONG mode) override;
    RESULT Write(UCHAR deviceAddress, const UCHAR* data, ULONG length) override;
    RESULT WriteRead(UCHAR deviceAddress, const UCHAR* writeData, ULONG writeLength,
                     UCHAR* readBuffer, ULONG readLength) override;

    // CBusInterface, on entry A
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags) override;
    RESULT SetPowerState(ULONG event) override;
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override;

    CSerialBus* AsSerialBus() { return this; }
    CBusInterface* AsBusInterface() { return this; }

    // The front-end creator fills entries B and C (and may clear A's gate flag).
    I2cRouterEntry& Entry(ULONG index) { return m_entries[index]; }
    const I2cRouterEntry& Entry(ULONG index) const { return m_entries[index]; }
    // Whether entry A's bus table could be opened (opens it on first use).
    bool HasTable();
    USHORT FrontEndType() const { return m_frontEndType; }
    ULONG Status() const { return m_status; }

    // Gate flags of entries A, B, C for a front-end type.
    static void GateFlagsFor(USHORT frontEndType, UCHAR flags[3]);

private:
    // The bus table for an address: a kept one (temporary = false) or a new
    // temporary one. 12 when none can be opened.
    RESULT BusFor(UCHAR deviceAddress, HalBusFunctionTable** bus, bool* temporary);
    RESULT OpenEntry(I2cRouterEntry& entry);

    HalFunctionTable* m_parent;
    DecoderChipOps* m_gateProvider;
    USHORT m_frontEndType;
    I2cRouterEntry m_entries[3];
    ULONG m_status;
};
