// What the 5631 front ends that are fitted either as a satellite or as a
// terrestrial receiver (types 65, 67, 78) build alike: the path's parts and
// tuner record they start from, a component's node found by its record, the analog part (the path's decoder adapters and the
// bridge's on-chip analog IF demodulator), the LNB regulator's device handle
// opened on the bridge, and the satellite tuner's teardown.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEndParts.h"

class CBoardConfig;
class CComponentDirectory;
class CDeviceInterface;
class CBusInterface;
class COsServicesBase;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class COnChipIfDemod;
class CRqt3190;

// The start of construction: a ready board configuration, the path's parts
// (kept in *parts however far it got, for FrontEnd_ReleaseParts) and the
// tuner record's copy with the front-end type and the demodulator addresses
// cleared and an option count of 255 read as none. False when a step fails.
bool FrontEnd_FindSatTerrestrialParts(ULONG pathIndex, CBoardConfig* boardConfig,
                                      CComponentDirectory* directory,
                                      COsServicesBase* osServices, FrontEndParts* parts,
                                      FrontEndConfig* config);

// The path's first record of a component type and its node; false when the
// board configuration is not ready or either is missing.
bool FrontEnd_FindNode(ULONG pathIndex, CBoardConfig* boardConfig, CComponentDirectory* directory,
                       ULONG typeBit, ComponentRecord* record, CDeviceInterface** node);

// The node's register bus handle; null when it has none.
CBusInterface* FrontEnd_RegisterBusOf(CDeviceInterface* node);

struct OnChipAnalogPart {
    CAudioDecoderAdapter* Audio;   // borrowed from the audio decoder's node
    CVideoDecoderAdapter* Video;
    COnChipIfDemod* Demod;         // owned by the caller
};

// The analog part of a path: the decoder adapters of its audio decoder
// record and the on-chip IF demodulator on its analog demodulator record's
// bus handle; false when a record, node or handle is missing.
bool FrontEnd_BuildOnChipAnalog(ULONG pathIndex, CBoardConfig* boardConfig,
                                CComponentDirectory* directory, COsServicesBase* osServices,
                                OnChipAnalogPart* part);

// A device handle for the LNB regulator at one address of a bus of the
// bridge that the tuner record hangs on; null when it cannot be opened.
CBusInterface* FrontEnd_OpenRegulator(CComponentDirectory* directory, const ComponentRecord& tuner,
                                      ULONG busIndex, UCHAR address);

// Switches the LNB supply off and deletes the satellite tuner.
void FrontEnd_DeleteSatTuner(CRqt3190** tuner);
