// The I2C view of a tuner front end or an encoder (see I2cRouter.h).
#include "driver/frame/buses/I2cRouter.h"

#include "driver/frame/buses/SerialWritePart.h"
#include "driver/frame/hal/HalTables.h"

namespace {

bool IsOneOf(USHORT value, const USHORT* list, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        if (list[i] == value) return true;
    return false;
}

// Front-end types whose unknown addresses go out on entry B's channel.
bool UsesChannelBForOthers(USHORT type) { return type == 64 || type == 68 || type == 69; }

} // namespace

// Flag i belongs to entry i and decides whether its bus is opened with the gate provider. Type 39
// gates all three entries, types 44 and 49 the first two, the listed types just the first, and
// other types none.
void CI2cRouter::GateFlagsFor(USHORT frontEndType, UCHAR flags[3]) {
    static const USHORT kGateA[] = {28, 41, 48, 52, 55, 62, 63, 64, 68, 69, 132};
    flags[0] = flags[1] = flags[2] = 0;
    if (frontEndType == 39) {
        flags[0] = flags[1] = flags[2] = 1;
    } else if (frontEndType == 44 || frontEndType == 49) {
        flags[0] = flags[1] = 1;
    } else if (IsOneOf(frontEndType, kGateA, ARRAYSIZE(kGateA))) {
        flags[0] = 1;
    }
}

// No bus is opened here; that waits for the first use. Only entry A gets an address, and the
// others start at address 0, which BusFor passes over.
CI2cRouter::CI2cRouter(HalFunctionTable* parent, UCHAR channelA, DecoderChipOps* gateProvider,
                       UCHAR addressA, USHORT frontEndType)
    : m_parent(parent), m_gateProvider(gateProvider), m_frontEndType(frontEndType), m_entries{},
      m_status(parent ? RES_OK : RES_NOT_INITIALIZED) {
    UCHAR flags[3];
    GateFlagsFor(frontEndType, flags);
    for (ULONG i = 0; i < 3; ++i) m_entries[i].GateFlag = flags[i];
    m_entries[I2C_ROUTER_ENTRY_A].Address = addressA;
    m_entries[I2C_ROUTER_ENTRY_A].Channel = channelA;
}

CI2cRouter::~CI2cRouter() {
    for (ULONG i = 0; i < 3; ++i) {
        // Entry buses stay open between transfers and are closed through the parent, so the parent
        // must outlive the router.
        if (m_entries[i].Bus && m_parent && m_parent->CloseBus)
            m_parent->CloseBus(m_parent, m_entries[i].Bus);
        m_entries[i].Bus = nullptr;
    }
    m_status = RES_NOT_INITIALIZED;
}

// Opens the entry's bus once and keeps it in the entry. A failure leaves Bus null, so the next
// call tries again; whatever the parent reported, the caller gets RES_NO_MEMORY.
RESULT CI2cRouter::OpenEntry(I2cRouterEntry& entry) {
    if (entry.Bus) return RES_OK;
    if (!m_parent->OpenBus) return RES_NO_MEMORY;
    HalBusFunctionTable* bus = nullptr;
    // The configuration passed to the parent is this single byte, the device address.
    const UCHAR configuration = entry.Address;
    RESULT result = m_parent->OpenBus(m_parent, entry.Channel, &configuration, 1, &bus,
                                      entry.GateFlag ? m_gateProvider : nullptr);
    if (result != RES_OK || !bus) return RES_NO_MEMORY;
    entry.Bus = bus;
    return RES_OK;
}

// Finds the bus for an address. A bus belonging to an entry stays with the router, but when
// temporary comes back true the caller has to close it after the transfer.
RESULT CI2cRouter::BusFor(UCHAR deviceAddress, HalBusFunctionTable** bus, bool* temporary) {
    *bus = nullptr;
    *temporary = false;
    for (ULONG i = 0; i < 3; ++i) {
        I2cRouterEntry& entry = m_entries[i];
        // An unused entry has address 0 and must not match a request for device address 0.
        if (entry.Address == 0 || entry.Address != deviceAddress) continue;
        RESULT result = OpenEntry(entry);
        if (result != RES_OK) return result;
        *bus = entry.Bus;
        return RES_OK;
    }
    I2cRouterEntry other = {};
    other.Address = deviceAddress;
    // An address outside the entries uses entry B's channel for types 64, 68 and 69, and channel 0
    // otherwise. Its gate flag is copied from entry A: type 28 gives channel 0 with the gate
    // provider.
    other.Channel = UsesChannelBForOthers(m_frontEndType) ? m_entries[I2C_ROUTER_ENTRY_B].Channel : 0;
    other.GateFlag = m_entries[I2C_ROUTER_ENTRY_A].GateFlag;
    RESULT result = OpenEntry(other);
    if (result != RES_OK) return result;
    *bus = other.Bus;
    *temporary = true;
    return RES_OK;
}

// Not a pure query: it opens entry A's bus if that has not happened yet and leaves it open.
bool CI2cRouter::HasTable() {
    if (m_status != RES_OK) return false;
    return OpenEntry(m_entries[I2C_ROUTER_ENTRY_A]) == RES_OK;
}

RESULT CI2cRouter::SetSpeed(ULONG mode) { return RES_NOT_SUPPORTED; }

RESULT CI2cRouter::Write(UCHAR deviceAddress, const UCHAR* data, ULONG length) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // The first byte is the device's sub-address: without one there is
    // nothing to send.
    if (!data || length == 0) return RES_INVALID_ARG;
    HalBusFunctionTable* bus;
    bool temporary;
    RESULT result = BusFor(deviceAddress, &bus, &temporary);
    if (result != RES_OK) return result;
    // {0x10, 0xAA} goes out as sub-address 0x10 with one data byte.
    result = bus->Write ? bus->Write(bus, data, 1, data + 1, length - 1) : RES_NULL_ARG;
    // Runs after a failed transfer as well, since a temporary bus is recorded in no entry and the
    // destructor would not close it.
    if (temporary && m_parent->CloseBus) m_parent->CloseBus(m_parent, bus);
    return result;
}

RESULT CI2cRouter::WriteRead(UCHAR deviceAddress, const UCHAR* writeData, ULONG writeLength,
                             UCHAR* readBuffer, ULONG readLength) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    HalBusFunctionTable* bus;
    bool temporary;
    UCHAR subAddress[SERIAL_WRITE_PART_MAX] = {};
    // Converted before BusFor, so a write part that is too long is refused without opening a bus
    // that would need closing.
    if (writeData && !SerialWritePart_AsSubAddress(writeData, writeLength, subAddress))
        return RES_INVALID_ARG;
    RESULT result = BusFor(deviceAddress, &bus, &temporary);
    if (result != RES_OK) return result;
    result = bus->Read ? bus->Read(bus, writeData ? subAddress : nullptr, writeLength, readBuffer,
                                   readLength)
                       : RES_NULL_ARG;
    if (temporary && m_parent->CloseBus) m_parent->CloseBus(m_parent, bus);
    return result;
}

// As a register bus the router speaks only to entry A's device. The sub-address is passed on as
// given, without the conversion that WriteRead makes.
RESULT CI2cRouter::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data,
                         ULONG dataLength, ULONG flags) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    I2cRouterEntry& entry = m_entries[I2C_ROUTER_ENTRY_A];
    RESULT result = OpenEntry(entry);
    if (result != RES_OK) return result;
    if (!entry.Bus->Write) return RES_NULL_ARG;
    return entry.Bus->Write(entry.Bus, subAddress, subAddressLength, data, dataLength);
}

RESULT CI2cRouter::Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                        ULONG flags) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    I2cRouterEntry& entry = m_entries[I2C_ROUTER_ENTRY_A];
    RESULT result = OpenEntry(entry);
    if (result != RES_OK) return result;
    if (!entry.Bus->Read) return RES_NULL_ARG;
    return entry.Bus->Read(entry.Bus, subAddress, subAddressLength, data, dataLength);
}

// After a down event the transfers answer RES_NOT_INITIALIZED until an up event; buses already
// open are kept.
RESULT CI2cRouter::SetPowerState(ULONG event) { return ApplyBusPowerEvent(&m_status, event); }

// Gating is settled when a bus is opened, through the gate provider, so a gate object is not
// accepted.
RESULT CI2cRouter::SetBusLock(CBusGate* gate) { return RES_NOT_SUPPORTED; }

RESULT CI2cRouter::ReleaseBusLock() { return RES_NOT_SUPPORTED; }
