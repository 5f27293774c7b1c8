// How a front end built by type code finds its parts on the board: its own
// service objects, the tuner's component record and bus handle, the bridge's
// GPIO, input router and clock interface, and a FrontEndConfig for the tuner
// driver made from the tuner record.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/board/FrontEndConfig.h"

class CRegistry;
class CI2cAddressMux;
class COsDelay;
class CBusInterface;
class CGpio;
class CBoardConfig;
class CComponentDirectory;
class COsServicesBase;
class CDeviceInterface;

// The kind byte of a tuner settings block that carries option bytes.
constexpr UCHAR FRONT_END_OPTION_BLOCK_KIND = 2;

struct FrontEndParts {
    // Owned: made here, deleted by FrontEnd_ReleaseParts.
    CRegistry* Registry;
    CI2cAddressMux* AddressMux;     // the tuner's bus handle under the tuner address
    COsDelay* Delay;
    // Borrowed from the component nodes and the bridge.
    CBusInterface* TunerBus;
    CGpio* Gpio;
    PVOID InputRouter;
    PVOID ClockInterface;
    ComponentRecord TunerRecord;
    // Type 0, the tuner address, no demodulator addresses, the tuner
    // record's option bytes (owned by the board configuration).
    FrontEndConfig TunerConfig;
};

// Finds the parts of the path's front end. Every step that works is kept in
// the record, so that a front end that stops early still frees what it got:
// RES_NULL_ARG for a null argument; RES_NO_MEMORY when a service object cannot be made; RES_NOT_FOUND when
// the path has no tuner record or its node or bridge is missing; 0 when
// everything was found (the bridge's optional interfaces may stay null).
RESULT FrontEnd_FindParts(ULONG pathIndex, CBoardConfig* boardConfig,
                          CComponentDirectory* directory, COsServicesBase* osServices,
                          FrontEndParts* parts);

// The tuner record's option bytes: when its settings block is present, of
// kind 2, with a non-zero data length that fits the block, count and
// options come from it; otherwise count 0 and no options.
void FrontEnd_OptionsFromRecord(const ComponentRecord& record, FrontEndConfig* config);

// A directory entry's object as a device interface (the bridge, or the
// node of a component reached as a bus); null for an id outside the
// directory or an entry without an object.
CDeviceInterface* FrontEnd_DeviceOf(CComponentDirectory* directory, ULONG id);

// Deletes what FrontEnd_FindParts made and clears the record.
void FrontEnd_ReleaseParts(FrontEndParts* parts);
