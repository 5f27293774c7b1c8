// The source-mode component of a path: an I2C device on the capture path
// whose register settings follow the analog source (the video decoder's
// selected input and whether the signal has 50 or 60 fields a second).
//
// The board set-up builds it for a component record of type 0x2000 (sub-type
// 0), attaches it at card start to the path's decoder components, and from
// then on the component listens to the decoder interrupt unit's events 1
// (field rate or standard changed) and 67 (input changed): on each it
// re-reads the value from the video decoder, pulses the device's reset line
// and writes the device's four register blocks.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentCallbackGuard.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/frame/os/PoolObject.h"

class CBusInterface;
class CGpio;
class COsDelay;
class COsServicesBase;

// The small component interface: ten slots, the deleting destructor last.
class CSourceModeBase : public CPoolObject {
public:
    // 0: RES_INVALID_ARG for a null output; the stored power state.
    virtual RESULT GetPowerState(ULONG* state);
    // 1: base: stores the state, 19.
    virtual RESULT SetPowerState(ULONG state);
    // 2 to 4: base: 19. The info record is laid out as EncoderPropertyInfo.
    virtual RESULT GetPropertyInfo(ULONG id, ULONG size, PVOID record);
    virtual RESULT GetProperty(ULONG id, ULONG size, PVOID out);
    virtual RESULT SetProperty(ULONG id, ULONG size, const VOID* in);
    // 5: base: RES_INVALID_ARG for null, 14 when already bound, else keeps a copy of the
    // block (the object is bound while the copy's chip entry is set).
    virtual RESULT Attach(DecoderOpenParams* params);
    // 6: base: clears the copy.
    virtual RESULT Detach();
    // 7: base: nothing.
    virtual VOID OnEvent(ULONG eventId, PVOID context, ULONG value);
    // 8: 0 when usable.
    virtual RESULT GetStatus() { return m_status; }
    // 9.
    ~CSourceModeBase() override { m_status = RES_NOT_INITIALIZED; }

protected:
    bool Bound() const { return m_params.DecoderChip != nullptr; }

    ULONG m_powerState = 0;
    RESULT m_status = RES_NOT_INITIALIZED;
    DecoderOpenParams m_params = {};
};

class CSourceModeComponent : public CSourceModeBase {
public:
    // (services, the device's bus handle, the path's GPIO, a non-zero
    // setting, the parameter bytes: byte 0 bits 0-6 the reset pin, 32 or
    // more for none, bit 7 its polarity). Status RES_NOT_INITIALIZED when any is missing.
    CSourceModeComponent(COsServicesBase* services, CBusInterface* bus, CGpio* gpio, ULONG setting,
                         const UCHAR* parameters);
    ~CSourceModeComponent() override;

    RESULT SetPowerState(ULONG state) override;
    RESULT GetPropertyInfo(ULONG id, ULONG size, PVOID record) override;
    RESULT GetProperty(ULONG id, ULONG size, PVOID out) override;
    RESULT SetProperty(ULONG id, ULONG size, const VOID* in) override;
    RESULT Attach(DecoderOpenParams* params) override;
    RESULT Detach() override;
    VOID OnEvent(ULONG eventId, PVOID context, ULONG value) override;

    ULONG Input() const { return m_input; }
    bool FiftyFields() const { return m_fiftyFields != 0; }

private:
    // What a programming run re-reads first.
    enum : LONG { RUN_FIELD_RATE = 1, RUN_INPUT = 2, RUN_ALWAYS = 4 };

    RESULT ReadInput();
    RESULT ReadFieldRate();
    RESULT PulseReset();
    VOID Program();
    // Serialises the runs: one runs at a time; a request that arrives during
    // a run makes it run once more with fresh values.
    VOID Run(LONG what);
    VOID Unsubscribe();

    ULONG m_input = 1;
    UCHAR m_fiftyFields = 0;
    COsServicesBase* m_services = nullptr;
    CBusInterface* m_bus = nullptr;
    CGpio* m_gpio = nullptr;
    COsDelay* m_delay = nullptr;
    InterruptUnitOps* m_unit = nullptr;
    VideoDecoderOps* m_video = nullptr;
    PVOID m_fieldRateHandle = nullptr;
    PVOID m_inputHandle = nullptr;
    ULONG m_property1 = 0;
    ULONG m_resetPin = 32;
    UCHAR m_resetPolarity = 0;
    LONG volatile m_running = 0;
    LONG volatile m_pending = 0;
    ComponentCallbackGuard m_guard = {};
};

// The interrupt unit's callback: forwards to the component's OnEvent.
void SourceModeOnEvent(ULONG eventId, PVOID context, ULONG value, PVOID handle);

// (OS services, the bus opened for it, the path GPIO, the settings payload
// and its length) -> a new component, or null when memory runs out. The
// payload's length is the component's setting: an empty payload leaves the
// component's status 17.
typedef CSourceModeComponent* (*SourceModeCreate)(COsServicesBase* services, CBusInterface* bus,
                                                  CGpio* gpio, const UCHAR* payload,
                                                  ULONG payloadLength);
extern const SourceModeCreate SOURCE_MODE_CREATOR;

CSourceModeComponent* SourceMode_Create(COsServicesBase* services, CBusInterface* bus,
                                        CGpio* gpio, const UCHAR* payload, ULONG payloadLength);
