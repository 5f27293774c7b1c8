// The bridge device interface: everything above the bridge layer talks to
// the card's PCIe bridge (model 5631 or family 550x) only through this class
// and the sub-objects it hands out by interface id (bridge/InterfaceIds.h).
//
// Every implementation keeps a construction status (RES_NOT_INITIALIZED until built), a power
// state (D0..D3 as 0..3) and a surprise-removed flag; operations of a bridge
// that is not built return their status codes without touching hardware.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/frame/buses/PciIdentity.h"

class CBusInterface;
class CGpio;
class CBoardConfig;
class CBridgePort;
class CInterruptController;
class COsServicesBase;
class CPortClient;
struct DecoderChipOps;

// What a stream on one DMA port is made of: the port, the bridge's OS
// services and the interrupt controller that serves the port's vector.
struct PortParts {
    CBridgePort* Port;
    COsServicesBase* Os;
    CInterruptController* Controller;
};

// The first thirteen slots of the bridge device interface, which the
// component nodes offer as well (a node hands out its bus and carries named
// interfaces, like the bridge).
class CDeviceInterface : public CPoolObject {
public:
    ~CDeviceInterface() override = default;

    // Opens a bus handle for a device on one of the bridge's buses: bus index,
    // configuration bytes (an I2C device: exactly one byte, its 8-bit
    // address), their size, the new handle (owned by the caller) and the gate
    // provider of a device behind a decoder chip (or null).
    virtual RESULT OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize,
                           CBusInterface** bus, DecoderChipOps* gateProvider) = 0;
    // The register window the bridge was built on (not a new reference).
    virtual RESULT GetRegisterBus(CBusInterface** bus) = 0;
    virtual RESULT GetGpio(CGpio** gpio) = 0;
    virtual RESULT ReleaseGpio(CGpio* gpio) = 0;
    virtual RESULT AttachBoardConfig(CBoardConfig* config) = 0;
    virtual RESULT Shutdown() = 0;
    virtual RESULT SetPowerState(ULONG state, ULONG wakeMode) = 0;
    virtual RESULT GetPowerState(ULONG* state) = 0;
    virtual RESULT ApplyBoardSettings(const UCHAR* payload, ULONG size) = 0;
    virtual RESULT HasInterface(ULONG id, ULONG* count) = 0;
    virtual RESULT GetInterface(ULONG id, ULONG instance, PVOID* object) = 0;
    virtual RESULT SetInterface(ULONG id, ULONG instance, PVOID object) = 0;
};

class CBridgeDevice : public CDeviceInterface {
public:
    ~CBridgeDevice() override = default;

    virtual RESULT GetInterruptController(CInterruptController** controller) = 0;
    // The parts a stream on a DMA port is made of (the streaming layer makes
    // its port streams from them): RES_NOT_INITIALIZED when the bridge is not built or lacks
    // the port, RES_INVALID_ARG for an index beyond the ports or a null record.
    virtual RESULT GetPortParts(ULONG portIndex, PortParts* parts) { return RES_NOT_SUPPORTED; }
    // Lends the port to one stream at a time: 13 while another stream holds
    // it (*holder = that stream on a model that hands it out, else null); 17
    // not built or no such port, RES_INVALID_ARG for a bad index or a null client.
    virtual RESULT ClaimPort(ULONG portIndex, CPortClient* client, CPortClient** holder) { return RES_NOT_SUPPORTED; }
    // Takes a lent port back from its stream (the caller deletes the
    // stream): 17 not built, RES_INVALID_ARG for null, RES_NO_RESOURCE when no port is lent to it.
    virtual RESULT ReleasePort(CPortClient* client) { return RES_NOT_SUPPORTED; }
    // The bus indexes below this count are I2C buses (OpenBus).
    virtual ULONG I2cBusCount() { return 0; }
    virtual void MarkSurpriseRemoved() = 0;
    virtual UCHAR IsSurpriseRemoved() = 0;
    virtual RESULT GetStatus() = 0;
    virtual RESULT OnHdmiReceiverCreated() = 0;
};
