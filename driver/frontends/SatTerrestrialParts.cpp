/*
 * Collects what a satellite or terrestrial front end is built from, starting at the path's board
 * configuration. A component is looked up as a record first, then as the device node behind it,
 * and the node hands out its interfaces or register bus. The regulator is reached differently,
 * through the tuner record's parent. Each step stops at the first thing missing and tells the
 * caller by false or null.
 */
#include "driver/frontends/SatTerrestrialParts.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/demods/OnChipIfDemod.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/frontends/FrontEndParts.h"
#include "driver/tuners/Rqt3190.h"

namespace {

constexpr ULONG OPTION_COUNT_NONE = 255;

} // namespace

bool FrontEnd_FindSatTerrestrialParts(ULONG pathIndex, CBoardConfig* boardConfig,
                                      CComponentDirectory* directory,
                                      COsServicesBase* osServices, FrontEndParts* parts,
                                      FrontEndConfig* config) {
    if (!boardConfig || !directory || !osServices) return false;
    if (boardConfig->Status != RES_OK) return false;
    if (FrontEnd_FindParts(pathIndex, boardConfig, directory, osServices, parts) != RES_OK)
        return false;
    *config = parts->TunerConfig;
    // Only the caller's copy is cleared; parts->TunerConfig keeps the values it was read with.
    config->FrontEndType = 0;
    config->AnalogDemodAddress = 0;
    config->DigitalDemodAddress = 0;
    // With 255 turned into 0, later tests such as "count > 1" fail as they should and no option
    // byte is read.
    if (config->OptionCount == OPTION_COUNT_NONE) config->OptionCount = 0;
    return true;
}

bool FrontEnd_FindNode(ULONG pathIndex, CBoardConfig* boardConfig, CComponentDirectory* directory,
                       ULONG typeBit, ComponentRecord* record, CDeviceInterface** node) {
    if (!boardConfig || boardConfig->Status != RES_OK) return false;
    if (boardConfig->FindComponent(pathIndex, typeBit, record, 0) != RES_OK) return false;
    *node = FrontEnd_DeviceOf(directory, record->ComponentId);
    return *node != nullptr;
}

CBusInterface* FrontEnd_RegisterBusOf(CDeviceInterface* node) {
    CBusInterface* bus = nullptr;
    if (!node || node->GetRegisterBus(&bus) != RES_OK) return nullptr;
    return bus;
}

bool FrontEnd_BuildOnChipAnalog(ULONG pathIndex, CBoardConfig* boardConfig,
                                CComponentDirectory* directory, COsServicesBase* osServices,
                                OnChipAnalogPart* part) {
    ComponentRecord record;
    CDeviceInterface* node = nullptr;
    if (!FrontEnd_FindNode(pathIndex, boardConfig, directory, COMPONENT_AUDIO_DECODER, &record, &node))
        return false;
    PVOID object = nullptr;
    // A refused interface does not end the build. The field then keeps what the caller put there,
    // so the caller has to clear the part beforehand.
    if (node->GetInterface(INTERFACE_ID_AUDIO_DECODER, 0, &object) == RES_OK)
        part->Audio = static_cast<CAudioDecoderAdapter*>(object);
    object = nullptr;
    if (node->GetInterface(INTERFACE_ID_VIDEO_DECODER, 0, &object) == RES_OK)
        part->Video = static_cast<CVideoDecoderAdapter*>(object);

    // The record and node variables are reused here, so both adapters must be fetched from the
    // audio decoder's node before this lookup.
    if (!FrontEnd_FindNode(pathIndex, boardConfig, directory, COMPONENT_ANALOG_DEMOD, &record, &node))
        return false;
    CBusInterface* bus = FrontEnd_RegisterBusOf(node);
    if (!bus) return false;
    part->Demod = new COnChipIfDemod(bus, osServices, part->Audio);
    return part->Demod != nullptr;
}

CBusInterface* FrontEnd_OpenRegulator(CComponentDirectory* directory, const ComponentRecord& tuner,
                                      ULONG busIndex, UCHAR address) {
    // The bus belongs to the tuner's parent, so the regulator is opened there and not on the
    // tuner's own node.
    CDeviceInterface* bridge = FrontEnd_DeviceOf(directory, tuner.ParentId);
    CBusInterface* handle = nullptr;
    if (!bridge || bridge->OpenBus(busIndex, &address, 1, &handle, nullptr) != RES_OK) return nullptr;
    return handle;
}

void FrontEnd_DeleteSatTuner(CRqt3190** tuner) {
    // Clearing the caller's pointer at the end makes a second call do nothing.
    if (!tuner || !*tuner) return;
    (*tuner)->SetLnbPower(false);
    delete *tuner;
    *tuner = nullptr;
}
