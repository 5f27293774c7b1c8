// The analog crossbar filter of a capture path: presents the path's input
// connectors (its CCrossbar, Crossbar.h) to applications and routes them by
// PROPSETID_VIDCAP_CROSSBAR. A route switches the decoders' inputs, on
// bridges with a clock tree the clock sources of the capture ports, and the
// path's tuning-owner record.
//
// The filter's context is the generic one (GenericFilter.h); it owns a
// CCrossbarContext, which caches what the handlers use from the path record.
// Every handler fails while that context is incomplete (no crossbar, audio
// decoder adapter or bridge on the path).
#pragma once

#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/KsContext.h"
#include "platform/ks.h"

class CPathCrossbar;
class CFrontEnd;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CBridgeDevice;
class CClockManager;

// Mediums of the crossbar's tuner and output pins: the tuner video medium is
// the analog TV tuner's, the tuner audio medium the TV audio filter's
// output, the outputs those of the capture and audio capture filters' inputs.
inline constexpr const GUID& CROSSBAR_TUNER_VIDEO_MEDIUM = ANALOG_TUNER_VIDEO_MEDIUM;
OCQ_DEFINE_GUID(CROSSBAR_TUNER_AUDIO_MEDIUM, 0xCBC4C1E2, 0x4F65, 0x437D, 0x90, 0x35, 0x7D, 0x3C, 0x1B, 0x27, 0x61,
                0x46);
OCQ_DEFINE_GUID(CROSSBAR_VIDEO_OUTPUT_MEDIUM, 0x1587B92C, 0xD545, 0x4736, 0x9F, 0x97, 0xD0, 0xAD, 0x2C, 0xB6, 0x9A,
                0x0C);
OCQ_DEFINE_GUID(CROSSBAR_AUDIO_OUTPUT_MEDIUM, 0xB74997A7, 0x4E2E, 0x4BBA, 0xA2, 0xE4, 0xF6, 0x27, 0x77, 0x00, 0xF6,
                0xE1);

// What every crossbar's descriptor starts from: dispatch, automation table,
// reference GUID (bytes 12-15 written per card and path) and category; each
// CCrossbar fills in its pins and connections.
extern const KSFILTER_DESCRIPTOR CrossbarFilterDescriptorTemplate;

// Clock consumers a route switches on bridges with a clock tree.
enum : ULONG { CROSSBAR_CLOCK_AUDIO = 1, CROSSBAR_CLOCK_VIDEO = 4 };

class CCrossbarContext : public CKsContext {
public:
    CCrossbarContext() = default;
    ~CCrossbarContext() override;

    // Takes the path's crossbar, clock interface, front end, decoder adapters,
    // bridge and port indexes; complete (status 0) only with the crossbar,
    // the audio decoder adapter and the bridge.
    void Bind(PathRecord* path);

    RESULT Status() const { return m_status; }

    // PROPSETID_VIDCAP_CROSSBAR.
    NTSTATUS GetCaps(KSPROPERTY_CROSSBAR_CAPS_S* caps);
    NTSTATUS GetPinInfo(PKSFILTER filter, ULONG direction, ULONG index, KSPROPERTY_CROSSBAR_PININFO_S* info);
    NTSTATUS CanRoute(ULONG input, ULONG output, ULONG* canRoute);
    NTSTATUS GetRoute(PIRP irp, ULONG output, ULONG* input);
    NTSTATUS SetRoute(PIRP irp, ULONG input, ULONG output, ULONG* canRoute);

    // Routes the first tuner video pin and its audio pin (Create, when the
    // caller may own the path).
    void RouteTuner(PIRP irp);

private:
    NTSTATUS RouteVideo(PIRP irp, ULONG input, const struct CrossbarPinInfo& info);
    NTSTATUS RouteAudio(PIRP irp, ULONG input, const struct CrossbarPinInfo& info, ULONG connectorType);
    // After the clock tree answered a conflict for a video pin: its audio
    // pin first, then the video clock with the trade flag.
    RESULT CompanionRoute(ULONG videoPin);
    // Switches the video decoder to the pin, records the route and the
    // caller as tuning owner (released for an input that is not the tuner).
    void ApplyVideoRoute(PIRP irp, ULONG input, ULONG mux);
    void ApplyAudioRoute(ULONG input, ULONG mux);
    void SyncVideoRoute();

    RESULT m_status = RES_NOT_INITIALIZED;
    CPathCrossbar* m_crossbar = nullptr;
    CClockManager* m_clock = nullptr;
    CFrontEnd* m_frontEnd = nullptr;
    CAudioDecoderAdapter* m_audio = nullptr;
    CVideoDecoderAdapter* m_video = nullptr;
    CBridgeDevice* m_bridge = nullptr;
    ULONG m_inputCount = 0;
    ULONG m_outputCount = 0;
    ULONG m_videoOutput = 0;
    ULONG m_audioOutput = 1;
    ULONG m_audioPort = 0;
    ULONG m_videoPort = 0;
};

NTSTATUS CrossbarFilterCreate(PKSFILTER filter, PIRP irp);
