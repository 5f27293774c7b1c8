// Component nodes (see ComponentNode.h).
#include "driver/card/ComponentNode.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/board/Interface3Adapter.h"

// Keeps a small table of untyped interface pointers that components publish with SetInterface and
// look up with GetInterface, both finding the place through SlotOf. The clock entry alone can also
// fill itself: the first lookup asks the source table and wraps the answer in an adapter that the
// node then owns. The device id has no slot and is answered with the node itself. The bus is owned
// too, while published objects, the board configuration and the source table are only borrowed.
// Nothing here takes a lock.
CComponentNode::CComponentNode(CBusInterface* bus, ULONG componentType, ULONG componentId,
                               ULONG subType, DecoderChipOps* sourceTable)
    : m_bus(bus), m_boardConfig(nullptr), m_componentType(componentType),
      m_componentId(componentId), m_subType(subType), m_ownsClockInterface(0),
      m_audioDecoder(nullptr), m_videoDecoder(nullptr), m_clock(nullptr), m_irHardware(nullptr),
      m_portControl(nullptr), m_gpio(nullptr), m_interrupt(nullptr),
      m_indirectRegisters(nullptr), m_sourceTable(sourceTable) {}

CComponentNode::~CComponentNode() {
    delete m_bus;
    m_bus = nullptr;
    // The slot is an untyped pointer, so the cast is needed for the adapter's destructor to run. A
    // clock published through SetInterface leaves the flag at 0 and is not deleted here.
    if (m_ownsClockInterface) delete static_cast<CInterface3Adapter*>(m_clock);
    m_clock = nullptr;
    m_ownsClockInterface = 0;
    m_boardConfig = nullptr;
    m_sourceTable = nullptr;
}

// Returns the slot's address rather than its content, so that callers can fill it as well as read
// it; null means the id cannot be stored.
PVOID* CComponentNode::SlotOf(ULONG id) {
    switch (id) {
    case INTERFACE_ID_GPIO: return &m_gpio;
    case INTERFACE_ID_CLOCK: return &m_clock;
    case INTERFACE_ID_VIDEO_DECODER: return &m_videoDecoder;
    case INTERFACE_ID_AUDIO_DECODER: return &m_audioDecoder;
    case INTERFACE_ID_INTERRUPT: return &m_interrupt;
    case INTERFACE_ID_IR_HARDWARE: return &m_irHardware;
    case INTERFACE_ID_PORT_CONTROL: return &m_portControl;
    case INTERFACE_ID_INDIRECT_REGISTERS: return &m_indirectRegisters;
    default: return nullptr;
    }
}

RESULT CComponentNode::OpenBus(ULONG, const UCHAR*, ULONG, CBusInterface**, DecoderChipOps*) {
    return RES_NOT_SUPPORTED;
}

RESULT CComponentNode::GetRegisterBus(CBusInterface** bus) {
    if (!bus) return RES_INVALID_ARG;
    *bus = m_bus;
    return RES_OK;
}

RESULT CComponentNode::GetGpio(CGpio** gpio) {
    return gpio ? RES_NOT_SUPPORTED : RES_INVALID_ARG;
}

RESULT CComponentNode::ReleaseGpio(CGpio* gpio) {
    return gpio ? RES_NOT_SUPPORTED : RES_INVALID_ARG;
}

RESULT CComponentNode::AttachBoardConfig(CBoardConfig* config) {
    // The pointer is kept although the answer is RES_NOT_SUPPORTED, so BoardConfig() returns it
    // afterwards.
    m_boardConfig = config;
    return RES_NOT_SUPPORTED;
}

RESULT CComponentNode::Shutdown() { return RES_NOT_SUPPORTED; }
RESULT CComponentNode::SetPowerState(ULONG, ULONG) { return RES_NOT_SUPPORTED; }
RESULT CComponentNode::GetPowerState(ULONG*) { return RES_NOT_SUPPORTED; }
RESULT CComponentNode::ApplyBoardSettings(const UCHAR*, ULONG) { return RES_NOT_SUPPORTED; }

RESULT CComponentNode::HasInterface(ULONG id, ULONG* present) {
    if (!present) return RES_INVALID_ARG;
    if (id == INTERFACE_ID_DEVICE) {
        *present = 1;
        return RES_OK;
    }
    // An unknown id is reported as absent with RES_OK, not as an error. A clock that GetInterface
    // could still make counts as absent until it has been made.
    PVOID* slot = SlotOf(id);
    *present = slot && *slot ? 1 : 0;
    return RES_OK;
}

RESULT CComponentNode::GetInterface(ULONG id, ULONG instance, PVOID* object) {
    if (!object || instance != 0) return RES_INVALID_ARG;
    if (id == INTERFACE_ID_DEVICE) {
        *object = this;
        return RES_OK;
    }
    PVOID* slot = SlotOf(id);
    if (!slot) return RES_NOT_SUPPORTED;
    if (id == INTERFACE_ID_CLOCK && !*slot && m_sourceTable) {
        // Made on first request from the source table's interface 3.
        PVOID table = nullptr;
        // Any failure here leaves the slot empty, so the next request asks the source table again.
        if (!m_sourceTable->GetInterface ||
            m_sourceTable->GetInterface(m_sourceTable, INTERFACE_ID_CLOCK, 0, &table) != RES_OK ||
            !table)
            return RES_NOT_SUPPORTED;
        CInterface3Adapter* adapter =
            new CInterface3Adapter(static_cast<InputRouteOps*>(table));
        if (!adapter) return RES_NOT_SUPPORTED;
        *slot = adapter;
        m_ownsClockInterface = 1;
    }
    if (!*slot) return RES_NOT_SUPPORTED;
    *object = *slot;
    return RES_OK;
}

RESULT CComponentNode::SetInterface(ULONG id, ULONG instance, PVOID object) {
    if (!object || instance != 0) return RES_INVALID_ARG;
    PVOID* slot = SlotOf(id);
    if (!slot) return RES_NOT_SUPPORTED;
    // The first object stays for the node's lifetime, since no call empties a slot; an adapter
    // made by GetInterface blocks a later publisher in the same way.
    if (*slot) return RES_BUSY;
    *slot = object;
    return RES_OK;
}
