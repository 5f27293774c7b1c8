// One DMA stream of the bridge chip (video, VBI or raw, audio, transport
// stream) as the port stream drives it. Both bridge models implement it for
// every port; the bridge device builds the ports and owns them.
//
// Every operation returns a shared result code. While a port's construction
// status is not 0, GetBufferStatus, SetFormat, Start, ProgramBuffer, Stop and
// Reset return RES_NOT_INITIALIZED, Configure and SetParameter the status itself.
//
// Concurrency: a port takes no lock. The port stream calls GetBufferStatus
// and ProgramBuffer from its interrupt handling and everything else at
// passive level, serialised through the card's interrupt synchronisation.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/bridge/PortRecords.h"
#include "driver/bridge/InterruptController.h"

class CBridgePort : public CPoolObject {
public:
    ~CBridgePort() override = default;

    // 550x video port only; every other port returns 0.
    virtual RESULT AcknowledgeInterrupt() = 0;
    // Returns 0 without effect on every port.
    virtual RESULT Reserved() = 0;
    // The port's PORT_TYPE_* mask; RES_INVALID_ARG for a null pointer.
    virtual RESULT GetPortType(ULONG* typeMask) = 0;
    // For a format of this type and subformat: slot count, interrupt vector
    // and start minimum (PORT_LAYOUT_*). 9 for a null pointer or a type the
    // port does not take, 19 (slot count 0) for an unsupported subformat.
    virtual RESULT GetBufferLayout(ULONG typeMask, ULONG subformat,
                                   ULONG layout[PORT_LAYOUT_WORDS]) = 0;
    // The hardware slot the DMA fills now (0 while stopped); every slot
    // programmed before it since the previous call is finished.
    virtual RESULT GetBufferStatus(ULONG* slot) = 0;
    // Validates the format, takes the port's clock, stores and programs the
    // port format block.
    virtual RESULT SetFormat(const PortStreamFormat* format) = 0;
    virtual RESULT Start() = 0;
    // Hands one frame to a hardware slot (the port keeps a copy of the
    // record and copies its page table); 45 asks the stream to stop filling
    // further slots.
    virtual RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) = 0;
    // Stops the DMA and programs the stored format again.
    virtual RESULT Stop() = 0;
    // Forgets the stored format and releases the port's clock.
    virtual RESULT Reset() = 0;
    // Programs the port's registers from a port format block.
    virtual RESULT Configure(const ULONG block[PORT_FORMAT_WORDS]) = 0;
    virtual RESULT SetParameter(const ULONG* value, ULONG size) = 0;
    virtual RESULT Abort() = 0;
    virtual RESULT WriteControl(const ULONG* value) = 0;
};

// A stream on one port while the bridge lends the port to it (ClaimPort):
// the port's interrupt vector serves it. The streaming layer makes and
// deletes it; the bridge deletes one that still holds its port when the
// bridge itself goes.
class CPortClient : public CInterruptHandler {
public:
    ~CPortClient() override = default;
};
