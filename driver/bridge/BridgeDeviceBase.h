// What both bridge device objects share: the construction status, the power
// state, the surprise-removed flag, the register bus they own, the table of
// interfaces they hand out by id (HasInterface counts, GetInterface objects),
// the port and stream tables with OpenPort and ClosePort, the I2C masters
// with their bus handles, and the GPIO object and interrupt controller they
// hand out. The model-specific device objects derive from it, fill these
// while they build their sub-objects, and implement the operations that
// touch their hardware.
//
// Where the two models answer differently, the difference is data (Model):
// a not-built bridge answers GetGpio, ReleaseGpio and GetInterruptController
// with its status on the 5631 and with 17 on the 550x (whose status may be
// 12); OpenPort on a port with a stream already open hands that stream out
// on the 550x only. A port the model lacks (or that did not come up) answers
// 17 on both.
#pragma once

#include "driver/bridge/BridgeDevice.h"

class CBridgePort;
class CI2cMaster;
class CMmioBus;
class COsServicesBase;
class COsSpinLock;
class CPciConfigBus;
class CSpiMaster;

class CBridgeDeviceBase : public CBridgeDevice {
public:
    static constexpr ULONG MAX_INTERFACES = 12;
    static constexpr ULONG MAX_PORTS = 15;
    static constexpr ULONG MAX_I2C_BUSES = 4;

    // What tells the two models apart in the shared operations.
    struct Model {
        ULONG Ports;                  // size of the port table (15 or 12)
        ULONG I2cBuses;               // I2C masters, bus indices 0 .. I2cBuses - 1
        bool NotBuiltAnswersStatus;   // else RES_NOT_INITIALIZED
        bool BusyHandsOutOpenStream;  // ClaimPort's 13 also returns the stream holding the port
    };

    // Deletes the port lock and the register bus (the bridge owns it from
    // its construction on).
    ~CBridgeDeviceBase() override;

    RESULT GetGpio(CGpio** gpio) override;
    RESULT ReleaseGpio(CGpio* gpio) override;
    RESULT GetInterruptController(CInterruptController** controller) override;
    RESULT GetPortParts(ULONG portIndex, PortParts* parts) override;
    // Only the table check and store run under the port lock (the stream is
    // made and deleted outside it: its destructor may leave the interrupt
    // controller, which waits at its own level).
    RESULT ClaimPort(ULONG portIndex, CPortClient* client, CPortClient** holder) override;
    RESULT ReleasePort(CPortClient* client) override;

    RESULT GetRegisterBus(CBusInterface** bus) override;
    RESULT AttachBoardConfig(CBoardConfig* config) override;
    RESULT Shutdown() override;
    RESULT GetPowerState(ULONG* state) override;
    RESULT HasInterface(ULONG id, ULONG* count) override;
    RESULT GetInterface(ULONG id, ULONG instance, PVOID* object) override;
    RESULT SetInterface(ULONG id, ULONG instance, PVOID object) override;
    // Sets the removed flag and puts every I2C master into status 11.
    void MarkSurpriseRemoved() override;
    UCHAR IsSurpriseRemoved() override;
    RESULT GetStatus() override;

    const PciIdentity& Identity() const { return m_identity; }
    CI2cMaster* I2cMaster(ULONG bus) const { return bus < m_model.I2cBuses ? m_i2c[bus] : nullptr; }
    // Leaves the register bus to the caller again (a bridge the factory
    // refuses is deleted without it).
    void DisownRegisterBus() { m_registerBus = nullptr; }

protected:
    CBridgeDeviceBase(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                      CPciConfigBus* configBus, const Model& model);

    // The answer of a not-built bridge to the GPIO and controller queries.
    RESULT NotBuilt() const { return m_model.NotBuiltAnswersStatus ? (RESULT)m_status : RES_NOT_INITIALIZED; }
    // The GPIO object and interrupt controller that GetGpio and
    // GetInterruptController hand out (owned by the model's object).
    void Publish(CGpio* gpio, CInterruptController* controller) {
        m_gpioObject = gpio;
        m_interruptController = controller;
    }
    // Bus handles: an I2C device on master `bus` (exactly one byte of
    // configuration, the 8-bit address; 0 gives 17), an SPI device on the
    // given master. 9 bad configuration, 12 no memory, RES_NOT_INITIALIZED when the handle did
    // not come up (it is deleted and *handle stays null).
    RESULT OpenI2cDevice(ULONG bus, const UCHAR* configuration, ULONG size, CBusInterface** handle,
                         DecoderChipOps* gateProvider);
    RESULT OpenSpiDevice(CSpiMaster* master, const UCHAR* configuration, ULONG size, CBusInterface** handle);
    // Streams before their ports; every slot cleared.
    void DeleteStreamsAndPorts();

    // Adds an object under (id, instance); counted: whether HasInterface
    // counts it (the input router is handed out but not counted). 12 when
    // the table is full, RES_INVALID_ARG for a null object.
    RESULT AddInterface(ULONG id, ULONG instance, PVOID object, bool counted = true);
    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_powerState = 0;
    COsServicesBase* m_os;
    CMmioBus* m_registerBus;
    CPciConfigBus* m_configBus;
    PciIdentity m_identity = {};
    // Taken by ClaimPort and ReleasePort around the stream table; made by the
    // model's object with its other services.
    COsSpinLock* m_portLock = nullptr;
    // Index = port number; a null port is one the model lacks.
    CBridgePort* m_ports[MAX_PORTS] = {};
    // The stream each port is lent to (ClaimPort).
    CPortClient* m_streams[MAX_PORTS] = {};
    // Index = bus number; owned by the model's object.
    CI2cMaster* m_i2c[MAX_I2C_BUSES] = {};

private:
    struct InterfaceEntry {
        ULONG id;
        ULONG instance;
        PVOID object;
        bool counted;
    };

    const Model m_model;
    CGpio* m_gpioObject = nullptr;
    CInterruptController* m_interruptController = nullptr;
    UCHAR volatile m_removed = 0;
    InterfaceEntry m_interfaces[MAX_INTERFACES] = {};
    ULONG m_interfaceCount = 0;
};
