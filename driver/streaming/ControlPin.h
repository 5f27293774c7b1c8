// The control pin of the analog capture filter's encoder variants (C1/C2):
// no data flows; acquiring or running it programs a further output window
// of the path's video decoder (the encoder's) for the current analog
// standard and records the standard mask in the path.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/StreamPin.h"

class CAnalogDecoderState;

OCQ_DEFINE_GUID(PINNAME_CONTROL, 0x82631A2E, 0x403C, 0x4581, 0xA4, 0xB0, 0xEC, 0x17, 0x3D, 0x00, 0x44, 0x10);

class CControlPin : public CStreamPin {
public:
    CControlPin();
    ~CControlPin() override;

    // Binds the KS pin and the filter's decoder state; no lock, page or
    // port is needed.
    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Close(PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Run() override;
    NTSTATUS Pause() override;
    NTSTATUS Release() override;
    NTSTATUS Process() override;
    RESULT OnFramesCompleted() override { return RES_OK; }

    // Programs the window; STATUS_UNSUCCESSFUL on any failure.
    NTSTATUS ProgramWindow();

private:
    CAnalogDecoderState* m_decoderState = nullptr;
    ULONG m_vbiStart625 = 7;
};

NTSTATUS ControlPinCreate(PKSPIN pin, PIRP irp);

extern const KSPIN_DISPATCH ControlPinDispatch;
extern KSDATARANGE ControlPinRange;
