// The static descriptors and BDA templates of the seven broadcast network
// tuner filters. Each has two pins (0 the antenna input, 1 the transport
// output with TRANSPORT_MEDIUM), the RF tuner node 0 and a demodulator node 1
// (connections filter pin 0 -> node 0 -> node 1 -> filter pin 1), the change
// sync methods, and one pin pairing (0 to 1, topology joint 1):
//
//   ATSC     8-VSB demodulator
//   ATSC DC  8-VSB demodulator, and node 2 a QAM demodulator with the ATSC
//            demodulator's properties between node 0 and filter pin 1
//   DVB-T    COFDM demodulator, node 2 the PBDA CAS node (no connections),
//            the PBDA method and event sets; sink antenna, source output
//   DMB-TH   as DVB-T
//   DVB-C    QAM demodulator
//   DVB-S    QPSK demodulator; LNB and DiSEqC properties on node 0
//   ISDB-T   ISDB-T demodulator
//
// The factory of each path works on a copy whose reference GUID carries the
// standard, the card and the path in bytes 12 to 15 and whose transport
// medium Id carries the card and path (CDeviceObject::CreateFilterFactory);
// the template copy points at that descriptor copy.
#pragma once

#include "platform/bda.h"

// The private medium of the tuner filters' output pins and of the digital
// capture filter's input pin.
OCQ_DEFINE_GUID(TRANSPORT_MEDIUM, 0xD68B062D, 0x4167, 0x4E2C, 0x84, 0x59, 0x04, 0x43, 0x0E, 0x9C, 0x41, 0xA8);

extern const KSFILTER_DESCRIPTOR AtscTunerFilterDescriptor;
extern const KSFILTER_DESCRIPTOR AtscDcTunerFilterDescriptor;
extern const KSFILTER_DESCRIPTOR DvbtTunerFilterDescriptor;
extern const KSFILTER_DESCRIPTOR DmbthTunerFilterDescriptor;
extern const KSFILTER_DESCRIPTOR DvbcTunerFilterDescriptor;
extern const KSFILTER_DESCRIPTOR DvbsTunerFilterDescriptor;
extern const KSFILTER_DESCRIPTOR IsdbtTunerFilterDescriptor;

extern const BDA_FILTER_TEMPLATE AtscTunerTemplate;
extern const BDA_FILTER_TEMPLATE AtscDcTunerTemplate;
extern const BDA_FILTER_TEMPLATE DvbtTunerTemplate;
extern const BDA_FILTER_TEMPLATE DmbthTunerTemplate;
extern const BDA_FILTER_TEMPLATE DvbcTunerTemplate;
extern const BDA_FILTER_TEMPLATE DvbsTunerTemplate;
extern const BDA_FILTER_TEMPLATE IsdbtTunerTemplate;

// The size of the transport format a tuner output pin hands out.
constexpr ULONG BDA_TRANSPORT_FORMAT_SIZE = 64;

// The data-intersection handler of every tuner output pin: buffer size 0
// asks for the size (STATUS_BUFFER_OVERFLOW, 64); a 64-byte buffer gets a
// copy of the caller's 64-byte data range; any other size
// STATUS_BUFFER_TOO_SMALL.
NTSTATUS BdaPinIntersectDefault(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE dataRange,
                                PKSDATARANGE matchingRange, ULONG bufferSize, PVOID data, PULONG dataSize);
