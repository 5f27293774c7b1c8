// The end of Start: the main device filter's factory, then path by path the
// opening of the path's components and the factories of its filters.
//
// Factories become visible to applications at once, so a filter of path 0
// may open while later paths are still being set up; each factory works on a
// complete descriptor copy by then. A failure ends Start with what was built
// so far left for Stop.
#include "driver/card/DeviceObject.h"

#include "driver/components/SourceModeComponent.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/hdmi/HdmiEventSourceOps.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/DeviceCreators.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/registry/Registry.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/Crossbar.h"
#include "driver/streaming/CrossbarFactory.h"
#include "driver/streaming/FilterDescriptorTable.h"

namespace {

constexpr ULONG BRIDGE_5631 = 0x5631;
// The path index appended to the name prefix: " (%u)" in at most 5 characters.
constexpr size_t PATH_SUFFIX_SIZE = 6;
// Audio decoder event kinds enabled at Start.
constexpr ULONG AUDIO_EVENTS_550X_SECOND = 1;
constexpr ULONG AUDIO_EVENTS_5631 = 5;

// A failed decoder, receiver or event-source open ends Start.
bool Opened(RESULT result) { return result == RES_OK; }

// The audio decoder's event kinds may be unsupported (19) without harm.
bool EventsEnabled(RESULT result) { return result == RES_OK || result == RES_NOT_SUPPORTED; }

// The broadcast tuner filters of step 12, in their order, each followed by
// the digital capture filter of its standard.
struct BroadcastTuner {
    ULONG standard;
    NTSTATUS (CDeviceObject::*create)(PKSDEVICE, PCSTR, ULONG);
    bool needsOs6; // offered only from Windows major version 6 on
};

const BroadcastTuner kBroadcastTuners[] = {
    {TUNER_STANDARD_ATSC, &CDeviceObject::CreateAtscTunerFactory, false},
    {TUNER_STANDARD_ATSC_DC, &CDeviceObject::CreateAtscDcTunerFactory, true},
    {TUNER_STANDARD_DVBT, &CDeviceObject::CreateDvbtTunerFactory, false},
    {TUNER_STANDARD_DMBTH, &CDeviceObject::CreateDmbthTunerFactory, false},
    {TUNER_STANDARD_DVBC, &CDeviceObject::CreateDvbcTunerFactory, false},
    {TUNER_STANDARD_DVBS, &CDeviceObject::CreateDvbsTunerFactory, false},
    {TUNER_STANDARD_ISDBT, &CDeviceObject::CreateIsdbtTunerFactory, false},
};

} // namespace

NTSTATUS CDeviceObject::CreateMainFilterFactory(PKSDEVICE ksDevice) {
    const ULONG kind = irPort ? FILTER_KIND_MAIN_DEVICE_IR : FILTER_KIND_MAIN_DEVICE;
    return CreateMainDeviceFactory(prefix, ksDevice, FilterDescriptorOf(kind).descriptor);
}

NTSTATUS CDeviceObject::CreatePathFilterFactories(PKSDEVICE ksDevice) {
    for (ULONG i = 0; i < paths.Count(); ++i) {
        // The bare prefix, or with "AddIndex" the prefix and the path index.
        RtlStringCbCopyA(prefix, sizeof(prefix), prefixBase);
        if (addIndex) {
            CHAR index[PATH_SUFFIX_SIZE];
            RtlStringCbPrintfA(index, sizeof(index), " (%u)", (unsigned)i);
            RtlStringCbCatA(prefix, sizeof(prefix), index);
        }
        NTSTATUS status = StartPathFilters(ksDevice, paths.Get(i), prefix);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CDeviceObject::StartPathFilters(PKSDEVICE ksDevice, PathRecord* path, PCSTR namePrefix) {
    const ULONG index = path->pathIndex;
    DecoderOpenParams* decoder = &path->decoder;

    // 1. What the streaming side finds in the record.
    path->bridge = bridge;
    path->pathCount = paths.Count();

    // 2, 3. The decoder chip, then its interrupt unit and dispatcher.
    if (decoder->DecoderChip && !Opened(DecoderChip_Open(decoder->DecoderChip, decoder)))
        return STATUS_UNSUCCESSFUL;
    if (decoder->InterruptUnit) {
        if (!Opened(InterruptUnit_Open(decoder->InterruptUnit, decoder))) return STATUS_UNSUCCESSFUL;
        if (path->dispatcher && !Opened(path->dispatcher->Start(decoder->InterruptUnit)))
            return STATUS_UNSUCCESSFUL;
    }

    // 4, 5. The HDMI receiver with its HD capture filter, and the HDMI event
    // source. The HD capture factory's status is not checked here: it is
    // the one step 6 checks when the path gets no analog capture filter.
    NTSTATUS lastStatus = STATUS_SUCCESS;
    if (HdmiReceiverOps* receiver = path->hdmi.receiver) {
        if (!receiver->Start || !Opened(receiver->Start(receiver, &path->hdmi))) return STATUS_UNSUCCESSFUL;
        lastStatus = CreateCaptureFactory(namePrefix, 1, index, ksDevice,
                                          FilterDescriptorOf(FILTER_KIND_HDMI_CAPTURE).descriptor);
    }
    if (HdmiEventSourceOps* source = path->hdmi.eventSource) {
        if (!source->Open || !Opened(source->Open(source, &path->hdmi))) return STATUS_UNSUCCESSFUL;
        if (path->dispatcher && !Opened(path->dispatcher->StartHdmi(source))) return STATUS_UNSUCCESSFUL;
    }

    // 6. The video decoder, the analog capture filters and the default
    // crossbar route.
    NTSTATUS status;
    if (decoder->VideoDecoder) {
        status = StartVideoDecoder(ksDevice, path, namePrefix, lastStatus);
        if (!NT_SUCCESS(status)) return status;
    }

    // 7. The audio decoder, its events and route, and the audio capture filter.
    if (AudioDecoderOps* audio = decoder->AudioDecoder) {
        if (!Opened(AudioDecoder_Open(audio, decoder))) return STATUS_UNSUCCESSFUL;
        CAudioDecoderAdapter* adapter = path->audioAdapter;
        if (identity.DeviceId == BRIDGE_5631) {
            if (!adapter || !EventsEnabled(adapter->EnableEvents(AUDIO_EVENTS_5631, 1))) return STATUS_UNSUCCESSFUL;
        } else {
            if (!adapter || !EventsEnabled(adapter->EnableEvents(path->audioConfig2, 1)) ||
                !EventsEnabled(adapter->EnableEvents(AUDIO_EVENTS_550X_SECOND, 1)))
                return STATUS_UNSUCCESSFUL;
        }
        CrossbarRoute route = {};
        if (!path->crossbar || path->crossbar->GetConnectorRoute(&route) != RES_OK) return STATUS_UNSUCCESSFUL;
        DECODER_CALL(audio, SetInput, route.audioMux);
        path->crossbar->SetRoute(CROSSBAR_OUTPUT_AUDIO, route.audioPin);
        if (analogCaptureEnabled) {
            status = CreateAudioCaptureFactory(ksDevice, namePrefix, index);
            if (!NT_SUCCESS(status)) return status;
        }
    }

    // 8. The crossbar filter.
    if (analogCaptureEnabled && path->crossbar) {
        status = CreateCrossbarFactory(ksDevice, namePrefix, index);
        if (!NT_SUCCESS(status)) return status;
    }

    // 9, 10. The source-mode component (its result does not matter) and the
    // decoder's infrared unit.
    if (path->sourceMode) path->sourceMode->Attach(decoder);
    if (IrDecoderOps* ir = decoder->IrDecoder) {
        if (!ir->Open || !Opened(ir->Open(ir, decoder))) return STATUS_UNSUCCESSFUL;
    }

    // 11. The analog TV tuner and the TV audio filter.
    if (analogCaptureEnabled && (path->tunerStandards & (TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV))) {
        status = CreateAnalogTvTunerFactory(ksDevice, namePrefix, index);
        if (!NT_SUCCESS(status)) return status;
        status = CreateTvAudioFactory(ksDevice, namePrefix, index);
        if (!NT_SUCCESS(status)) return status;
    }

    // 12. A broadcast tuner and a digital capture filter per standard.
    for (const BroadcastTuner& tuner : kBroadcastTuners) {
        if (!(path->tunerStandards & tuner.standard) || (tuner.needsOs6 && !OsVersion6OrLater)) continue;
        status = (this->*tuner.create)(ksDevice, namePrefix, index);
        if (!NT_SUCCESS(status)) return status;
        status = CreateDigitalCaptureFactory(ksDevice, namePrefix, index, tuner.standard);
        if (!NT_SUCCESS(status)) return status;
    }

    // 13. ISDB-C and ISDB-S have no filters: Start ends here.
    if (path->tunerStandards & TUNER_STANDARD_REFUSED_BITS) return STATUS_UNSUCCESSFUL;

    // 14. The encoder's filters, and its video output when "PortOpen" asks.
    if (path->encoder) {
        status = CreateEncoderFactories(ksDevice, namePrefix, index);
        if (!NT_SUCCESS(status)) return status;
        if (portOpen && path->videoAdapter) path->videoAdapter->EnableOutput(path->videoConfig10, 1);
    }

    // 15. The CAM and render device filters the common interface names.
    if (path->commonInterface) {
        if (path->camDevice != PATH_NO_DEVICE_FILTER) {
            status = CreateCamDeviceFactory(namePrefix, index, ksDevice);
            if (!NT_SUCCESS(status)) return status;
        }
        if (path->renderDevice != PATH_NO_DEVICE_FILTER) {
            status = CreateRenderDeviceFactory(namePrefix, index, ksDevice);
            if (!NT_SUCCESS(status)) return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CDeviceObject::StartVideoDecoder(PKSDEVICE ksDevice, PathRecord* path, PCSTR namePrefix,
                                          NTSTATUS lastStatus) {
    const ULONG index = path->pathIndex;
    VideoDecoderOps* video = path->decoder.VideoDecoder;
    ComponentRecord record = {};
    if (!boardConfig || boardConfig->Status != RES_OK ||
        boardConfig->FindComponent(index, COMPONENT_VIDEO_DECODER, &record, 0) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    if (!Opened(VideoDecoder_Open(video, &path->decoder))) return STATUS_UNSUCCESSFUL;

    // The analog capture variant by the decoder's sub-type. Sub-type 2 first
    // hands the decoder chip's clock interface to the bridge.
    if (record.SubType == 2) {
        ComponentDirectoryEntry* chipEntry = nullptr;
        ComponentDirectoryEntry* bridgeEntry = nullptr;
        PVOID clock = nullptr;
        CDeviceInterface* chip = directory.Get(record.ComponentId, &chipEntry) == RES_OK
                                     ? device_creators::DeviceOf(chipEntry)
                                     : nullptr;
        if (chip && chip->GetInterface(INTERFACE_ID_CLOCK, 0, &clock) == RES_OK && clock &&
            directory.Get(COMPONENT_ID_BRIDGE, &bridgeEntry) == RES_OK) {
            if (CDeviceInterface* bridgeObject = device_creators::DeviceOf(bridgeEntry))
                bridgeObject->SetInterface(INTERFACE_ID_CLOCK, 0, clock);
        }
    }
    ULONG kind = FILTER_KIND_COUNT; // none
    if (record.SubType == 3) {
        kind = OsVersion6OrLater ? FILTER_KIND_CAPTURE_A1 : FILTER_KIND_CAPTURE_A2;
    } else if (identity.DeviceId == BRIDGE_5631) {
        if (analogCaptureEnabled) kind = path->pinInterrupt ? FILTER_KIND_CAPTURE_B : FILTER_KIND_CAPTURE_A1;
    } else if (path->encoder) {
        kind = OsVersion6OrLater ? FILTER_KIND_CAPTURE_C1 : FILTER_KIND_CAPTURE_C2;
    } else if (analogCaptureEnabled) {
        kind = OsVersion6OrLater ? FILTER_KIND_CAPTURE_D1 : FILTER_KIND_CAPTURE_D2;
    }
    // Without a variant the last factory status (an HDMI path's HD capture
    // filter) decides.
    NTSTATUS status = kind == FILTER_KIND_COUNT
                          ? lastStatus
                          : CreateCaptureFactory(namePrefix, 0, index, ksDevice, FilterDescriptorOf(kind).descriptor);
    if (!NT_SUCCESS(status)) return status;
    if (useHd) {
        status = CreateCaptureFactory(namePrefix, 1, index, ksDevice,
                                      FilterDescriptorOf(FILTER_KIND_CAPTURE_HD).descriptor);
        if (!NT_SUCCESS(status)) return status;
    }

    // The board's initial connector on the video side; a path without a
    // crossbar of its own gets the default one.
    if (!path->crossbar) path->crossbar = Crossbar_Create(nullptr);
    CrossbarRoute route = {};
    if (!path->crossbar || path->crossbar->GetConnectorRoute(&route) != RES_OK) return STATUS_UNSUCCESSFUL;
    DECODER_CALL(video, SetInput, route.videoMux);
    path->crossbar->SetRoute(CROSSBAR_OUTPUT_VIDEO, route.videoPin);

    ULONG testMode = 0;
    if (registry) registry->ReadDword("TestModeActive", &testMode, "Parameters", 0);
    if (testMode) DECODER_CALL(video, SetOutputFormat, 0, 3, nullptr);
    return STATUS_SUCCESS;
}
