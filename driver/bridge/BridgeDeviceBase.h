// What both bridge device objects share: the construction status, the power
// state, the surprise-removed flag, the register bus they own, and the table
// of interfaces they hand out by id (HasInterface counts, GetInterface
// objects). The model-specific device objects derive from it, fill the
// interface table while they build their sub-objects, and implement the
// operations that touch their hardware.
#pragma once

#include "driver/bridge/BridgeDevice.h"

class CMmioBus;
class COsServicesBase;
class CPciConfigBus;

class CBridgeDeviceBase : public CBridgeDevice {
public:
    static constexpr ULONG MAX_INTERFACES = 12;

    // Deletes the register bus (the bridge owns it from its construction on).
    ~CBridgeDeviceBase() override;

    RESULT GetRegisterBus(CBusInterface** bus) override;
    RESULT AttachBoardConfig(CBoardConfig* config) override;
    RESULT Shutdown() override;
    RESULT GetPowerState(ULONG* state) override;
    RESULT HasInterface(ULONG id, ULONG* count) override;
    RESULT GetInterface(ULONG id, ULONG instance, PVOID* object) override;
    RESULT SetInterface(ULONG id, ULONG instance, PVOID object) override;
    void MarkSurpriseRemoved() override;
    UCHAR IsSurpriseRemoved() override;
    RESULT GetStatus() override;

    const PciIdentity& Identity() const { return m_identity; }
    // Leaves the register bus to the caller again (a bridge the factory
    // refuses is deleted without it).
    void DisownRegisterBus() { m_registerBus = nullptr; }

protected:
    CBridgeDeviceBase(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                      CPciConfigBus* configBus);

    // Adds an object under (id, instance); counted: whether HasInterface
    // counts it (the input router is handed out but not counted). 12 when
    // the table is full, 9 for a null object.
    RESULT AddInterface(ULONG id, ULONG instance, PVOID object, bool counted = true);
    // The status a not-built bridge answers with (17 by default; the 5631
    // answers with its construction status, which is the same value).
    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_powerState = 0;
    COsServicesBase* m_os;
    CMmioBus* m_registerBus;
    CPciConfigBus* m_configBus;
    PciIdentity m_identity = {};

private:
    struct InterfaceEntry {
        ULONG id;
        ULONG instance;
        PVOID object;
        bool counted;
    };

    UCHAR volatile m_removed = 0;
    InterfaceEntry m_interfaces[MAX_INTERFACES] = {};
    ULONG m_interfaceCount = 0;
};
