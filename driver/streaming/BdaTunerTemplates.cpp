/*
 * Describes seven broadcast tuner filters to the kernel streaming framework as constant tables.
 * Property items are grouped into sets, sets into one automation table per kind of node, and
 * nodes, connections and pins into a filter descriptor, which a template joins with the pin
 * pairing. At run time the framework picks a handler by node, set and id, after checking the sizes
 * given here, and the handler finds its tuning state through the IRP. Array order matters:
 * connections and the pairing refer to nodes, pins and joints by index. BdaPinIntersectDefault
 * answers format queries for the transport pins.
 */
#include "driver/streaming/BdaTunerTemplates.h"

#include "driver/streaming/BdaTunerFilter.h"
#include "driver/streaming/BdaTunerHandlers.h"

namespace {

// --- node properties ------------------------------------------------------------
// Every node property is a u32 behind a KSP_NODE request.

#define NODE_ITEM(id, get, set) \
    DEFINE_KSPROPERTY_ITEM(id, get, sizeof(KSP_NODE), sizeof(ULONG), set, nullptr, 0, nullptr, nullptr, 0)
// Like NODE_ITEM, but the minimum data size is that of a whole structure, so the handler can rely
// on the block being complete.
#define NODE_BLOCK_ITEM(id, get, set, block) \
    DEFINE_KSPROPERTY_ITEM(id, get, sizeof(KSP_NODE), sizeof(block), set, nullptr, 0, nullptr, nullptr, 0)
// Counts the items with SIZEOF_ARRAY, so the argument has to be the array itself; a pointer would
// not give the right count.
#define PROPERTY_SET(set, items) DEFINE_KSPROPERTY_SET(&set, SIZEOF_ARRAY(items), items, 0, nullptr)
// Gives a node properties but no methods or events. The conditional access node needs methods, so
// kCasNode is written out by hand.
#define NODE_AUTOMATION(sets) \
    {DEFINE_KSAUTOMATION_PROPERTIES(sets), DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr}

// RF tuner node: frequency filter items 5, 0 and, for the OFDM standards, 4.
const KSPROPERTY_ITEM kFrequencyItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, BdaMultiplierGet, BdaMultiplierSet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, BdaFrequencyGet, BdaFrequencySet),
};
// Bandwidth has no get handler, so it can be set but not read back. It goes through BdaWordSet and
// is therefore not scaled by the multiplier as the frequency is.
const KSPROPERTY_ITEM kOfdmFrequencyItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, BdaMultiplierGet, BdaMultiplierSet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, BdaFrequencyGet, BdaFrequencySet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, nullptr, BdaWordSet),
};
// DVB-S: items 5, 0, 1, 2, 3, 4, all plain words.
const KSPROPERTY_ITEM kSatelliteFrequencyItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, BdaWordGet, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, BdaWordGet, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_POLARITY, nullptr, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_RANGE, nullptr, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_TRANSPONDER, nullptr, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, nullptr, BdaWordSet),
};
// Write-only: with a null get handler, an application cannot read these values back from the
// driver.
const KSPROPERTY_ITEM kLnbItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_LNB_LOF_LOW_BAND, nullptr, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, nullptr, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, nullptr, BdaWordSet),
};
// The first four are plain words in both directions. Send and response carry structures and work
// one way each: send has just a set handler, response just a get handler.
const KSPROPERTY_ITEM kDiseqcItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_DISEQC_ENABLE, BdaWordGet, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_DISEQC_LNB_SOURCE, BdaWordGet, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_DISEQC_USETONEBURST, BdaWordGet, BdaWordSet),
    NODE_ITEM(KSPROPERTY_BDA_DISEQC_REPEATS, BdaWordGet, BdaWordSet),
    NODE_BLOCK_ITEM(KSPROPERTY_BDA_DISEQC_SEND, nullptr, BdaDiseqcSend, BDA_DISEQC_SEND),
    NODE_BLOCK_ITEM(KSPROPERTY_BDA_DISEQC_RESPONSE, BdaDiseqcResponse, nullptr, BDA_DISEQC_RESPONSE),
};
// Signal statistics, on node 0 of every template.
const KSPROPERTY_ITEM kSignalStatsItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_STRENGTH, BdaSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_QUALITY, BdaSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_PRESENT, BdaSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_LOCKED, BdaSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SAMPLE_TIME, BdaSignalStatGet, nullptr),
};
// Differs from kSignalStatsItems in strength and quality, which go to DmbthSignalStatGet; the
// other three keep the shared handler. A new statistic for both has to be added to both tables.
const KSPROPERTY_ITEM kDmbthSignalStatsItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_STRENGTH, DmbthSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_QUALITY, DmbthSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_PRESENT, BdaSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SIGNAL_LOCKED, BdaSignalStatGet, nullptr),
    NODE_ITEM(KSPROPERTY_BDA_SAMPLE_TIME, BdaSignalStatGet, nullptr),
};

// Demodulator node.
const KSPROPERTY_ITEM kAtscDemodItems[] = {
    NODE_ITEM(KSPROPERTY_BDA_MODULATION_TYPE, AtscModulationGet, AtscModulationSet),
};
// Whether a get returns the stored request or asks the front end is not decided here but by the
// frontEndParameter of the word's entry, which BdaWordGet looks up.
#define WORD_ITEM(id) NODE_ITEM(id, BdaWordGet, BdaWordSet)
// Cable has a symbol rate but no guard interval or transmission mode. An id listed here without an
// entry in the state's word table would reach BdaWordGet or BdaWordSet and fail there.
const KSPROPERTY_ITEM kCableDemodItems[] = {
    WORD_ITEM(KSPROPERTY_BDA_MODULATION_TYPE), WORD_ITEM(KSPROPERTY_BDA_INNER_FEC_TYPE),
    WORD_ITEM(KSPROPERTY_BDA_INNER_FEC_RATE),  WORD_ITEM(KSPROPERTY_BDA_OUTER_FEC_TYPE),
    WORD_ITEM(KSPROPERTY_BDA_OUTER_FEC_RATE),  WORD_ITEM(KSPROPERTY_BDA_SYMBOL_RATE),
    WORD_ITEM(KSPROPERTY_BDA_SPECTRAL_INVERSION),
};
// Shared by DVB-T, DMB-TH and ISDB-T, so a change here reaches three templates. Guard interval and
// transmission mode stand where the cable table has a symbol rate.
const KSPROPERTY_ITEM kOfdmDemodItems[] = {
    WORD_ITEM(KSPROPERTY_BDA_MODULATION_TYPE),     WORD_ITEM(KSPROPERTY_BDA_INNER_FEC_TYPE),
    WORD_ITEM(KSPROPERTY_BDA_INNER_FEC_RATE),      WORD_ITEM(KSPROPERTY_BDA_OUTER_FEC_TYPE),
    WORD_ITEM(KSPROPERTY_BDA_OUTER_FEC_RATE),      WORD_ITEM(KSPROPERTY_BDA_SPECTRAL_INVERSION),
    WORD_ITEM(KSPROPERTY_BDA_GUARD_INTERVAL),      WORD_ITEM(KSPROPERTY_BDA_TRANSMISSION_MODE),
};
// The satellite demodulator's symbol rate is scaled to ksymbols/s.
const KSPROPERTY_ITEM kSatelliteDemodItems[] = {
    WORD_ITEM(KSPROPERTY_BDA_MODULATION_TYPE), WORD_ITEM(KSPROPERTY_BDA_INNER_FEC_TYPE),
    WORD_ITEM(KSPROPERTY_BDA_INNER_FEC_RATE),  WORD_ITEM(KSPROPERTY_BDA_OUTER_FEC_TYPE),
    WORD_ITEM(KSPROPERTY_BDA_OUTER_FEC_RATE),  WORD_ITEM(KSPROPERTY_BDA_SYMBOL_RATE),
    WORD_ITEM(KSPROPERTY_BDA_SPECTRAL_INVERSION),
};
#undef WORD_ITEM
// Autodemodulate start and stop: no data. The ISDB-T node lists them
// without handlers.
#define AUTODEMOD_ITEM(id, get) DEFINE_KSPROPERTY_ITEM(id, get, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0)
// Both ids sit in the get slot with a minimum data size of 0, which is why the handler must not
// touch data. The request is a plain KSPROPERTY, without the node part that NODE_ITEM demands.
const KSPROPERTY_ITEM kAutodemodItems[] = {
    AUTODEMOD_ITEM(KSPROPERTY_BDA_AUTODEMODULATE_START, BdaAutodemodulateGet),
    AUTODEMOD_ITEM(KSPROPERTY_BDA_AUTODEMODULATE_STOP, BdaAutodemodulateGet),
};
// With null in both slots, a request for these ids does not reach BdaAutodemodulateGet, although
// the set itself is listed on the node.
const KSPROPERTY_ITEM kIsdbtAutodemodItems[] = {
    AUTODEMOD_ITEM(KSPROPERTY_BDA_AUTODEMODULATE_START, nullptr),
    AUTODEMOD_ITEM(KSPROPERTY_BDA_AUTODEMODULATE_STOP, nullptr),
};
#undef AUTODEMOD_ITEM

const KSPROPERTY_SET kTunerNodeSets[] = {
    PROPERTY_SET(KSPROPSETID_BdaFrequencyFilter, kFrequencyItems),
    PROPERTY_SET(KSPROPSETID_BdaSignalStats, kSignalStatsItems),
};
const KSPROPERTY_SET kOfdmTunerNodeSets[] = {
    PROPERTY_SET(KSPROPSETID_BdaFrequencyFilter, kOfdmFrequencyItems),
    PROPERTY_SET(KSPROPSETID_BdaSignalStats, kSignalStatsItems),
};
const KSPROPERTY_SET kDmbthTunerNodeSets[] = {
    PROPERTY_SET(KSPROPSETID_BdaFrequencyFilter, kOfdmFrequencyItems),
    PROPERTY_SET(KSPROPSETID_BdaSignalStats, kDmbthSignalStatsItems),
};
// The satellite tuner node also carries the LNB and DiSEqC sets. Its frequency and multiplier are
// plain words, so a frequency set stores the value as sent, without the multiplication
// BdaFrequencySet does.
const KSPROPERTY_SET kSatelliteTunerNodeSets[] = {
    PROPERTY_SET(KSPROPSETID_BdaFrequencyFilter, kSatelliteFrequencyItems),
    PROPERTY_SET(KSPROPSETID_BdaSignalStats, kSignalStatsItems),
    PROPERTY_SET(KSPROPSETID_BdaLNBInfo, kLnbItems),
    PROPERTY_SET(KSPROPSETID_BdaDiseqCommand, kDiseqcItems),
};
const KSPROPERTY_SET kAtscDemodSets[] = {PROPERTY_SET(KSPROPSETID_BdaDigitalDemodulator, kAtscDemodItems)};
const KSPROPERTY_SET kCableDemodSets[] = {PROPERTY_SET(KSPROPSETID_BdaDigitalDemodulator, kCableDemodItems)};
const KSPROPERTY_SET kOfdmDemodSets[] = {
    PROPERTY_SET(KSPROPSETID_BdaDigitalDemodulator, kOfdmDemodItems),
    PROPERTY_SET(KSPROPSETID_BdaAutodemodulate, kAutodemodItems),
};
// Takes the same demodulator items as DVB-T and differs just in the autodemodulate table.
const KSPROPERTY_SET kIsdbtDemodSets[] = {
    PROPERTY_SET(KSPROPSETID_BdaDigitalDemodulator, kOfdmDemodItems),
    PROPERTY_SET(KSPROPSETID_BdaAutodemodulate, kIsdbtAutodemodItems),
};
const KSPROPERTY_SET kSatelliteDemodSets[] = {
    PROPERTY_SET(KSPROPSETID_BdaDigitalDemodulator, kSatelliteDemodItems),
};

// The node descriptors below point at these tables. One table can serve several templates: this
// one is used by both ATSC filters and by DVB-C.
const KSAUTOMATION_TABLE kTunerNode = NODE_AUTOMATION(kTunerNodeSets);
const KSAUTOMATION_TABLE kOfdmTunerNode = NODE_AUTOMATION(kOfdmTunerNodeSets);
const KSAUTOMATION_TABLE kDmbthTunerNode = NODE_AUTOMATION(kDmbthTunerNodeSets);
const KSAUTOMATION_TABLE kSatelliteTunerNode = NODE_AUTOMATION(kSatelliteTunerNodeSets);
const KSAUTOMATION_TABLE kAtscDemodNode = NODE_AUTOMATION(kAtscDemodSets);
const KSAUTOMATION_TABLE kCableDemodNode = NODE_AUTOMATION(kCableDemodSets);
const KSAUTOMATION_TABLE kOfdmDemodNode = NODE_AUTOMATION(kOfdmDemodSets);
const KSAUTOMATION_TABLE kIsdbtDemodNode = NODE_AUTOMATION(kIsdbtDemodSets);
const KSAUTOMATION_TABLE kSatelliteDemodNode = NODE_AUTOMATION(kSatelliteDemodSets);

#undef NODE_ITEM
#undef NODE_BLOCK_ITEM
#undef PROPERTY_SET
#undef NODE_AUTOMATION

// --- filter methods and events ------------------------------------------------------

#define METHOD_SET(set, items) DEFINE_KSMETHOD_SET(&set, SIZEOF_ARRAY(items), items, 0, nullptr)

// The check id leads to BdaCheckAndTune, so tuning happens in the check step and not at commit.
// The first three take no data and their handlers ignore it; the last is a read whose minimum size
// leaves room for the BDA_CHANGE_STATE it writes.
const KSMETHOD_ITEM kChangeSyncMethods[] = {
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_START_CHANGES, KSMETHOD_TYPE_NONE, BdaStartChangesMethod, sizeof(KSMETHOD), 0,
                         nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_CHECK_CHANGES, KSMETHOD_TYPE_NONE, BdaCheckAndTune, sizeof(KSMETHOD), 0,
                         nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_COMMIT_CHANGES, KSMETHOD_TYPE_NONE, BdaCommitChangesMethod, sizeof(KSMETHOD), 0,
                         nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_GET_CHANGE_STATE, KSMETHOD_TYPE_READ, BdaGetChangeStateMethod, sizeof(KSMETHOD),
                         sizeof(BDA_CHANGE_STATE), nullptr),
};

// The PBDA methods, read and write: (id, minimum method, minimum data).
#define PBDA_METHOD(id, method, data) \
    DEFINE_KSMETHOD_ITEM(id, KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE, PbdaServiceMethod, method, data, nullptr)
// The sizes are lower limits that the framework enforces. A bare KSMETHOD is 24 bytes, so a
// minimum of 48 asks for 24 more bytes of arguments behind it, and 24 asks for none.
const KSMETHOD_ITEM kNameValueMethods[] = {
    PBDA_METHOD(KSMETHOD_BDA_GPNV_GETVALUE, 48, 12),
    PBDA_METHOD(KSMETHOD_BDA_GPNV_SETVALUE, 56, 4),
    PBDA_METHOD(KSMETHOD_BDA_GPNV_NAMEFROMINDEX, 32, 12),
    PBDA_METHOD(KSMETHOD_BDA_GPNV_GETVALUEUPDATENAME, 24, 12),
};
// With the bare KSMETHOD and 0 as minimum sizes, the framework lets a request without arguments or
// data through, so a handler that reads more has to check the lengths itself. The filter and the
// conditional access node share this table.
const KSMETHOD_ITEM kConditionalAccessMethods[] = {
    PBDA_METHOD(0, sizeof(KSMETHOD), 0),
    PBDA_METHOD(1, sizeof(KSMETHOD), 0),
    PBDA_METHOD(2, sizeof(KSMETHOD), 0),
    PBDA_METHOD(3, sizeof(KSMETHOD), 0),
};
const KSMETHOD_ITEM kUserActivityMethods[] = {
    PBDA_METHOD(0, sizeof(KSMETHOD), 0),
    PBDA_METHOD(1, sizeof(KSMETHOD), 0),
    PBDA_METHOD(2, sizeof(KSMETHOD), 0),
};
// Both ids end in PbdaServiceMethod like the other PBDA sets, so that handler has to tell set and
// id apart from the request.
const KSMETHOD_ITEM kEventingMethods[] = {
    PBDA_METHOD(KSMETHOD_BDA_EVENT_DATA, 24, 32),
    PBDA_METHOD(KSMETHOD_BDA_EVENT_COMPLETE, 32, 4),
};
#undef PBDA_METHOD

const KSMETHOD_SET kPlainFilterMethods[] = {METHOD_SET(KSMETHODSETID_BdaChangeSync, kChangeSyncMethods)};
// Change sync comes first, as for the plain filters, and the PBDA sets are added to it. This list
// is for the filter itself; the conditional access set is offered a second time on its own node.
const KSMETHOD_SET kPbdaFilterMethods[] = {
    METHOD_SET(KSMETHODSETID_BdaChangeSync, kChangeSyncMethods),
    METHOD_SET(KSMETHODSETID_BdaNameValue, kNameValueMethods),
    METHOD_SET(KSMETHODSETID_BdaConditionalAccessService, kConditionalAccessMethods),
    METHOD_SET(KSMETHODSETID_BdaUserActivityService, kUserActivityMethods),
    METHOD_SET(KSMETHODSETID_BdaEventing, kEventingMethods),
};
const KSMETHOD_SET kCasNodeMethods[] = {
    METHOD_SET(KSMETHODSETID_BdaConditionalAccessService, kConditionalAccessMethods),
};
#undef METHOD_SET

// The pending PBDA event (32 bytes of event data).
const KSEVENT_ITEM kPbdaEvents[] = {
    DEFINE_KSEVENT_ITEM(0, 32, 0, PbdaEventAdd, PbdaEventRemove, nullptr),
};
const KSEVENT_SET kPbdaEventSets[] = {DEFINE_KSEVENT_SET(&KSEVENTSETID_BdaEvent, SIZEOF_ARRAY(kPbdaEvents), kPbdaEvents)};

// Used by the ATSC, DVB-C, DVB-S and ISDB-T descriptors: change sync methods, no filter properties
// and no events.
const KSAUTOMATION_TABLE kPlainFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES_NULL,
                                                   DEFINE_KSAUTOMATION_METHODS(kPlainFilterMethods),
                                                   DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};
// Used by DVB-T and DMB-TH. Their filters can take PBDA events, which is why their dispatch tables
// also use a close routine of their own.
const KSAUTOMATION_TABLE kPbdaFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES_NULL,
                                                  DEFINE_KSAUTOMATION_METHODS(kPbdaFilterMethods),
                                                  DEFINE_KSAUTOMATION_EVENTS(kPbdaEventSets), nullptr};
const KSAUTOMATION_TABLE kCasNode = {DEFINE_KSAUTOMATION_PROPERTIES_NULL, DEFINE_KSAUTOMATION_METHODS(kCasNodeMethods),
                                     DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

// --- nodes and connections -------------------------------------------------------------

const KSNODE_DESCRIPTOR kAtscNodes[] = {
    {&kTunerNode, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kAtscDemodNode, &KSNODE_BDA_8VSB_DEMODULATOR, nullptr, nullptr},
};
// The second demodulator becomes node 2 and shares the automation table of node 1, so a modulation
// set through either node runs the same handler on the same filter's state.
const KSNODE_DESCRIPTOR kAtscDcNodes[] = {
    {&kTunerNode, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kAtscDemodNode, &KSNODE_BDA_8VSB_DEMODULATOR, nullptr, nullptr},
    {&kAtscDemodNode, &KSNODE_BDA_QAM_DEMODULATOR, nullptr, nullptr},
};
// Position is the node id: 0 tuner, 1 demodulator, 2 conditional access. kConnections names nodes
// 0 and 1, so node 2 lies outside the signal path and serves just its methods.
const KSNODE_DESCRIPTOR kDvbtNodes[] = {
    {&kOfdmTunerNode, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kOfdmDemodNode, &KSNODE_BDA_COFDM_DEMODULATOR, nullptr, nullptr},
    {&kCasNode, &KSNODE_BDA_PBDA_CAS, nullptr, nullptr},
};
// Differs from the DVB-T list in node 0, whose signal statistics table has the DMB-TH handlers for
// strength and quality.
const KSNODE_DESCRIPTOR kDmbthNodes[] = {
    {&kDmbthTunerNode, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kOfdmDemodNode, &KSNODE_BDA_COFDM_DEMODULATOR, nullptr, nullptr},
    {&kCasNode, &KSNODE_BDA_PBDA_CAS, nullptr, nullptr},
};
const KSNODE_DESCRIPTOR kDvbcNodes[] = {
    {&kTunerNode, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kCableDemodNode, &KSNODE_BDA_QAM_DEMODULATOR, nullptr, nullptr},
};
const KSNODE_DESCRIPTOR kDvbsNodes[] = {
    {&kSatelliteTunerNode, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kSatelliteDemodNode, &KSNODE_BDA_QPSK_DEMODULATOR, nullptr, nullptr},
};
const KSNODE_DESCRIPTOR kIsdbtNodes[] = {
    {&kOfdmTunerNode, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kIsdbtDemodNode, &KSNODE_BDA_ISDB_T_DEMODULATOR, nullptr, nullptr},
};

// Filter pin 0 -> RF tuner -> demodulator -> filter pin 1.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 0, 0, 1},
    {0, 0, 1, 1},
    {1, 0, KSFILTER_NODE, 1},
};
// And RF tuner -> QAM demodulator -> filter pin 1.
const KSTOPOLOGY_CONNECTION kAtscDcConnections[] = {
    {KSFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, KSFILTER_NODE, 1}, {0, 0, 2, 1}, {2, 0, KSFILTER_NODE, 1},
};

// --- pins ------------------------------------------------------------------------------------

KSDATARANGE gAntennaRange = {{BDA_TRANSPORT_FORMAT_SIZE, 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA,
                              KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE}};
KSDATARANGE gTransportRange = {{BDA_TRANSPORT_FORMAT_SIZE, 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
                                KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}};
// PKSDATARANGE points to non-const data, so the ranges above cannot be declared const like the
// other tables.
const PKSDATARANGE kAntennaRanges[] = {&gAntennaRange};
const PKSDATARANGE kTransportRanges[] = {&gTransportRange};
// The ranges give BDA_TRANSPORT_FORMAT_SIZE as their FormatSize, and BdaPinIntersectDefault copies
// that many bytes from a KSDATARANGE. Were the constant larger than the structure, both would
// reach past its end.
static_assert(sizeof(KSDATARANGE) == BDA_TRANSPORT_FORMAT_SIZE);

// The Id is written per card and path in the factory's copy.
const KSPIN_MEDIUM kTransportMedium = {{{TRANSPORT_MEDIUM, 0, 0}}};
const KSPIN_DISPATCH kEmptyPinDispatch = {};
const KSAUTOMATION_TABLE kEmptyAutomation = {DEFINE_KSAUTOMATION_PROPERTIES_NULL, DEFINE_KSAUTOMATION_METHODS_NULL,
                                             DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

// The pins stand for a hardware signal path, so the framework is told not to set up its standard
// transport or wait for frames on them.
constexpr ULONG PIN_FLAGS =
    KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING | KSPIN_FLAG_FIXED_FORMAT;

// Input side: no medium and no intersect handler. The two ones after the flags make exactly one
// instance both possible and necessary. The parameters cover what differs between templates, the
// communication type and the pin name.
constexpr KSPIN_DESCRIPTOR_EX AntennaPin(KSPIN_COMMUNICATION communication, const GUID* name) {
    return {&kEmptyPinDispatch,
            &kEmptyAutomation,
            {0, nullptr, 0, nullptr, 1, kAntennaRanges, KSPIN_DATAFLOW_IN, communication, nullptr, name, {0}},
            PIN_FLAGS,
            1,
            1,
            nullptr,
            nullptr};
}

// Output side: unlike the antenna pin it has a medium, for matching it to the next filter, and
// BdaPinIntersectDefault to settle the format.
constexpr KSPIN_DESCRIPTOR_EX TransportPin(KSPIN_COMMUNICATION communication) {
    return {&kEmptyPinDispatch,
            nullptr,
            {0, nullptr, 1, &kTransportMedium, 1, kTransportRanges, KSPIN_DATAFLOW_OUT, communication,
             &PINNAME_BDA_TRANSPORT, &PINNAME_BDA_TRANSPORT, {0}},
            PIN_FLAGS,
            1,
            1,
            nullptr,
            BdaPinIntersectDefault};
}

// Index 0 has to stay the antenna and index 1 the transport pin, because the connections and
// kPinPairing use these numbers.
const KSPIN_DESCRIPTOR_EX kPins[] = {AntennaPin(KSPIN_COMMUNICATION_BOTH, nullptr),
                                     TransportPin(KSPIN_COMMUNICATION_BOTH)};
// Same pins in the same order for DVB-T and DMB-TH, but with a fixed role: the antenna pin is a
// sink and the transport pin a source, where kPins allows both.
const KSPIN_DESCRIPTOR_EX kSinkSourcePins[] = {AntennaPin(KSPIN_COMMUNICATION_SINK, nullptr),
                                               TransportPin(KSPIN_COMMUNICATION_SOURCE)};
const KSPIN_DESCRIPTOR_EX kIsdbtPins[] = {AntennaPin(KSPIN_COMMUNICATION_BOTH, &GUID_NULL),
                                          TransportPin(KSPIN_COMMUNICATION_BOTH)};

// Input pin 0 to output pin 1, one of each, joined at connection 1.
const ULONG kTopologyJoints[] = {1};
// The joint is an index into the filter's connection table. Entry 1 is tuner to node 1 in both
// kConnections and kAtscDcConnections, so reordering either table would move the joint.
const BDA_PIN_PAIRING kPinPairing = {0, 1, 1, 1, 1, 1, SIZEOF_ARRAY(kTopologyJoints), kTopologyJoints};

// --- the filters ---------------------------------------------------------------------------

const GUID kCategories[] = {KSCATEGORY_BDA_NETWORK_TUNER};

// Bytes 12-15 are written per card and path.
constexpr GUID kAtscReference = {0xEADDEE01, 0xBC81, 0x4CA2, {0xB4, 0x8B, 0x5B, 0x41, 0, 0, 0, 0}};
// Data4 begins at byte 8 of a GUID, so its last four elements are bytes 12-15 and have to stay
// free for the card and path. The first twelve bytes differ between templates, which keeps their
// filters apart on the same card and path.
constexpr GUID kAtscDcReference = {0xCDDA1805, 0xE301, 0x4680, {0xB5, 0xE4, 0x74, 0xB9, 0, 0, 0, 0}};
constexpr GUID kDvbtReference = {0x3FF44EE5, 0x8547, 0x402A, {0x94, 0xF3, 0xD4, 0x47, 0, 0, 0, 0}};
constexpr GUID kDmbthReference = {0xC3519ABD, 0x5BA6, 0x4387, {0x89, 0x98, 0x11, 0x95, 0, 0, 0, 0}};
constexpr GUID kDvbcReference = {0x353E20B5, 0x4B13, 0x4DB0, {0xB8, 0x4E, 0x1E, 0x6F, 0, 0, 0, 0}};
constexpr GUID kDvbsReference = {0x9BB4F27F, 0x515C, 0x43CA, {0x8E, 0x7D, 0xF0, 0x7C, 0, 0, 0, 0}};
constexpr GUID kIsdbtReference = {0x0C0BA585, 0x09F6, 0x47F9, {0xB4, 0xAD, 0xB2, 0x18, 0, 0, 0, 0}};

// Create and close have to match, since close takes down what create set up. Both ATSC descriptors
// use this table. The two null entries mean that the filters take no part in processing or reset.
const KSFILTER_DISPATCH kAtscDispatch = {AtscTunerFilterCreate, BdaTunerFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kDvbtDispatch = {DvbtTunerFilterCreate, PbdaTunerFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kDmbthDispatch = {DmbthTunerFilterCreate, PbdaTunerFilterClose, nullptr, nullptr};
// DVB-C and DVB-S have create routines of their own but share GenericFilterClose.
const KSFILTER_DISPATCH kDvbcDispatch = {DvbcTunerFilterCreate, GenericFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kDvbsDispatch = {DvbsTunerFilterCreate, GenericFilterClose, nullptr, nullptr};
const KSFILTER_DISPATCH kIsdbtDispatch = {IsdbtTunerFilterCreate, IsdbtTunerFilterClose, nullptr, nullptr};

} // namespace

// Fills KSFILTER_DESCRIPTOR by position, so the order must follow the structure. Counts come from
// SIZEOF_ARRAY, so adding a node or connection to its array is enough; the category list is common
// to the seven filters.
#define TUNER_DESCRIPTOR(dispatch, automation, reference, pins, nodes, connections)                                 \
    {                                                                                                               \
        &dispatch, &automation, KSFILTER_DESCRIPTOR_VERSION, 0, &reference, SIZEOF_ARRAY(pins),                     \
            sizeof(KSPIN_DESCRIPTOR_EX), pins, SIZEOF_ARRAY(kCategories), kCategories, SIZEOF_ARRAY(nodes),         \
            sizeof(KSNODE_DESCRIPTOR), nodes, SIZEOF_ARRAY(connections), connections, nullptr                       \
    }

const KSFILTER_DESCRIPTOR AtscTunerFilterDescriptor =
    TUNER_DESCRIPTOR(kAtscDispatch, kPlainFilterAutomation, kAtscReference, kPins, kAtscNodes, kConnections);
// Shares dispatch, automation and pins with the plain ATSC filter. The second demodulator comes in
// through the node and connection tables, which have to be changed together because connections
// use node indexes.
const KSFILTER_DESCRIPTOR AtscDcTunerFilterDescriptor = TUNER_DESCRIPTOR(
    kAtscDispatch, kPlainFilterAutomation, kAtscDcReference, kPins, kAtscDcNodes, kAtscDcConnections);
const KSFILTER_DESCRIPTOR DvbtTunerFilterDescriptor =
    TUNER_DESCRIPTOR(kDvbtDispatch, kPbdaFilterAutomation, kDvbtReference, kSinkSourcePins, kDvbtNodes, kConnections);
// The DMB-TH filter has its own dispatch, reference and nodes, and shares the PBDA automation, the
// pins and the connections with DVB-T.
const KSFILTER_DESCRIPTOR DmbthTunerFilterDescriptor = TUNER_DESCRIPTOR(
    kDmbthDispatch, kPbdaFilterAutomation, kDmbthReference, kSinkSourcePins, kDmbthNodes, kConnections);
const KSFILTER_DESCRIPTOR DvbcTunerFilterDescriptor =
    TUNER_DESCRIPTOR(kDvbcDispatch, kPlainFilterAutomation, kDvbcReference, kPins, kDvbcNodes, kConnections);
const KSFILTER_DESCRIPTOR DvbsTunerFilterDescriptor =
    TUNER_DESCRIPTOR(kDvbsDispatch, kPlainFilterAutomation, kDvbsReference, kPins, kDvbsNodes, kConnections);
const KSFILTER_DESCRIPTOR IsdbtTunerFilterDescriptor =
    TUNER_DESCRIPTOR(kIsdbtDispatch, kPlainFilterAutomation, kIsdbtReference, kIsdbtPins, kIsdbtNodes, kConnections);

#undef TUNER_DESCRIPTOR

// The 1 is the number of pairings behind the pointer and has to grow if kPinPairing becomes an
// array. The pairing fits the seven filters because their pin order is the same.
const BDA_FILTER_TEMPLATE AtscTunerTemplate = {&AtscTunerFilterDescriptor, 1, &kPinPairing};
const BDA_FILTER_TEMPLATE AtscDcTunerTemplate = {&AtscDcTunerFilterDescriptor, 1, &kPinPairing};
const BDA_FILTER_TEMPLATE DvbtTunerTemplate = {&DvbtTunerFilterDescriptor, 1, &kPinPairing};
const BDA_FILTER_TEMPLATE DmbthTunerTemplate = {&DmbthTunerFilterDescriptor, 1, &kPinPairing};
const BDA_FILTER_TEMPLATE DvbcTunerTemplate = {&DvbcTunerFilterDescriptor, 1, &kPinPairing};
const BDA_FILTER_TEMPLATE DvbsTunerTemplate = {&DvbsTunerFilterDescriptor, 1, &kPinPairing};
const BDA_FILTER_TEMPLATE IsdbtTunerTemplate = {&IsdbtTunerFilterDescriptor, 1, &kPinPairing};

// Works as a two-step query. A call with bufferSize 0 learns the size, here the 64 bytes of a
// KSDATARANGE; a second call with a buffer of that size gets the format. Context, irp, pin and
// matchingRange play no part.
NTSTATUS BdaPinIntersectDefault(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE dataRange,
                                PKSDATARANGE matchingRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    UNREFERENCED_PARAMETER(irp);
    UNREFERENCED_PARAMETER(pin);
    UNREFERENCED_PARAMETER(matchingRange);
    // Tested first because both successful paths, the size query and the copy, write through this
    // pointer.
    if (!dataSize) return STATUS_UNSUCCESSFUL;
    if (bufferSize == 0) {
        *dataSize = BDA_TRANSPORT_FORMAT_SIZE;
        // The expected answer to a size query, not a failure: the caller takes the size from
        // dataSize and calls again.
        return STATUS_BUFFER_OVERFLOW;
    }
    // The size has to match exactly, so a larger buffer is refused too. On this path dataSize is
    // not written.
    if (bufferSize != BDA_TRANSPORT_FORMAT_SIZE || !data || !dataRange) return STATUS_BUFFER_TOO_SMALL;
    // The answer is the range the caller asked with, copied unchanged; the pin's own range in
    // matchingRange is not merged into it.
    RtlCopyMemory(data, dataRange, BDA_TRANSPORT_FORMAT_SIZE);
    *dataSize = BDA_TRANSPORT_FORMAT_SIZE;
    return STATUS_SUCCESS;
}
