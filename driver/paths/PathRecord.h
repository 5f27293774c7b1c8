// One capture path: the settings the board configuration gives it and the
// components made for it.
//
// Records are made zeroed, one allocation each, and never move while they
// exist: the decoder components keep the address of the DecoderOpenParams
// block and the HDMI components that of the HdmiPathBinding block for as long
// as they are open. The objects the record points to belong to the path and
// are released by the device's component tear-down, unless noted.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/hdmi/HdmiPathBinding.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"

class CBridgeDevice;
class CGpio;
class CInterruptDispatcher;
class CPathCrossbar;
class CAudioTimer;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CSourceModeComponent;
class CFrontEnd;
class CEncoderBase;
struct HalBusFunctionTable;
struct PinInterruptConfig;
struct CommonInterfaceConfig;

// Flags of PathRecord::outputsInUse.
enum : ULONG {
    PATH_OUTPUT_VIDEO = 1,
    PATH_OUTPUT_VBI = 2,
    PATH_OUTPUT_ENCODER = 4,
};

// tunerLockRole values.
enum : ULONG {
    PATH_TUNER_LOCK_NONE = 0,
    PATH_TUNER_LOCK_MASTER = 1,
    PATH_TUNER_LOCK_SLAVE = 2,
};

// camDevice / renderDevice value for "no such device filter".
constexpr ULONG PATH_NO_DEVICE_FILTER = 0xFF;

struct PathRecord {
    ULONG pathIndex;
    ULONG pathCount;           // written at Start
    ULONG videoInputKind;
    ULONG audioInputKind;
    // The video decoder's board block-header bytes 4 to 10 and the encoder's
    // bytes 1 and 2, kept under the names of their header bytes:
    ULONG videoConfig4;        // byte 4: the bridge port of the VBI pin
    ULONG digitalDemodConfig;
    ULONG encoderConfig1;      // encoder byte 1: the bridge port of the MPEG pin
    ULONG encoderConfig2;      // encoder byte 2: kept, read by nobody
    ULONG camDevice;
    ULONG renderDevice;
    UCHAR videoConfig8;        // byte 8: the decoder output of the video capture pin
    UCHAR videoConfig9;        // byte 9: the decoder output of the VBI pin
    UCHAR videoConfig10;       // byte 10: the decoder output of the encoder and control pins
    ULONG videoConfig5;        // byte 5: the output mode word of output videoConfig8
    ULONG videoConfig6;        // byte 6: the output mode word of output videoConfig9
    ULONG videoConfig7;        // byte 7: the output mode word of output videoConfig10
    ULONG audioConfig2;
    // Path busy flag: changed only with interlocked exchanges.
    volatile LONG busy;
    const GUID* aesEncoderGuid;
    const GUID* vesEncoderGuid;
    const GUID* psEncoderGuid;
    const GUID* tsEncoderGuid;
    ULONG standardMask;
    ULONG requestedStandard;   // the KS_AnalogVideoStandard an application set (VIDEODECODER)
    ULONG outputsInUse;
    ULONG pictureHeight;
    ULONG pictureWidth;
    ULONG pictureSubformat;
    ULONG componentMask;
    CBridgeDevice* bridge;     // not owned; written at Start
    CGpio* gpio;               // released with CBridgeDevice::ReleaseGpio
    // The decoder chip, interrupt unit, audio and video decoder, infrared
    // decoder, registry and interrupt source tables: handed by address to
    // the decoder components' Open.
    DecoderOpenParams decoder;
    // hdmiReceiver, hdmiEventSource, hdmiRegistryOps, hdmiSourceOps: handed by
    // address to the receiver's Start and the event source's Open.
    HdmiPathBinding hdmi;
    UCHAR decoderChipParent;
    HalBusFunctionTable* decoderChipBus;
    HalBusFunctionTable* hdmiReceiverBus;
    CInterruptDispatcher* dispatcher;
    CPathCrossbar* crossbar;
    CAudioTimer* audioTimer;
    CAudioDecoderAdapter* audioAdapter;
    CVideoDecoderAdapter* videoAdapter;
    CSourceModeComponent* sourceMode;
    PinInterruptConfig* pinInterrupt;
    CommonInterfaceConfig* commonInterface;
    CFrontEnd* frontEnd;
    ULONG tunerStandards;
    UCHAR frontEndOption;
    CEncoderBase* encoder;
    // The path's role in a locked pair of RQT3340A tuners (PATH_TUNER_LOCK_*),
    // written by the front end that builds the pair.
    ULONG tunerLockRole;
    HdmiReceiverOps* hdmiReceiverRef; // second reference to hdmi.receiver, not owning
    // The HD capture pins that hold the receiver's output on (HDMI_OUTPUT_HOLDER_*
    // bits): the picture and the sound leave the receiver only while it is on.
    volatile LONG hdmiOutputHolders;
};

// The decoder block runs straight into the HDMI block: seven, then four
// consecutive pointers.
static_assert(offsetof(PathRecord, hdmi) ==
                  offsetof(PathRecord, decoder) + sizeof(DecoderOpenParams),
              "the HDMI binding follows the decoder block");

// The device's path records: each record is its own zeroed allocation, so a
// record keeps its address while later ones are appended.
class CPathRecordTable {
public:
    CPathRecordTable() = default;
    ~CPathRecordTable();
    CPathRecordTable(const CPathRecordTable&) = delete;
    CPathRecordTable& operator=(const CPathRecordTable&) = delete;

    // A new zeroed record with the given path index at the end of the table;
    // null when memory runs out (the table is unchanged then).
    PathRecord* Append(ULONG pathIndex);
    // The record at the index, or null at or beyond the count.
    PathRecord* Get(ULONG index) const;
    ULONG Count() const { return m_count; }
    // The records themselves, for callers that walk them (Count() entries).
    PathRecord* const* Records() const { return m_records; }
    // Frees every record; the pointer array stays for the next Start.
    void Clear();

private:
    PathRecord** m_records = nullptr;
    ULONG m_count = 0;
    ULONG m_capacity = 0;
};
