/*
 * Turns a list of connectors into the pins, connections and filter descriptor of a KS crossbar,
 * and answers questions about them afterwards. The constructor takes the list from a board block
 * or falls back on a built-in one, then allocates, lets composite and S-Video connectors share
 * audio pins (board lists only), lays the pins and finishes the descriptor. Pin numbers are not
 * stored per connector: they follow from the list order, so the queries walk the same list again.
 * The order of these steps matters, since m_inputCount sizes the arrays, shrinks during pairing
 * and then fixes where the output pins start.
 */
#include "driver/streaming/Crossbar.h"

#include "driver/frame/board/BoardImage.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/streaming/CrossbarFilter.h"

namespace {

// --- pin templates -------------------------------------------------------------------

enum PinTemplate : UCHAR {
    // These values index kTemplates, so both must keep the same order. TEMPLATE_NONE lies outside
    // that table and has to be tested for before any lookup.
    TEMPLATE_TUNER_VIDEO,
    TEMPLATE_TUNER_AUDIO,
    TEMPLATE_COMPOSITE,
    TEMPLATE_COMPOSITE_AUDIO,
    TEMPLATE_SVIDEO,
    TEMPLATE_SVIDEO_AUDIO,
    TEMPLATE_COMPONENT,
    TEMPLATE_RGB,
    TEMPLATE_LINE_AUDIO,
    TEMPLATE_DIGITAL_AUDIO,
    TEMPLATE_VIDEO_OUTPUT,
    TEMPLATE_AUDIO_OUTPUT,
    TEMPLATE_COUNT,
    TEMPLATE_NONE = 0xFF,
};

#define G(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                                                   \
    {                                                                                                                  \
        l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 }                                                                  \
    }

// Categories, names and mediums of the pins. The tuner and output mediums
// bind the crossbar to the path's analog TV tuner, TV audio, capture and
// audio capture filters; their Ids are made unique per card and path with
// the factory's descriptor copy.
constexpr GUID kTunerCategory = G(0xE62165ED, 0x3B29, 0x498A, 0x82, 0x5D, 0x1C, 0xBD, 0x68, 0x6C, 0xFB, 0x56);
constexpr GUID kCompositeCategory = G(0x62273E93, 0x24D2, 0x4461, 0xA0, 0x99, 0x40, 0xD2, 0x50, 0x04, 0xD8, 0xE0);
constexpr GUID kSVideoCategory = G(0x34F31116, 0x1C81, 0x48F1, 0xB4, 0xA8, 0x6C, 0x2E, 0x63, 0xBA, 0xF6, 0xDC);
constexpr GUID kComponentCategory = G(0x85891B05, 0x4D47, 0x46E8, 0x8A, 0x6C, 0x26, 0xDF, 0x78, 0x8F, 0x81, 0xA8);
constexpr GUID kRgbCategory = G(0x9870B1C6, 0xA4E1, 0x47AC, 0xBD, 0x5F, 0xE5, 0x9E, 0xF8, 0xAF, 0xA6, 0x76);
constexpr GUID kLineAudioCategory = G(0x1D9BA7AC, 0x2097, 0x4AF9, 0xA2, 0x0F, 0x00, 0x57, 0xDB, 0x22, 0x03, 0x29);
constexpr GUID kDigitalAudioCategory = G(0xD8F3B030, 0x550F, 0x4279, 0x8C, 0x0A, 0x22, 0x00, 0xED, 0x8F, 0x1C, 0x6B);
constexpr GUID kOutputCategory = G(0x65325ECF, 0x19F0, 0x446F, 0xB2, 0x34, 0x52, 0xFC, 0x23, 0x5E, 0x1B, 0x9A);

constexpr GUID kTunerVideoName = G(0xB9399408, 0xA7AA, 0x4C53, 0xBD, 0x7B, 0x81, 0x75, 0xCA, 0x0F, 0x2D, 0x6B);
constexpr GUID kTunerAudioName = G(0x69A31080, 0x8C53, 0x4BFA, 0x96, 0x2D, 0xBF, 0x4E, 0xA1, 0x55, 0x94, 0x29);
constexpr GUID kCompositeName = G(0xBF5AEAFF, 0x903D, 0x44AD, 0xBF, 0x6E, 0x73, 0xC8, 0xE2, 0xB7, 0xD1, 0xA6);
constexpr GUID kCompositeAudioName = G(0x4F288921, 0xDBC3, 0x40BB, 0x9C, 0x37, 0xB9, 0x9C, 0x02, 0x53, 0x37, 0x88);
constexpr GUID kSVideoName = G(0x5051D645, 0x2B0C, 0x4119, 0x9B, 0x12, 0x2F, 0xFC, 0x17, 0x11, 0x9E, 0xA6);
constexpr GUID kSVideoAudioName = G(0x7D7B4995, 0xD2C4, 0x467C, 0xA0, 0x76, 0x0B, 0x87, 0x1A, 0xF6, 0x1D, 0x90);
constexpr GUID kComponentName = G(0x30014727, 0x3735, 0x4AC1, 0x8A, 0x75, 0x59, 0xAA, 0xAF, 0x3C, 0x03, 0x00);
constexpr GUID kRgbName = G(0xFC0EC6BE, 0x51E5, 0x46D8, 0xBA, 0x9E, 0x86, 0xE6, 0xDF, 0x2A, 0xCE, 0x09);
constexpr GUID kLineAudioName = G(0xDB681743, 0x977B, 0x4241, 0xAA, 0x16, 0xA0, 0x0C, 0x51, 0x5C, 0xA3, 0xF5);
constexpr GUID kDigitalAudioName = G(0xFA8254F5, 0x2E45, 0x4C79, 0x8A, 0xE2, 0xF4, 0x80, 0x07, 0xCA, 0x22, 0xED);
constexpr GUID kVideoOutputName = G(0xC96F5710, 0x38BC, 0x4ADE, 0x92, 0x0F, 0x6C, 0x55, 0x41, 0x3F, 0x71, 0x16);
constexpr GUID kAudioOutputName = G(0xF7D6AD96, 0x8833, 0x419C, 0xA5, 0x17, 0x60, 0x90, 0xA2, 0xA9, 0x50, 0x19);

#undef G

const KSPIN_MEDIUM kTunerVideoMedium = {{{CROSSBAR_TUNER_VIDEO_MEDIUM, 0, 0}}};
const KSPIN_MEDIUM kTunerAudioMedium = {{{CROSSBAR_TUNER_AUDIO_MEDIUM, 0, 0}}};
const KSPIN_MEDIUM kVideoOutputMedium = {{{CROSSBAR_VIDEO_OUTPUT_MEDIUM, 0, 0}}};
const KSPIN_MEDIUM kAudioOutputMedium = {{{CROSSBAR_AUDIO_OUTPUT_MEDIUM, 0, 0}}};
const KSPIN_MEDIUM kNoMedium = {{{GUID_NULL, 0, 0}}};

struct TemplateInfo {
    const GUID* category;
    const GUID* name;
    const KSPIN_MEDIUM* medium;
    // Becomes InstancesNecessary. It is 1 for the tuner inputs and the two outputs, which have a
    // medium of their own, and 0 for the connectors that use kNoMedium.
    ULONG necessary;
    ULONG pinType;
    KSPIN_DATAFLOW flow;
};

const TemplateInfo kTemplates[TEMPLATE_COUNT] = {
    {&kTunerCategory, &kTunerVideoName, &kTunerVideoMedium, 1, KS_PhysConn_Video_Tuner, KSPIN_DATAFLOW_IN},
    {&kTunerCategory, &kTunerAudioName, &kTunerAudioMedium, 1, KS_PhysConn_Audio_Tuner, KSPIN_DATAFLOW_IN},
    {&kCompositeCategory, &kCompositeName, &kNoMedium, 0, KS_PhysConn_Video_Composite, KSPIN_DATAFLOW_IN},
    {&kCompositeCategory, &kCompositeAudioName, &kNoMedium, 0, KS_PhysConn_Audio_Line, KSPIN_DATAFLOW_IN},
    {&kSVideoCategory, &kSVideoName, &kNoMedium, 0, KS_PhysConn_Video_SVideo, KSPIN_DATAFLOW_IN},
    {&kSVideoCategory, &kSVideoAudioName, &kNoMedium, 0, KS_PhysConn_Audio_Line, KSPIN_DATAFLOW_IN},
    {&kComponentCategory, &kComponentName, &kNoMedium, 0, KS_PhysConn_Video_YRYBY, KSPIN_DATAFLOW_IN},
    {&kRgbCategory, &kRgbName, &kNoMedium, 0, KS_PhysConn_Video_RGB, KSPIN_DATAFLOW_IN},
    {&kLineAudioCategory, &kLineAudioName, &kNoMedium, 0, KS_PhysConn_Audio_Line, KSPIN_DATAFLOW_IN},
    {&kDigitalAudioCategory, &kDigitalAudioName, &kNoMedium, 0, KS_PhysConn_Audio_SPDIFDigital, KSPIN_DATAFLOW_IN},
    {&kOutputCategory, &kVideoOutputName, &kVideoOutputMedium, 1, KS_PhysConn_Video_VideoDecoder, KSPIN_DATAFLOW_OUT},
    {&kOutputCategory, &kAudioOutputName, &kAudioOutputMedium, 1, KS_PhysConn_Audio_AudioDecoder, KSPIN_DATAFLOW_OUT},
};

// The video and audio pin of each connector type.
struct ConnectorPins {
    UCHAR video;
    UCHAR audio;
};

// Indexed directly by the type byte of a connector entry, so the row order is fixed. Types that
// differ only in their audio column share the same video template.
const ConnectorPins kConnectorPins[CROSSBAR_LAST_CONNECTOR_TYPE + 1] = {
    {TEMPLATE_TUNER_VIDEO, TEMPLATE_TUNER_AUDIO},   // 0
    {TEMPLATE_TUNER_VIDEO, TEMPLATE_LINE_AUDIO},    // 1
    {TEMPLATE_TUNER_VIDEO, TEMPLATE_DIGITAL_AUDIO}, // 2
    {TEMPLATE_TUNER_VIDEO, TEMPLATE_NONE},          // 3
    {TEMPLATE_COMPOSITE, TEMPLATE_COMPOSITE_AUDIO}, // 4
    {TEMPLATE_COMPOSITE, TEMPLATE_DIGITAL_AUDIO},   // 5
    {TEMPLATE_COMPOSITE, TEMPLATE_NONE},            // 6
    {TEMPLATE_SVIDEO, TEMPLATE_SVIDEO_AUDIO},       // 7
    {TEMPLATE_SVIDEO, TEMPLATE_DIGITAL_AUDIO},      // 8
    {TEMPLATE_SVIDEO, TEMPLATE_NONE},               // 9
    {TEMPLATE_COMPONENT, TEMPLATE_LINE_AUDIO},      // 10
    {TEMPLATE_COMPONENT, TEMPLATE_DIGITAL_AUDIO},   // 11
    {TEMPLATE_COMPONENT, TEMPLATE_NONE},            // 12
    {TEMPLATE_NONE, TEMPLATE_LINE_AUDIO},           // 13
    {TEMPLATE_NONE, TEMPLATE_DIGITAL_AUDIO},        // 14
    {TEMPLATE_RGB, TEMPLATE_LINE_AUDIO},            // 15
    {TEMPLATE_RGB, TEMPLATE_DIGITAL_AUDIO},         // 16
    {TEMPLATE_RGB, TEMPLATE_NONE},                  // 17
};

const ConnectorPins kNoPins = {TEMPLATE_NONE, TEMPLATE_NONE};

// An unknown type yields no pins instead of reading past the table. Its entry still keeps its
// place in the connector list but adds nothing to the pin numbering.
const ConnectorPins& PinsOf(ULONG type) {
    return type <= CROSSBAR_LAST_CONNECTOR_TYPE ? kConnectorPins[type] : kNoPins;
}

// Yields 0, 1 or 2. Counting, laying and looking up pins all rely on it, so they agree on the
// numbering.
ULONG PinCountOf(ULONG type) {
    const ConnectorPins& pins = PinsOf(type);
    return (pins.video != TEMPLATE_NONE ? 1 : 0) + (pins.audio != TEMPLATE_NONE ? 1 : 0);
}

// The index must be a real template, not TEMPLATE_NONE. The descriptor only points to the
// category, name and medium, which works because those are constants that outlive it.
KSPIN_DESCRIPTOR_EX PinFrom(UCHAR index) {
    const TemplateInfo& t = kTemplates[index];
    KSPIN_DESCRIPTOR_EX pin = {};
    pin.PinDescriptor.MediumsCount = 1;
    pin.PinDescriptor.Mediums = t.medium;
    pin.PinDescriptor.DataFlow = t.flow;
    pin.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    pin.PinDescriptor.Category = t.category;
    pin.PinDescriptor.Name = t.name;
    pin.Flags = KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT;
    pin.InstancesPossible = 1;
    pin.InstancesNecessary = t.necessary;
    return pin;
}

// The default connectors: tuner, composite and S-Video, composite current.
const UCHAR kDefaultConnectors[] = {0, 0, 0, CROSSBAR_TYPE_COMPOSITE, 1, 1, CROSSBAR_TYPE_SVIDEO, 3, 3};
// Must match the number of entries in kDefaultConnectors; DEFAULT_CURRENT is the index of its
// composite entry.
constexpr ULONG DEFAULT_CONNECTORS = 3;
constexpr ULONG DEFAULT_CURRENT = 1;

} // namespace

CCrossbar::CCrossbar(const ComponentBlockHeader* block) {
    const UCHAR* entries = block ? block->Entries : nullptr;
    const ULONG count = block ? block->Bytes[1] : 0;
    if (!entries || count == 0) {
        // A block without its table cannot list connectors; a count of 0
        // does not exceed any initial index.
        if (block && count == 0) return;
        BuildDefault();
        return;
    }
    const ULONG current = block->Bytes[2];
    // The current connector must be an index into the list. If it isn't, nothing is built and no
    // default replaces it.
    if (count <= current) return;
    // Counted on the untouched board entries, before any audio pins are shared, so the arrays
    // sized from it can only be too large, not too small.
    ULONG pins = 0;
    for (ULONG i = 0; i < count; ++i)
        pins += PinCountOf(entries[i * CROSSBAR_ENTRY_BYTES]);
    if (pins == 0) {
        BuildDefault();
        return;
    }
    m_fromBoard = 1;
    m_currentConnector = current;
    // Has to be set before BuildFromList, because Allocate sizes the arrays from it and
    // PairSharedAudio counts it down.
    m_inputCount = pins;
    BuildFromList(entries, count);
}

CCrossbar::~CCrossbar() {
    m_status = RES_NOT_INITIALIZED;
    FreeMemory(m_connectors);
    FreeMemory(m_pins);
    FreeMemory(m_connections);
    m_connectors = nullptr;
    m_pins = nullptr;
    m_connections = nullptr;
}

// Reads m_inputCount, which the caller sets first. If one allocation fails the others stay in
// their members until the destructor frees them. m_connections has no room for the outputs, as
// only inputs get a connection.
bool CCrossbar::Allocate(ULONG connectors) {
    m_connectorCount = connectors;
    m_connectors = static_cast<UCHAR*>(AllocZeroed(connectors * CROSSBAR_ENTRY_BYTES));
    m_connections = static_cast<KSTOPOLOGY_CONNECTION*>(AllocZeroed(m_inputCount * sizeof(KSTOPOLOGY_CONNECTION)));
    m_pins =
        static_cast<KSPIN_DESCRIPTOR_EX*>(AllocZeroed((m_inputCount + CROSSBAR_OUTPUTS) * sizeof(KSPIN_DESCRIPTOR_EX)));
    return m_connectors && m_connections && m_pins;
}

// Three connectors with two pins each give 6 inputs. PairSharedAudio is not called here, so the
// composite and S-Video connectors each keep their own audio pin.
void CCrossbar::BuildDefault() {
    m_fromBoard = 0;
    m_currentConnector = DEFAULT_CURRENT;
    m_inputCount = 0;
    for (ULONG i = 0; i < DEFAULT_CONNECTORS; ++i)
        m_inputCount += PinCountOf(kDefaultConnectors[i * 3]);
    if (!Allocate(DEFAULT_CONNECTORS)) return;
    // Copies the whole table in one go, which needs CROSSBAR_ENTRY_BYTES to equal the three bytes
    // per entry used there.
    RtlCopyMemory(m_connectors, kDefaultConnectors, sizeof(kDefaultConnectors));
    if (!LayPins()) return;
    FinishDescriptor();
}

void CCrossbar::BuildFromList(const UCHAR* entries, ULONG count) {
    if (!Allocate(count)) return;
    RtlCopyMemory(m_connectors, entries, count * CROSSBAR_ENTRY_BYTES);
    // Works on the private copy, as it rewrites type bytes; the board's table stays unchanged. It
    // must run before LayPins, which reads the rewritten types and the reduced input count.
    PairSharedAudio(m_connectors, count);
    if (!LayPins()) return;
    FinishDescriptor();
}

// Joins a composite and an S-Video connector so that both use one audio pin. Connectors pair by
// order within their kind: the first composite with the first S-Video, the second with the second,
// whichever comes first in the list. Example: composite then S-Video would take pins 0 to 3; after
// pairing, composite has video 0 and audio 1, S-Video has video 2 only, and m_inputCount drops
// from 4 to 3.
void CCrossbar::PairSharedAudio(UCHAR* entries, ULONG count) {
    // Tracks the pin number LayPins will later give the connector. Every branch must therefore
    // advance it by the pins the entry has after any rewrite.
    ULONG pin = 0;
    for (ULONG i = 0; i < count; ++i) {
        UCHAR* entry = entries + i * CROSSBAR_ENTRY_BYTES;
        const ULONG type = entry[0];
        if (type != CROSSBAR_TYPE_COMPOSITE && type != CROSSBAR_TYPE_SVIDEO) {
            pin += PinCountOf(type);
            continue;
        }
        const bool composite = type == CROSSBAR_TYPE_COMPOSITE;
        // The first slot this kind of connector has not used yet; past the
        // slots a connector keeps its own audio pin.
        CrossbarSharedAudio* slot = nullptr;
        for (CrossbarSharedAudio& candidate : m_slots) {
            if (!(composite ? candidate.compositeSeen : candidate.sVideoSeen)) {
                slot = &candidate;
                break;
            }
        }
        if (!slot) {
            pin += PinCountOf(type);
            continue;
        }
        (composite ? slot->compositeSeen : slot->sVideoSeen) = 1;
        if (!(slot->compositeSeen && slot->sVideoSeen)) {
            // The first of a pair: its audio pin is the shared one.
            if (m_slotCount < CROSSBAR_SHARED_AUDIO_SLOTS) ++m_slotCount;
            // Video is laid before audio within a connector, hence the + 1.
            slot->audioPin = pin + 1;
            pin += 2;
        } else {
            // The second: video only, remembering its own audio input.
            slot->audioMux = entry[2];
            slot->videoPin = pin;
            entry[0] = (UCHAR)(composite ? CROSSBAR_TYPE_COMPOSITE_ALONE : CROSSBAR_TYPE_SVIDEO_ALONE);
            // One audio pin fewer. Without this, LayPins would end short of m_inputCount and
            // reject the list.
            --m_inputCount;
            pin += 1;
        }
    }
}

// Numbers the inputs in list order, video before audio within a connector, and puts the outputs
// right after them. Each input gets one connection at the same index as its pin, leading to the
// video or audio output.
bool CCrossbar::LayPins() {
    const ULONG videoOutput = m_inputCount + CROSSBAR_OUTPUT_VIDEO;
    const ULONG audioOutput = m_inputCount + CROSSBAR_OUTPUT_AUDIO;
    ULONG pin = 0;
    for (ULONG i = 0; i < m_connectorCount; ++i) {
        const ConnectorPins& pins = PinsOf(m_connectors[i * CROSSBAR_ENTRY_BYTES]);
        // Checked before writing, since m_connections holds no more than the input count and would
        // overflow first.
        if (pin + PinCountOf(m_connectors[i * CROSSBAR_ENTRY_BYTES]) > m_inputCount) return false;
        if (pins.video != TEMPLATE_NONE) {
            m_pins[pin] = PinFrom(pins.video);
            // KSFILTER_NODE at both ends joins two pins of the filter itself, with no topology
            // node between them.
            m_connections[pin] = {KSFILTER_NODE, pin, KSFILTER_NODE, videoOutput};
            ++pin;
        }
        if (pins.audio != TEMPLATE_NONE) {
            m_pins[pin] = PinFrom(pins.audio);
            m_connections[pin] = {KSFILTER_NODE, pin, KSFILTER_NODE, audioOutput};
            ++pin;
        }
    }
    // Too few pins would leave blank descriptors ahead of the outputs, so the count has to match
    // exactly.
    if (pin != m_inputCount) return false;
    m_pins[videoOutput] = PinFrom(TEMPLATE_VIDEO_OUTPUT);
    m_pins[audioOutput] = PinFrom(TEMPLATE_AUDIO_OUTPUT);
    return true;
}

// The descriptor points at m_pins and m_connections rather than copying them, so it is valid only
// while this object lives. The status is set last: an earlier failure returns before reaching it,
// and the routing queries then refuse to answer.
void CCrossbar::FinishDescriptor() {
    m_descriptor = CrossbarFilterDescriptorTemplate;
    m_descriptor.PinDescriptorsCount = m_inputCount + CROSSBAR_OUTPUTS;
    m_descriptor.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    m_descriptor.PinDescriptors = m_pins;
    m_descriptor.ConnectionsCount = m_inputCount;
    m_descriptor.Connections = m_connections;
    m_status = RES_OK;
}

// Adds up the pins of all connectors before the given one. In the default list connector 1 starts
// at pin 2 and connector 2 at pin 4. An index past the end gives the total number of inputs.
ULONG CCrossbar::FirstPinOf(ULONG connector) const {
    ULONG pin = 0;
    for (ULONG i = 0; i < connector && i < m_connectorCount; ++i)
        pin += PinCountOf(m_connectors[i * CROSSBAR_ENTRY_BYTES]);
    return pin;
}

// Outputs are counted from 0 here and in SetRoute, not by their pin number in the descriptor,
// which starts after the inputs.
ULONG CCrossbar::GetRoute(ULONG outputPin) {
    return outputPin < CROSSBAR_OUTPUTS ? m_routes[outputPin] : CROSSBAR_NO_ROUTE;
}

// Describes the current connector. For the default list this is video pin 2 and audio pin 3, both
// with mux 1. A connector that gave up its audio pin in pairing reports no audio here;
// GetSharedAudio supplies it by video pin.
RESULT CCrossbar::GetConnectorRoute(CrossbarRoute* route) {
    if (m_status != RES_OK || !route || m_currentConnector >= m_connectorCount) return RES_NOT_INITIALIZED;
    const UCHAR* entry = Connector(m_currentConnector);
    if (entry[0] > CROSSBAR_LAST_CONNECTOR_TYPE) return RES_NO_SUCH_PIN;
    const ConnectorPins& pins = PinsOf(entry[0]);
    ULONG pin = FirstPinOf(m_currentConnector);
    *route = {CROSSBAR_NO_PIN, CROSSBAR_NO_PIN, CROSSBAR_NO_PIN, CROSSBAR_NO_PIN};
    if (pins.video != TEMPLATE_NONE) {
        route->videoPin = pin++;
        route->videoMux = entry[1];
    }
    if (pins.audio != TEMPLATE_NONE) {
        route->audioPin = pin;
        route->audioMux = entry[2];
    }
    return RES_OK;
}

RESULT CCrossbar::GetPinInfo(ULONG pin, CrossbarPinInfo* info, ULONG* connectorType) {
    if (m_status != RES_OK || !info || pin >= m_inputCount + CROSSBAR_OUTPUTS) return RES_NOT_INITIALIZED;
    const ULONG videoOutput = m_inputCount + CROSSBAR_OUTPUT_VIDEO;
    const ULONG audioOutput = m_inputCount + CROSSBAR_OUTPUT_AUDIO;
    // Output pins belong to no connector, so they name each other as the related pin and report no
    // connector type.
    if (pin >= m_inputCount) {
        const bool video = pin == videoOutput;
        *info = {video ? (ULONG)KS_PhysConn_Video_VideoDecoder : (ULONG)KS_PhysConn_Audio_AudioDecoder, CROSSBAR_NO_PIN,
                 video ? audioOutput : videoOutput, CROSSBAR_NO_PIN};
        if (connectorType) *connectorType = CROSSBAR_NO_PIN;
        return RES_OK;
    }
    // Walks the list with first as the connector's lowest pin number. A connector without pins
    // spans an empty range and is passed over.
    ULONG first = 0;
    for (ULONG i = 0; i < m_connectorCount; ++i) {
        const UCHAR* entry = Connector(i);
        const ConnectorPins& pins = PinsOf(entry[0]);
        const ULONG count = PinCountOf(entry[0]);
        if (pin < first || pin >= first + count) {
            first += count;
            continue;
        }
        const bool pair = count == 2;
        // Being the first pin is not enough: on an audio-only connector the first pin is the audio
        // one.
        const bool videoPin = pins.video != TEMPLATE_NONE && pin == first;
        const TemplateInfo& t = kTemplates[videoPin ? pins.video : pins.audio];
        info->pinType = t.pinType;
        info->mux = videoPin ? entry[1] : entry[2];
        info->relatedPin = pair ? (videoPin ? first + 1 : first) : CROSSBAR_NO_PIN;
        info->outputPin = videoPin ? videoOutput : audioOutput;
        // For the second connector of a pair this is the rewritten type without audio, not the one
        // in the board's list.
        if (connectorType) *connectorType = entry[0];
        return RES_OK;
    }
    return RES_NO_SUCH_PIN;
}

RESULT CCrossbar::SetRoute(ULONG outputPin, ULONG inputPin) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // inputPin is a descriptor pin number, and inputs occupy the lowest ones, so this also rejects
    // the output pins. Only the choice is recorded here; no hardware is touched.
    if (outputPin >= CROSSBAR_OUTPUTS || inputPin >= m_inputCount) return RES_NO_SUCH_PIN;
    m_routes[outputPin] = inputPin;
    return RES_OK;
}

// Finds the audio for a video pin that lost its own in pairing: the mux input is that connector's,
// the pin is its partner's. In the example at PairSharedAudio, video pin 2 yields audio pin 1 and
// the S-Video entry's audio mux. The partner's video pin 0 is not matched, as it still has audio
// of its own.
RESULT CCrossbar::GetSharedAudio(ULONG videoPin, ULONG* audioMux, ULONG* audioPin) {
    if (!audioMux || !audioPin) return RES_NOT_INITIALIZED;
    for (ULONG i = 0; i < m_slotCount; ++i) {
        const CrossbarSharedAudio& slot = m_slots[i];
        // A slot with only one kind seen has no videoPin recorded yet, so both flags are needed
        // before comparing.
        if (slot.compositeSeen && slot.sVideoSeen && slot.videoPin == videoPin) {
            *audioMux = slot.audioMux;
            *audioPin = slot.audioPin;
            return RES_OK;
        }
    }
    return RES_NO_SUCH_PIN;
}
