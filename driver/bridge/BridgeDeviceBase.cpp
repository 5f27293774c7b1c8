/*
 * Keeps the tables shared by both bridge models and answers from them: ports, streams lent on
 * them, I2C masters and interfaces filed by id. A model's object fills the tables while it builds
 * itself, and most queries refuse with a status code until the construction status is RES_OK. A
 * port is lent by storing a client pointer in its stream slot under the port lock and given back
 * by clearing that slot. Bus handles are created here but belong to the caller.
 */
#include "driver/bridge/BridgeDeviceBase.h"

#include "driver/bridge/BridgePort.h"
#include "driver/bridge/I2cMaster.h"
#include "driver/bridge/SpiDevice.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/buses/MmioBus.h"
#include "driver/frame/os/OsSpinLock.h"

CBridgeDeviceBase::CBridgeDeviceBase(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                     CPciConfigBus* configBus, const Model& model)
    : m_os(os), m_registerBus(registerBus), m_configBus(configBus), m_model(model) {
    if (identity) m_identity = *identity;
}

// Ports and streams are not freed here, so the derived object has to call DeleteStreamsAndPorts
// itself. After DisownRegisterBus the bus pointer is null and its delete does nothing.
CBridgeDeviceBase::~CBridgeDeviceBase() {
    delete m_portLock;
    m_portLock = nullptr;
    delete m_registerBus;
    m_registerBus = nullptr;
}

// Runs over MAX_PORTS instead of the model's port count, because unused slots are null and
// deleting null has no effect. A stream that is still lent is deleted here, so a stream deleted by
// its user must have left its slot through ReleasePort first, or it would be freed twice. No lock
// is taken.
void CBridgeDeviceBase::DeleteStreamsAndPorts() {
    for (ULONG i = 0; i < MAX_PORTS; ++i) {
        delete m_streams[i];
        m_streams[i] = nullptr;
    }
    for (ULONG i = 0; i < MAX_PORTS; ++i) {
        delete m_ports[i];
        m_ports[i] = nullptr;
    }
}

RESULT CBridgeDeviceBase::GetGpio(CGpio** gpio) {
    // The build status is checked before the argument, so a null pointer on a bridge that is not
    // built gets the NotBuilt answer, not RES_INVALID_ARG.
    if (m_status != RES_OK) return NotBuilt();
    if (!gpio) return RES_INVALID_ARG;
    *gpio = m_gpioObject;
    return RES_OK;
}

RESULT CBridgeDeviceBase::ReleaseGpio(CGpio* gpio) {
    if (m_status != RES_OK) return NotBuilt();
    return gpio ? RES_OK : (RESULT)RES_INVALID_ARG;
}

RESULT CBridgeDeviceBase::GetInterruptController(CInterruptController** controller) {
    if (m_status != RES_OK) return NotBuilt();
    if (!controller) return RES_INVALID_ARG;
    *controller = m_interruptController;
    return RES_OK;
}

RESULT CBridgeDeviceBase::GetPortParts(ULONG portIndex, PortParts* parts) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!parts || portIndex >= m_model.Ports) return RES_INVALID_ARG;
    // The index can be in range and the slot still null, when the port is lacking or did not come
    // up.
    if (!m_ports[portIndex]) return RES_NOT_INITIALIZED;
    parts->Port = m_ports[portIndex];
    parts->Os = m_os;
    parts->Controller = m_interruptController;
    return RES_OK;
}

RESULT CBridgeDeviceBase::ClaimPort(ULONG portIndex, CPortClient* client, CPortClient** holder) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!client || !holder || portIndex >= m_model.Ports) return RES_INVALID_ARG;
    if (!m_ports[portIndex]) return RES_NOT_INITIALIZED;
    *holder = nullptr;
    // The check and the store share one lock hold; otherwise two clients could both find the slot
    // empty and the second would overwrite the first.
    m_portLock->Acquire();
    CPortClient* open = m_streams[portIndex];
    if (!open) m_streams[portIndex] = client;
    m_portLock->Release();
    if (!open) return RES_OK;
    // A client that claims its own port again also gets RES_BUSY, and on a model that hands out
    // the holder it receives its own pointer.
    if (m_model.BusyHandsOutOpenStream) *holder = open;
    return RES_BUSY;
}

RESULT CBridgeDeviceBase::ReleasePort(CPortClient* client) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!client) return RES_INVALID_ARG;
    bool found = false;
    m_portLock->Acquire();
    // Stops at the first match, so a client holding ports 2 and 5 frees port 2 with one call and
    // needs a second call for port 5.
    for (ULONG i = 0; i < m_model.Ports && !found; ++i) {
        if (m_streams[i] == client) {
            m_streams[i] = nullptr;
            found = true;
        }
    }
    m_portLock->Release();
    return found ? RES_OK : RES_NOT_FOUND;
}

RESULT CBridgeDeviceBase::OpenI2cDevice(ULONG bus, const UCHAR* configuration, ULONG size, CBusInterface** handle,
                                        DecoderChipOps* gateProvider) {
    if (bus >= m_model.I2cBuses || !configuration || !handle) return RES_INVALID_ARG;
    if (size != 1) return RES_INVALID_ARG;
    // Address 0 is answered with RES_NOT_INITIALIZED, unlike the other bad configurations, which
    // give RES_INVALID_ARG.
    if (configuration[0] == 0) return RES_NOT_INITIALIZED;
    CI2cDevice* device = new CI2cDevice(m_i2c[bus], configuration[0], gateProvider);
    if (!device) return RES_NO_MEMORY;
    // The constructor cannot return an error, so the handle's own status tells whether it came up.
    // The caller's pointer is written only on success.
    if (device->Status() != RES_OK) {
        delete device;
        return RES_NOT_INITIALIZED;
    }
    *handle = device;
    return RES_OK;
}

RESULT CBridgeDeviceBase::OpenSpiDevice(CSpiMaster* master, const UCHAR* configuration, ULONG size,
                                        CBusInterface** handle) {
    if (!configuration || !handle) return RES_INVALID_ARG;
    CSpiDevice* device = new CSpiDevice(master, configuration, size);
    if (!device) return RES_NO_MEMORY;
    if (device->Status() != RES_OK) {
        delete device;
        return RES_NOT_INITIALIZED;
    }
    *handle = device;
    return RES_OK;
}

// Does not check the build status, since the table is filled during construction. Duplicate pairs
// are accepted, but GetInterface returns the first one added.
RESULT CBridgeDeviceBase::AddInterface(ULONG id, ULONG instance, PVOID object, bool counted) {
    if (!object) return RES_INVALID_ARG;
    if (m_interfaceCount >= MAX_INTERFACES) return RES_NO_MEMORY;
    m_interfaces[m_interfaceCount++] = {id, instance, object, counted};
    return RES_OK;
}

RESULT CBridgeDeviceBase::GetRegisterBus(CBusInterface** bus) {
    // Depends on the bus pointer alone, so it also answers on a bridge whose status is not RES_OK.
    if (!bus || !m_registerBus) return RES_NOT_INITIALIZED;
    *bus = m_registerBus;
    return RES_OK;
}

RESULT CBridgeDeviceBase::AttachBoardConfig(CBoardConfig*) {
    return m_status != RES_OK ? (RESULT)RES_NOT_INITIALIZED : RES_OK;
}

RESULT CBridgeDeviceBase::Shutdown() {
    return m_status != RES_OK ? (RESULT)RES_NOT_INITIALIZED : RES_OK;
}

RESULT CBridgeDeviceBase::GetPowerState(ULONG* state) {
    if (!state) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    *state = m_powerState;
    return RES_OK;
}

RESULT CBridgeDeviceBase::HasInterface(ULONG id, ULONG* count) {
    if (!count) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    ULONG n = 0;
    for (ULONG i = 0; i < m_interfaceCount; ++i) {
        // Uncounted entries are skipped here but still found by GetInterface, so a count of 0 does
        // not prove that the id is unavailable.
        if (m_interfaces[i].id == id && m_interfaces[i].counted) ++n;
    }
    *count = n;
    return RES_OK;
}

RESULT CBridgeDeviceBase::GetInterface(ULONG id, ULONG instance, PVOID* object) {
    if (!object) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    for (ULONG i = 0; i < m_interfaceCount; ++i) {
        if (m_interfaces[i].id == id && m_interfaces[i].instance == instance) {
            *object = m_interfaces[i].object;
            return RES_OK;
        }
    }
    return RES_NOT_SUPPORTED;
}

RESULT CBridgeDeviceBase::SetInterface(ULONG, ULONG, PVOID object) {
    if (m_status != RES_OK) return m_status;
    if (!object) return RES_INVALID_ARG;
    return RES_NOT_SUPPORTED;
}

void CBridgeDeviceBase::MarkSurpriseRemoved() {
    // The flag is set before the masters are marked, so a thread that sees it may still meet a
    // master not yet marked. Null masters are skipped because this runs whatever the build status
    // is.
    WriteUCharRelease(&m_removed, 1);
    for (ULONG i = 0; i < m_model.I2cBuses; ++i) {
        if (m_i2c[i]) m_i2c[i]->MarkRemoved();
    }
}

UCHAR CBridgeDeviceBase::IsSurpriseRemoved() {
    return ReadUCharAcquire(&m_removed);
}

RESULT CBridgeDeviceBase::GetStatus() {
    return m_status;
}
