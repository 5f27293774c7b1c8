// The filters whose pins carry transport streams in and out of the card:
//
// - the digital capture filter (one per path and digital standard), whose
//   output pin delivers the stream of the path's tuner behind the network
//   tuner filter (its input pin joins the tuner's output through
//   TRANSPORT_MEDIUM); its context owns the filter's pin scheduler;
// - the CAM device filter, whose one pin delivers the stream coming back
//   from the conditional-access module, with the private property set of the
//   bridge's CAM port control (capability and mode);
// - the render device filter, whose one pin takes a stream from an
//   application and sends it out through the path's render port.
//
// The factories work on copies whose reference GUIDs carry the standard, the
// card and the path in bytes 12 to 15 (CDeviceObject::CreateFilterFactory).
#pragma once

#include "platform/bda.h"

extern const KSFILTER_DESCRIPTOR DigitalCaptureFilterDescriptor;
extern const KSFILTER_DESCRIPTOR CamDeviceFilterDescriptor;
extern const KSFILTER_DESCRIPTOR RenderDeviceFilterDescriptor;

// The CAM filter's private property set: id 0 the port control's capability
// (get), id 1 its mode (get and set), each a u32.
OCQ_DEFINE_GUID(PROPSETID_CAM_PORT_CONTROL, 0xBAA9DB93, 0x8E9D, 0x4A96, 0xA0, 0x64, 0x31, 0x34, 0x08, 0x18, 0x22, 0x50);
enum : ULONG {
    CAM_PROPERTY_CAPABILITY = 0,
    CAM_PROPERTY_MODE = 1,
};

// The second medium of the digital capture filter's input pin, carried as it
// is (the driver does not say what it joins).
OCQ_DEFINE_GUID(DIGITAL_CAPTURE_SECOND_MEDIUM, 0xF3954424, 0x34F6, 0x11D1, 0x82, 0x1D, 0x00, 0x00, 0xF8, 0x30, 0x02,
                0x12);

NTSTATUS DigitalCaptureFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS CamFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS RenderFilterCreate(PKSFILTER filter, PIRP irp);
// Close of the CAM and render filters: STATUS_UNSUCCESSFUL for a null
// filter or one without context, else the context goes (with what it owns).
NTSTATUS CamRenderFilterClose(PKSFILTER filter, PIRP irp);

// The CAM filter's property handlers (the data is one u32).
NTSTATUS CamCapabilityGet(PIRP irp, PKSPROPERTY property, PVOID data);
NTSTATUS CamModeGet(PIRP irp, PKSPROPERTY property, PVOID data);
NTSTATUS CamModeSet(PIRP irp, PKSPROPERTY property, PVOID data);
