// What the streaming side needs of the card's device object.
//
// The KSDEVICE Context of the card holds a CStreamingDevice pointer: the
// device object derives from this class (as its first base, so that the
// Context pointer is the same either way) and answers the look-ups below for
// as long as the device is started.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

struct PathRecord;
struct ComponentRecordHeader;
class CPathManager;
class COsServicesBase;
class CInterruptSync;
class CRegistrySettings;
class CBoardConfig;
class CBridgeDevice;
struct IrDecoderOps;

class CStreamingDevice : public CPoolObject {
public:
    ~CStreamingDevice() override = default;

    // The path record of the index, or null beyond the card's paths.
    virtual PathRecord* GetPath(ULONG index) = 0;
    // The card's path manager, or null before it exists.
    virtual CPathManager* GetPathManager() = 0;
    virtual COsServicesBase* GetOsServices() = 0;
    // The card's interrupt synchronisation, or null while no interrupt is
    // connected.
    virtual CInterruptSync* GetInterruptSync() = 0;

    // The card's settings (its driver key), or null before start-up made them.
    virtual CRegistrySettings* GetRegistry() = 0;
    // The card's board configuration, or null before start-up read it.
    virtual CBoardConfig* GetBoardConfig() = 0;
    // The object of a component directory entry: RES_TOO_LONG when the id is not below
    // the number of entries.
    virtual RESULT GetComponent(UCHAR id, CPoolObject** object) = 0;
    // A copy of an entry's record header: RES_INVALID_ARG when the id is not below the
    // number of entries.
    virtual RESULT GetComponentHeader(UCHAR id, ComponentRecordHeader* header) = 0;
    // Checks the account of the Media Center receiver service (the main
    // device and analog TV tuner filters ask when they open).
    virtual void FixReceiverServiceAccount() = 0;
    // The operation table of a directory entry (the bridge's HAL table, or a
    // table-based component's table; null when it has none): RES_TOO_LONG when the id
    // is not below the number of entries.
    virtual RESULT GetComponentTable(UCHAR id, PVOID* table) {
        UNREFERENCED_PARAMETER(id);
        if (table) *table = nullptr;
        return RES_TOO_LONG;
    }
    // The card's bridge, or null while there is none.
    virtual CBridgeDevice* GetBridge() { return nullptr; }
    // The bridge's PCI device ID (0x5500 to 0x5502, 0x5631), 0 when unknown.
    virtual ULONG GetBridgeDeviceId() { return 0; }
    // The card's infrared code decoders, in the order they were made.
    virtual ULONG GetIrDecoderCount() { return 0; }
    virtual IrDecoderOps* GetIrDecoder(ULONG index) {
        UNREFERENCED_PARAMETER(index);
        return nullptr;
    }
    // "Ignore_AFC_Mapping": non-zero reports the front end's raw AFC step as
    // the tuner's PLL offset instead of clamping it to -1..1.
    virtual ULONG IgnoreAfcMapping() = 0;
    // "PortOpen" (subkey "VideoDecoder", read at start-up): non-zero keeps the
    // decoder output that feeds the encoder on when the MPEG pin releases it.
    virtual ULONG PortOpen() { return 0; }
};
