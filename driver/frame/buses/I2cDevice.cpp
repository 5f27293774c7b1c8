// One device on an I2C master (see I2cDevice.h).
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/buses/BusGate.h"
#include "driver/frame/hal/DecoderChipOps.h"

CI2cDevice::CI2cDevice(CSerialBus* master, UCHAR deviceAddress, DecoderChipOps* gateProvider)
    : m_status(master && deviceAddress ? RES_OK : RES_NOT_INITIALIZED), m_master(master),
      m_gate(nullptr), m_address(deviceAddress), m_gateProvider(gateProvider) {}

CI2cDevice::~CI2cDevice() {
    m_status = RES_NOT_INITIALIZED;
    m_master = nullptr;
    m_gate = nullptr;
    m_gateProvider = nullptr;
}

RESULT CI2cDevice::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data,
                         ULONG dataLength, ULONG flags) {
    return Transfer(subAddress, subAddressLength, data, dataLength, false);
}

RESULT CI2cDevice::Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                        ULONG flags) {
    return Transfer(subAddress, subAddressLength, data, dataLength, true);
}

// A gate provider takes precedence over a gate object, and with neither the call succeeds without
// doing anything. The table is handed out only once its gate is open, which tells CloseGate what
// it has to undo.
RESULT CI2cDevice::OpenGate(DecoderGateControl** gateTable) {
    *gateTable = nullptr;
    if (m_gateProvider) {
        DecoderGateControl* table = nullptr;
        if (!m_gateProvider->GetGateControl ||
            m_gateProvider->GetGateControl(m_gateProvider, &table) != RES_OK || !table)
            return RES_NO_RESOURCE;
        RESULT result = table->Set ? table->Set(table, 1) : RES_NO_RESOURCE;
        if (result != RES_OK) {
            // Transfer does not call CloseGate after a failed open, so the table must be given
            // back here.
            ReleaseGateTable(table);
            return result;
        }
        *gateTable = table;
        return RES_OK;
    }
    if (m_gate) return m_gate->SetGate(1, 0);
    return RES_OK;
}

// Needs a non-null m_gateProvider; both callers hold a table that came from it.
void CI2cDevice::ReleaseGateTable(DecoderGateControl* gateTable) {
    if (m_gateProvider->ReleaseGateControl)
        m_gateProvider->ReleaseGateControl(m_gateProvider, gateTable);
}

// Results of closing are dropped, so the caller sees the result of the transfer. Set needs no null
// check because OpenGate hands out no table without it.
void CI2cDevice::CloseGate(DecoderGateControl* gateTable) {
    if (gateTable) {
        gateTable->Set(gateTable, 0);
        ReleaseGateTable(gateTable);
    } else if (!m_gateProvider && m_gate) {
        // A gate object is passed over when there is a provider, matching the choice made in
        // OpenGate.
        m_gate->SetGate(0, 0);
    }
}

// One transaction: the sub-address most significant byte first, then either
// the data written or the data read back. The gate (if any) is open only
// around the transfer itself.
RESULT CI2cDevice::Transfer(PCVOID subAddress, ULONG subAddressLength, PCVOID data,
                            ULONG dataLength, bool isRead) {
    // Any status but RES_OK, powered down and removed included, is reported as RES_INVALID_ARG.
    // Null pointers are accepted when their length is 0.
    if (m_status != RES_OK || (!data && dataLength) || (!subAddress && subAddressLength))
        return RES_INVALID_ARG;
    // This bound keeps the reversal below inside its stack buffer.
    if (subAddressLength > SERIAL_WRITE_PART_MAX) return RES_INVALID_ARG;

    // Nothing is allocated per transfer: the sub-address is reversed on the
    // stack and the master sends it and the data as one write.
    UCHAR reversed[SERIAL_WRITE_PART_MAX] = {};
    const UCHAR* in = static_cast<const UCHAR*>(subAddress);
    // Sub-address 0x0102 lies in memory as 02 01 and is sent as 01 02.
    for (ULONG i = 0; i < subAddressLength; ++i) reversed[i] = in[subAddressLength - 1 - i];

    DecoderGateControl* gateTable = nullptr;
    RESULT result = OpenGate(&gateTable);
    // When the gate fails to open, nothing is sent and the gate's error is returned.
    if (result == RES_OK) {
        // Both directions share one const data parameter; the cast gives back the writable pointer
        // that Read was called with. A read without a sub-address passes null, so the master gets
        // an empty write part.
        if (isRead)
            result = m_master->WriteRead(m_address, subAddressLength ? reversed : nullptr, subAddressLength,
                                         static_cast<UCHAR*>(const_cast<PVOID>(data)), dataLength);
        else
            result = m_master->WriteWithPrefix(m_address, reversed, subAddressLength,
                                               static_cast<const UCHAR*>(data), dataLength);
        CloseGate(gateTable);
    }
    return result;
}

RESULT CI2cDevice::SetPowerState(ULONG event) { return ApplyBusPowerEvent(&m_status, event); }

RESULT CI2cDevice::SetBusLock(CBusGate* gate) {
    if (!gate) return RES_INVALID_ARG;
    // ReleaseBusLock does not clear m_gate, so the first gate stays for the life of the device and
    // even the same gate is refused a second time.
    if (m_gate) return RES_BUSY;
    m_gate = gate;
    return RES_OK;
}

RESULT CI2cDevice::ReleaseBusLock() {
    if (!m_gate) return RES_NOT_SUPPORTED;
    return m_gate->SetGate(0, 0);
}
