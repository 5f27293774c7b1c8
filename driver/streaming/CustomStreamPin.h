// The custom-format stream pin of the analog capture filter (variant B): a
// private stream of 400-byte buffers that software fills. While it runs the
// pin is a handler of the bridge's interrupt controller on the vector the
// path's PinInterruptConfig names; on every such interrupt (in the DPC) it
// reads two words from the path's audio decoder and appends them to the
// oldest buffer, and a full buffer is time-stamped and completed.
//
// No bridge port is involved: the base's port, scratch page and format stay
// unused, and the pin keeps its own list of the buffers Process handed in.
#pragma once

#include "platform/ks.h"
#include "driver/bridge/InterruptController.h"
#include "driver/streaming/StreamPin.h"

class CBridgeDevice;
class CFrameList;
struct PinInterruptConfig;

constexpr ULONG CUSTOM_STREAM_FRAME_BYTES = 400;
constexpr ULONG CUSTOM_STREAM_LIST_RESERVE = 20;
// The audio decoder's event kind of the words the pin collects.
constexpr ULONG CUSTOM_STREAM_EVENT_KIND = 7;

// The stream's subtype, and the pin's category and name.
OCQ_DEFINE_GUID(KSDATAFORMAT_SUBTYPE_CUSTOM_STREAM, 0xE2B3EB0F, 0xDA1F, 0x48DA, 0x97, 0x4D, 0x9A, 0x1B, 0x9A, 0x85,
                0x86, 0xBE);
OCQ_DEFINE_GUID(PINNAME_CUSTOM_STREAM, 0x900337FB, 0x8ED4, 0x4D4E, 0xB0, 0x56, 0x31, 0x8D, 0xA7, 0x6C, 0x72, 0xFF);

class CCustomStreamPin : public CStreamPin, public CInterruptHandler {
public:
    using CStreamPin::operator new;
    using CStreamPin::operator delete;

    CCustomStreamPin();
    // Unregisters a handler still registered and frees the buffer list.
    ~CCustomStreamPin() override;

    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Close(PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Run() override;
    NTSTATUS Pause() override;
    NTSTATUS Release() override;
    NTSTATUS Process() override;

    // The port-stream interface of the base is not used.
    RESULT OnFramesCompleted() override { return RES_OK; }
    RESULT Service(PVOID data, ULONG size) override;
    RESULT Deferred(PVOID data, ULONG size) override;
    // One interrupt: two words into the oldest buffer.
    RESULT OnInterrupt();

    bool Registered() const { return m_registered != 0; }
    ULONG Vector() const { return m_vector; }
    ULONG Mode() const { return m_mode; }

private:
    // Gives every listed buffer back empty (the lock is taken per entry).
    void GiveBackAll();

    ULONG m_frameBytes = CUSTOM_STREAM_FRAME_BYTES;
    UCHAR m_registered = 0;
    UCHAR m_firstFrame = 0;
    ULONG m_vector = 0xFFFFFFFF;
    ULONG m_mode = 4;
    CBridgeDevice* m_bridge = nullptr;
    CInterruptController* m_controller = nullptr;
    CFrameList* m_frames = nullptr;
    PinInterruptConfig* m_config = nullptr;
    CPoolObject* m_filterContext = nullptr;
};

NTSTATUS CustomStreamPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS CustomStreamIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                               PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
NTSTATUS CustomStreamSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                   const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange);

extern const KSPIN_DISPATCH CustomStreamPinDispatch;
extern KSDATARANGE CustomStreamRange;
