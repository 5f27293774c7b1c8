// The MPEG encoder filters of a capture path with an encoder component: one
// filter per output kind (program stream, transport stream, audio and video
// elementary stream), all on one dispatch and one context class.
//
// The context (CEncoderFilter) owns the filter's pin scheduler and a small
// encoder state that the property handlers use; its stream kind comes from
// the filter's reference GUID, which the device object stored per path when
// it made the factories (PathRecord::aesEncoderGuid and its three siblings).
//
// The filters carry single-property sets that map encoder-API parameters
// onto the encoder's numbered properties (EncoderFilterProperties.cpp), and
// one output pin, CMpegPin (MpegPin.h).
#pragma once

#include "platform/bda.h"
#include "driver/streaming/FilterContext.h"

class CEncoderBase;

// Stream kinds: one vocabulary for the filter, the pin and encoder property 1.
enum : ULONG {
    MPEG_STREAM_PS = 1,
    MPEG_STREAM_TS = 2,
    MPEG_STREAM_AES = 4,
    MPEG_STREAM_VES = 8,
    MPEG_STREAM_UNKNOWN = 16,
};

extern const KSFILTER_DESCRIPTOR EncoderFilterPs;
extern const KSFILTER_DESCRIPTOR EncoderFilterTs;
extern const KSFILTER_DESCRIPTOR EncoderFilterAes;
extern const KSFILTER_DESCRIPTOR EncoderFilterVes;

// What the property handlers know of the filter: its path and stream kind.
class CEncoderState : public CKsContext {
public:
    CEncoderState(ULONG pathIndex, ULONG streamKind) : m_pathIndex(pathIndex), m_streamKind(streamKind) {}
    ULONG PathIndex() const { return m_pathIndex; }
    ULONG StreamKind() const { return m_streamKind; }

private:
    ULONG m_pathIndex;
    ULONG m_streamKind;
};

class CEncoderFilter : public CFilterContext {
public:
    CEncoderFilter() = default;
    // Deletes the pin scheduler (its thread ends) and the encoder state.
    ~CEncoderFilter() override;

    // Powers the path's decoder chip, finds the stream kind and starts the
    // pin scheduler. STATUS_UNSUCCESSFUL without a reference GUID, device or
    // path, for a GUID that none of the path's encoder filters carries, a
    // second Init, or a scheduler that does not start;
    // STATUS_INSUFFICIENT_RESOURCES without memory.
    NTSTATUS Init(PKSFILTER filter);

    CPinScheduler* GetPinScheduler() override { return m_scheduler; }
    CEncoderState* State() const { return m_state; }
    ULONG StreamKind() const { return m_streamKind; }

private:
    CPinScheduler* m_scheduler = nullptr;
    CEncoderState* m_state = nullptr;
    ULONG m_filterPathIndex = KS_CONTEXT_NO_PATH;
    ULONG m_streamKind = MPEG_STREAM_UNKNOWN;
};

// KSFILTER_DISPATCH of the four filters.
NTSTATUS EncoderFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS EncoderFilterClose(PKSFILTER filter, PIRP irp);

// The encoder filter context of the IRP's filter, or null.
CEncoderFilter* EncoderFilterOf(PIRP irp);

// The automation tables of the filters (the property sets each kind lists;
// the handlers refuse the rows marked for the filter's kind).
extern const KSAUTOMATION_TABLE EncoderFilterAutomation;

// The encoder filters' single-property sets (one item each, id 0).
OCQ_DEFINE_GUID(ENCAPIPARAM_BITRATE, 0x49CC4C43, 0xCA83, 0x4AD4, 0xA9, 0xAF, 0xF3, 0x69, 0x6A, 0xF6, 0x66, 0xDF);
OCQ_DEFINE_GUID(ENCAPIPARAM_PEAK_BITRATE, 0x703F16A9, 0x3D48, 0x44A1, 0xB0, 0x77, 0x01, 0x8D, 0xFF, 0x91, 0x5D, 0x19);
OCQ_DEFINE_GUID(ENCAPIPARAM_BITRATE_MODE, 0xEE5FB25C, 0xC713, 0x40D1, 0x9D, 0x58, 0xC0, 0xD7, 0x24, 0x1E, 0x25, 0x0F);
OCQ_DEFINE_GUID(ENCODER_SET_VIDEO_PRESENT, 0xB9D19A3E, 0xF897, 0x429C, 0xBC, 0x46, 0x81, 0x38, 0xB7, 0x27, 0x2B, 0x2D);
OCQ_DEFINE_GUID(ENCODER_SET_AUDIO_PRESENT, 0x7112E8E1, 0x3D03, 0x47EF, 0x8E, 0x60, 0x03, 0xF1, 0xCF, 0x53, 0x73, 0x01);
OCQ_DEFINE_GUID(ENCODER_SET_NO_SET, 0x6C5E6A7C, 0xACF8, 0x4F55, 0xA9, 0x99, 0x1A, 0x62, 0x81, 0x09, 0x05, 0x1B);
OCQ_DEFINE_GUID(ENCODER_SET_NO_GET, 0x62B12ACF, 0xF6B0, 0x47D9, 0x94, 0x56, 0x96, 0xF2, 0x2C, 0x4E, 0x0B, 0x9D);
OCQ_DEFINE_GUID(ENCODER_SET_RESOLUTION, 0x9536CDCD, 0x997C, 0x456E, 0xB7, 0x7C, 0x03, 0xD5, 0xAB, 0x79, 0x23, 0xA1);
OCQ_DEFINE_GUID(ENCODER_SET_AUDIO_BITRATE, 0x95619187, 0x91EA, 0x452C, 0x9D, 0xBF, 0x09, 0xB5, 0x85, 0x74, 0xCF, 0xDF);
OCQ_DEFINE_GUID(ENCODER_SET_CAPABILITIES, 0xA3174D47, 0x2E08, 0x4792, 0xAC, 0x87, 0x53, 0x47, 0xAE, 0x98, 0x8B, 0x39);
OCQ_DEFINE_GUID(ENCODER_SET_FILTER, 0x70BBC3FA, 0xC261, 0x4329, 0x8E, 0x52, 0x11, 0x67, 0xCA, 0x2B, 0xCC, 0xAB);
OCQ_DEFINE_GUID(ENCODER_SET_STRUCTURE_FLAG, 0x321BFDEE, 0xB316, 0x4951, 0xA3, 0xC1, 0x9F, 0x99, 0x60, 0x6C, 0x27, 0x35);
OCQ_DEFINE_GUID(ENCODER_SET_STRUCTURE_N, 0x874CF81C, 0x55AA, 0x4ACF, 0xB6, 0x39, 0x22, 0x4C, 0x58, 0xC9, 0x69, 0xFD);
OCQ_DEFINE_GUID(ENCODER_SET_STRUCTURE_M, 0x6FEC5A14, 0x70AD, 0x4CE7, 0x92, 0x9A, 0xA4, 0x27, 0xF9, 0xA5, 0x1E, 0x55);

// The capability block's size.
constexpr ULONG ENCODER_CAPABILITY_BLOCK_SIZE = 11784;
// A support request with neither the basic-support nor the default-values
// flag.
constexpr NTSTATUS ENCODER_SUPPORT_NO_FLAG = 0x107;
