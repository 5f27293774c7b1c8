// The analog capture filter of a capture path with an analog video decoder:
// its context (the decoder state, a bare context per private property set,
// the private event source and the pin scheduler that restarts the running
// pins when the decoder reports a change), its Create and Close, and the
// descriptor variants Start chooses between:
//
//   A1/A2  video capture (two ranges), VBI, audio capture, analog video in,
//          audio in (A1 from Windows major version 6 on, A2 before);
//   B      as A1 with the custom-format stream pin as pin 3;
//   C1/C2  video capture (one range), VBI, audio capture, an output without
//          dispatch, the control pin, analog video in, audio in (encoder
//          paths);
//   D1/D2  as A with one video range;
//   HD     video capture (the HD ranges), analog video in, audio in.
//
// The property handlers are in AnalogCaptureProperties.cpp.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/FilterContext.h"

class CAnalogDecoderState;
class CPinScheduler;
class CFilterEventSource;

class CAnalogCaptureFilter : public CFilterContext {
public:
    CAnalogCaptureFilter() = default;
    // Deletes whatever is still present.
    ~CAnalogCaptureFilter() override;

    // Acquires the path (decoder chip and analog demodulator), makes the
    // members, starts the pin scheduler, makes the event source and applies
    // the preferred VBI standard. STATUS_UNSUCCESSFUL without a path or when
    // the scheduler does not start; STATUS_INSUFFICIENT_RESOURCES without
    // memory (the members made so far are deleted).
    NTSTATUS Init(PKSFILTER filter);
    // Deletes the members (the scheduler stops its thread).
    NTSTATUS Close();

    CPinScheduler* GetPinScheduler() override { return m_scheduler; }
    CFilterEventSource* GetEventSource() override { return m_events; }
    CAnalogDecoderState* DecoderState() const { return m_decoder; }
    // The bare contexts of the private sets and of VIDEOPROCAMP.
    CKsContext* ProcAmpContext() const { return m_procAmp; }
    CKsContext* BusAccessContext() const { return m_busAccess; }
    CKsContext* GpioPinContext() const { return m_gpioPin; }
    CKsContext* GpioDataContext() const { return m_gpioData; }
    CKsContext* GpioDirectionContext() const { return m_gpioDirection; }

private:
    void DeleteMembers();

    CAnalogDecoderState* m_decoder = nullptr;
    CKsContext* m_procAmp = nullptr;
    CKsContext* m_busAccess = nullptr;
    CKsContext* m_gpioPin = nullptr;
    CKsContext* m_gpioData = nullptr;
    CKsContext* m_gpioDirection = nullptr;
    CFilterEventSource* m_events = nullptr;
    CPinScheduler* m_scheduler = nullptr;
};

// The analog capture filter context of the IRP's filter (null when the
// filter has another context).
CAnalogCaptureFilter* AnalogCaptureFilterOf(PIRP irp);
CAnalogCaptureFilter* AnalogCaptureFilterOf(PKSFILTER filter);

NTSTATUS AnalogCaptureFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS AnalogCaptureFilterClose(PKSFILTER filter, PIRP irp);

// The descriptor variants (AnalogCaptureDescriptors.cpp).
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterA1;
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterA2;
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterB;
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterC1;
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterC2;
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterD1;
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterD2;
extern const KSFILTER_DESCRIPTOR AnalogCaptureFilterHd;
// The automation tables (AnalogCaptureProperties.cpp): every set of the
// standard variants, and VIDEOPROCAMP and VIDEODECODER of the HD variant;
// both with the private event set. The capture pins' table holds the
// dropped-frames set.
extern const KSAUTOMATION_TABLE AnalogCaptureAutomation;
extern const KSAUTOMATION_TABLE AnalogCaptureAutomationHd;
extern const KSAUTOMATION_TABLE CapturePinAutomation;

// Private property sets of the analog capture filter.
OCQ_DEFINE_GUID(PROPSETID_GPIO_PIN, 0x9490E589, 0x6B17, 0x44EC, 0x94, 0x35, 0x5E, 0x35, 0x87, 0xF9, 0xFB, 0xCE);
OCQ_DEFINE_GUID(PROPSETID_GPIO_DATA, 0x263F0769, 0x7D95, 0x4D0E, 0xAD, 0x03, 0x1C, 0x28, 0x42, 0x13, 0x43, 0x6B);
OCQ_DEFINE_GUID(PROPSETID_GPIO_DIRECTION, 0x59FC863E, 0xF18C, 0x4373, 0x9A, 0x6D, 0x18, 0x76, 0x79, 0x0C, 0x2F,
                0xEB);
OCQ_DEFINE_GUID(PROPSETID_NOISE_LEVEL, 0xBED25D4D, 0x4F08, 0x497F, 0x97, 0xBE, 0x47, 0x6B, 0xCA, 0x5F, 0x28, 0x95);
OCQ_DEFINE_GUID(PROPSETID_BUS_ACCESS, 0xFBB1C466, 0xBE03, 0x470F, 0x9A, 0x8F, 0xA2, 0xAA, 0x0F, 0xA2, 0xC0, 0xEE);

// The requests of the private sets (after the KSPROPERTY).
struct GpioPinRequest {
    KSPROPERTY Property;
    UCHAR Pin;
    UCHAR Reserved[7];
};
struct GpioMaskRequest {
    KSPROPERTY Property;
    ULONG Mask;
    ULONG Reserved;
};
struct BusAccessRequest {
    KSPROPERTY Property;
    UCHAR DeviceAddress;
    UCHAR Reserved[3];
    LONG SubAddress;       // caller address, sign-extended
    ULONG SubAddressLength;
    LONG Data;             // caller address, sign-extended
    ULONG DataLength;
    ULONG Reserved2;
};
struct BusAccessData {
    LONG Data;
    ULONG DataLength;
};
static_assert(sizeof(GpioPinRequest) == 32 && sizeof(GpioMaskRequest) == 32, "32-byte GPIO requests");
static_assert(sizeof(BusAccessRequest) == 48 && sizeof(BusAccessData) == 8, "bus access request and data");

// The largest sub-address and data a bus access moves.
constexpr ULONG BUS_ACCESS_MAX_SUBADDRESS = 4;
constexpr ULONG BUS_ACCESS_MAX_DATA = 4096;

// Writes a KSPROPERTY_DESCRIPTION with one stepping range (basic support) or
// the default value (default values) into the IRP's output buffer.
NTSTATUS WriteRangeDescription(PIRP irp, PKSPROPERTY property, PVOID data, LONG minimum, LONG maximum, ULONG step,
                               LONG defaultValue);
