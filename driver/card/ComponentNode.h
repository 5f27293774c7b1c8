// A component that other components reach only as a bus: it hands out the
// bus handle its parent opened, keeps the board configuration, and carries
// named interfaces that other components publish on it and look up (the
// decoder adapters on the decoder chip's node, for instance). It offers the
// first thirteen operations of the bridge device interface.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/BridgeDevice.h"

class CBusInterface;
class CInterface3Adapter;
struct DecoderChipOps;

class CComponentNode : public CDeviceInterface {
public:
    // The node owns the bus handle and deletes it with itself. The source
    // table (the decoder chip's table, or null) is asked for interface 3.
    CComponentNode(CBusInterface* bus, ULONG componentType, ULONG componentId, ULONG subType,
                   DecoderChipOps* sourceTable);
    ~CComponentNode() override;

    RESULT OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize,
                   CBusInterface** bus, DecoderChipOps* gateProvider) override;
    RESULT GetRegisterBus(CBusInterface** bus) override;
    RESULT GetGpio(CGpio** gpio) override;
    RESULT ReleaseGpio(CGpio* gpio) override;
    RESULT AttachBoardConfig(CBoardConfig* config) override;
    RESULT Shutdown() override;
    RESULT SetPowerState(ULONG state, ULONG wakeMode) override;
    RESULT GetPowerState(ULONG* state) override;
    RESULT ApplyBoardSettings(const UCHAR* payload, ULONG size) override;
    RESULT HasInterface(ULONG id, ULONG* present) override;
    RESULT GetInterface(ULONG id, ULONG instance, PVOID* object) override;
    RESULT SetInterface(ULONG id, ULONG instance, PVOID object) override;

    CBoardConfig* BoardConfig() const { return m_boardConfig; }
    ULONG ComponentType() const { return m_componentType; }
    ULONG ComponentId() const { return m_componentId; }
    ULONG SubType() const { return m_subType; }

private:
    // The slot of a storable id (2, 3, 4, 8, 16, 0x800, 0x40000,
    // 0x80000001), or null.
    PVOID* SlotOf(ULONG id);

    CBusInterface* m_bus;
    CBoardConfig* m_boardConfig;
    ULONG m_componentType;
    ULONG m_componentId;
    ULONG m_subType;
    UCHAR m_ownsClockInterface;
    PVOID m_audioDecoder;      // 8
    PVOID m_videoDecoder;      // 4
    PVOID m_clock;             // 3
    PVOID m_irHardware;        // 0x800
    PVOID m_portControl;       // 0x40000
    PVOID m_gpio;              // 2
    PVOID m_interrupt;         // 16
    PVOID m_indirectRegisters; // 0x80000001
    DecoderChipOps* m_sourceTable;
};
