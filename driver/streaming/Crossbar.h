// The crossbar of a capture path: its input connectors as the board
// configuration lists them (3-byte entries {connector type, video decoder
// input, audio decoder input}), turned into input pins (a video and/or an
// audio pin per connector), two output pins (to the video decoder, then to
// the audio decoder), the topology connections between them, and the input
// routed to each output.
//
// Built once per path at start-up (CreateCrossbar, through Crossbar_Create)
// and deleted with the path's components. Start applies the board's initial
// connector (GetConnectorRoute, SetRoute), the path manager asks whether the
// video output is routed from the tuner (GetRoute, GetPinInfo), and the
// crossbar filter (CrossbarFilter.h) makes its factory from the descriptor
// built here and answers the crossbar property set from it.
//
// Shared audio: the second connector of a composite / S-Video pair (in list
// order) loses its own audio pin and shares the first one's; ten slots hold
// the pairs. Connectors beyond the slots keep their own audio pins.
//
// The operations are virtual so that tests can stand in for a crossbar; the
// object is not locked (Start, the path manager and the crossbar filter's
// handlers reach it at passive level, the framework serialising the filter).
#pragma once

#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/paths/PathCrossbar.h"
#include "platform/ks.h"
#include "platform/nt.h"

struct ComponentBlockHeader;

struct CrossbarSharedAudio {
    ULONG videoPin; // the second connector's video pin
    ULONG audioPin; // the first connector's audio pin, which both use
    ULONG sVideoSeen;
    ULONG compositeSeen;
    UCHAR audioMux; // the second connector's own audio input
};

class CCrossbar : public CPathCrossbar {
public:
    // Builds from the board's crossbar block (header byte 1 the entry count,
    // byte 2 the initial connector index, then the entries), or from the
    // default list {tuner, composite, S-Video} with the composite connector
    // current when there is no block or its entries yield no pin. Status 17
    // when the count does not exceed the initial index, an entry does not
    // fit the pins or memory runs out; the creator deletes such an object.
    explicit CCrossbar(const ComponentBlockHeader* block = nullptr);
    ~CCrossbar() override;

    // The CPathCrossbar operations (virtual, so that tests can stand in).
    RESULT GetStatus() override { return m_status; }
    ULONG GetRoute(ULONG outputPin) override;
    RESULT GetConnectorRoute(CrossbarRoute* route) override;
    RESULT GetPinInfo(ULONG pin, CrossbarPinInfo* info, ULONG* connectorType) override;
    RESULT SetRoute(ULONG outputPin, ULONG inputPin) override;
    RESULT GetSharedAudio(ULONG videoPin, ULONG* audioMux, ULONG* audioPin) override;
    const KSFILTER_DESCRIPTOR* GetFilterDescriptor() override { return m_status == RES_OK ? &m_descriptor : nullptr; }
    ULONG InputCount() const override { return m_inputCount; }
    ULONG OutputCount() const override { return m_outputCount; }
    ULONG ConnectorCount() const { return m_connectorCount; }
    ULONG CurrentConnector() const { return m_currentConnector; }
    ULONG FromBoard() const { return m_fromBoard; }
    ULONG SharedAudioCount() const { return m_slotCount; }
    // A connector of the crossbar's own list (types changed by the pairing).
    const UCHAR* Connector(ULONG index) const {
        return index < m_connectorCount ? m_connectors + index * CROSSBAR_ENTRY_BYTES : nullptr;
    }

private:
    void BuildDefault();
    void BuildFromList(const UCHAR* entries, ULONG count);
    void PairSharedAudio(UCHAR* entries, ULONG count);
    bool Allocate(ULONG connectors);
    // Copies the list's pins and connections; false when an entry's pins do
    // not fit the input count.
    bool LayPins();
    void FinishDescriptor();
    // The first pin of the connector (pins of the connectors before it).
    ULONG FirstPinOf(ULONG connector) const;

    ULONG m_fromBoard = 0;
    RESULT m_status = RES_NOT_INITIALIZED;
    ULONG m_inputCount = 0;
    ULONG m_outputCount = CROSSBAR_OUTPUTS;
    ULONG m_connectorCount = 0;
    ULONG m_currentConnector = 0;
    ULONG m_routes[CROSSBAR_OUTPUTS] = {CROSSBAR_NO_ROUTE, CROSSBAR_NO_ROUTE};
    UCHAR* m_connectors = nullptr;
    KSPIN_DESCRIPTOR_EX* m_pins = nullptr;
    KSTOPOLOGY_CONNECTION* m_connections = nullptr;
    KSFILTER_DESCRIPTOR m_descriptor = {};
    CrossbarSharedAudio m_slots[CROSSBAR_SHARED_AUDIO_SLOTS] = {};
    UCHAR m_slotCount = 0;
};
