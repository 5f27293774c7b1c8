// The tear-down of everything the component build-up made: path by path from
// the last, then the directory from its last entry down to entry 2.
//
// Threads go first: the path manager (which powers the components from its
// own thread) is shut down and deleted before any component is touched, and
// each path's interrupt dispatcher is stopped and deleted (its thread
// joined) before the decoder or HDMI components it dispatches to are closed.
// The interrupt source tables lose their dispatcher first, so a component
// that disables its sources while closing gets 40 instead of a freed object.
#include "driver/bridge/BridgeDevice.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/components/SourceModeComponent.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/AudioTimer.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/paths/InterruptSourceTables.h"
#include "driver/paths/PathConfigRecords.h"
#include "driver/paths/PathManager.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/streaming/Crossbar.h"

using namespace device_creators;

namespace {

constexpr ULONG BRIDGE_5631 = 0x5631;
constexpr ULONG ALL_PARTS = 0xFFFFFFFF;
constexpr ULONG POWER_OFF = 3;

// Close (when given), then Destroy; the memory goes when Destroy allows it.
template <typename Table> void CloseAndDestroy(Table*& table) {
    if (!table) return;
    if (table->Close) table->Close(table);
    if (!table->Destroy || table->Destroy(table) == RES_OK) FreeMemory(table);
    table = nullptr;
}

void StopDispatcher(CDeviceObject& device, PathRecord* path) {
    CInterruptDispatcher* dispatcher = path->dispatcher;
    if (!dispatcher) return;
    if (device.identity.DeviceId == BRIDGE_5631 && dispatcher->Status() == RES_OK)
        dispatcher->SetPowerState(POWER_OFF);
    dispatcher->Stop();
    if (path->decoder.InterruptSource && path->decoder.InterruptSource->Context)
        path->decoder.InterruptSource->Context->Dispatcher = nullptr;
    if (path->hdmi.sourceOps && path->hdmi.sourceOps->Context)
        path->hdmi.sourceOps->Context->Dispatcher = nullptr;
    delete dispatcher; // joins its thread
    path->dispatcher = nullptr;
}

void ReleaseDecoderComponents(PathRecord* path) {
    if (IrDecoderOps* ir = path->decoder.IrDecoder) {
        if (ir->Reset) ir->Reset(ir);
        if (!ir->Destroy || ir->Destroy(ir) == RES_OK) FreeMemory(ir);
        path->decoder.IrDecoder = nullptr;
    }
    delete path->audioAdapter;
    path->audioAdapter = nullptr;
    CloseAndDestroy(path->decoder.AudioDecoder);
    delete path->videoAdapter;
    path->videoAdapter = nullptr;
    CloseAndDestroy(path->decoder.VideoDecoder);
    CloseAndDestroy(path->decoder.InterruptUnit);
    ReleaseInterruptSourceOps(path->decoder.InterruptSource);
    path->decoder.InterruptSource = nullptr;
    ComponentRegistry_Release(path->decoder.Registry);
    path->decoder.Registry = nullptr;
    // The chip table itself goes with its directory entry.
    if (DecoderChipOps* chip = path->decoder.DecoderChip) {
        if (chip->Close) chip->Close(chip);
    }
}

void ReleaseHdmiComponents(PathRecord* path) {
    if (HdmiReceiverOps* receiver = path->hdmi.receiver) {
        if (receiver->Stop) receiver->Stop(receiver);
        if (!receiver->Close || receiver->Close(receiver) == RES_OK) FreeMemory(receiver);
        path->hdmi.receiver = nullptr;
        path->hdmiReceiverRef = nullptr;
        path->hdmiReceiverBus = nullptr; // kept and closed by the receiver
    }
    ReleaseHdmiSourceOps(path->hdmi.sourceOps);
    path->hdmi.sourceOps = nullptr;
    ComponentRegistry_Release(path->hdmi.registryOps);
    path->hdmi.registryOps = nullptr;
    if (HdmiEventSourceOps* source = path->hdmi.eventSource) {
        if (source->IsOpen) source->IsOpen(source);
        if (!source->Close || source->Close(source) == RES_OK) FreeMemory(source);
        path->hdmi.eventSource = nullptr;
    }
}

void ReleasePath(CDeviceObject& device, PathRecord* path) {
    StopDispatcher(device, path);
    if (path->frontEnd) {
        path->frontEnd->SetPowerState(POWER_OFF, ALL_PARTS);
        delete path->frontEnd;
        path->frontEnd = nullptr;
    }
    if (path->encoder) {
        path->encoder->SetPowerState(POWER_OFF);
        delete path->encoder;
        path->encoder = nullptr;
    }
    if (path->sourceMode) {
        path->sourceMode->Detach();
        delete path->sourceMode;
        path->sourceMode = nullptr;
    }
    if (path->gpio) {
        if (device.bridge) device.bridge->ReleaseGpio(path->gpio);
        path->gpio = nullptr;
    }
    delete path->crossbar;
    path->crossbar = nullptr;
    if (path->pinInterrupt) {
        path->pinInterrupt->status = RES_NOT_INITIALIZED;
        FreeMemory(path->pinInterrupt);
        path->pinInterrupt = nullptr;
    }
    if (path->commonInterface) {
        path->commonInterface->status = RES_NOT_INITIALIZED;
        FreeMemory(path->commonInterface);
        path->commonInterface = nullptr;
    }
    if (path->audioTimer) {
        path->audioTimer->SetPowerState(POWER_OFF);
        delete path->audioTimer;
        path->audioTimer = nullptr;
    }
    ReleaseDecoderComponents(path);
    ReleaseHdmiComponents(path);
}

// Entries from the last down to entry 2: the decoder chip's table (and its
// bus, closed through the parent's table), then the entry's object unless it
// belongs to the device object (type bit 31: the PCI configuration node).
void ReleaseDirectory(CDeviceObject& device) {
    for (ULONG id = device.directory.Count(); id-- > 2;) {
        ComponentDirectoryEntry* entry = EntryOf(device, id);
        if (!entry) continue;
        if (entry->Table) {
            if (entry->Header.TypeMask & COMPONENT_DECODER_CHIP) {
                DecoderChipOps* chip = static_cast<DecoderChipOps*>(entry->Table);
                if (!chip->Destroy || chip->Destroy(chip) == RES_OK) FreeMemory(chip);
                PathRecord* path = PathOf(device, entry);
                ComponentDirectoryEntry* parent = ParentOf(device, entry);
                if (path && path->decoderChipBus && entry->Header.ParentId < id && parent &&
                    parent->Table) {
                    CloseBusThroughTable(parent, path->decoderChipBus);
                    path->decoderChipBus = nullptr;
                }
                if (path) path->decoder.DecoderChip = nullptr;
            } else {
                // Any other table component: its Destroy (entry 0), then its memory.
                typedef RESULT (*DestroyEntry)(PVOID table);
                DestroyEntry destroy = *static_cast<DestroyEntry*>(entry->Table);
                if (destroy) destroy(entry->Table);
                FreeMemory(entry->Table);
            }
            entry->Table = nullptr;
        }
        if (entry->Object && !(entry->Header.TypeMask & COMPONENT_PCI_CONFIG_NODE)) delete entry->Object;
        entry->Object = nullptr;
    }
}

} // namespace

void CDeviceObject::DestroyComponents() {
    if (pathManager) {
        pathManager->Shutdown();
        delete pathManager;
        pathManager = nullptr;
    }
    if (bridge) bridge->SetPowerState(0, ALL_PARTS);
    for (ULONG p = paths.Count(); p-- > 0;) {
        if (PathRecord* path = paths.Get(p)) ReleasePath(*this, path);
    }
    ReleaseDirectory(*this);
    directory.Clear();
    paths.Clear();
    // The infrared decoder tables the list named are gone with their paths.
    irDecoders.count = 0;
    lastComponentIndex = 0;
}
