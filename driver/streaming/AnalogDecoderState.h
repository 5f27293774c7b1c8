// The analog decoder state of an analog capture filter: the preferred video
// standard from the registry, the standard the decoder last reported, and
// the VBI format that follows from it.
//
// The capture pins ask it for the current standard (GetCurrentStandard); the
// VIDEODECODER handlers read and set the standard and the lock status
// through it. When the standard's line family changes, ApplyVbiStandard
// rewrites the first VBI data range of its filter from the template of the
// family. That range is made private to the filter first (the filter's
// descriptor, pin table, range list and range are edited into the filter's
// bag), so the static ranges and the other filters of the driver stay as
// they are.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/KsContext.h"

// Line families of KS_AnalogVideoStandard bits. NTSC 4.43 counts as a
// 625-line standard.
constexpr ULONG ANALOG_STANDARDS_625 = 0x1FF5F4;
constexpr ULONG ANALOG_STANDARDS_525 = 0xA03;

// The preferred standard when the registry has none (PAL B).
constexpr ULONG ANALOG_DEFAULT_STANDARD = 0x10;

class CAnalogDecoderState : public CKsContext {
public:
    CAnalogDecoderState() = default;
    ~CAnalogDecoderState() override = default;

    // Rewrites the filter's first VBI range for the standard's line family
    // (0: the registry's "Preferred VBI Standard", or the VBI standard once
    // there is one) and stores the standard as the preferred VBI standard.
    // The rewrite runs under the filter's control mutex (which the caller
    // may hold already: the framework runs Create and SetDataFormat under it).
    NTSTATUS ApplyVbiStandard(PKSFILTER filter, ULONG standard);
    // STANDARD get: re-reads the preferred standard, then the current one.
    NTSTATUS GetStandard(PIRP irp, PKSFILTER filter, ULONG* standard);
    // STANDARD set (the caller's ownership is checked by the handler).
    NTSTATUS SetStandard(PIRP irp, PKSFILTER filter, ULONG standard);
    // The standard the decoder (and its audio standard) reports; follows it
    // with the VBI range. STATUS_UNSUCCESSFUL without a video decoder
    // adapter or when the decoder cannot be read.
    NTSTATUS GetCurrentStandard(ULONG* standard);
    // STATUS and STATUS2: the lines of the detected standard and the lock.
    NTSTATUS GetStatus(PIRP irp, PKSFILTER filter, ULONG* lines, ULONG* locked);
    // Binds the state to the filter's device and reads the preferred
    // standard (the filter's initialisation).
    void Bind(PKSFILTER filter);
    // Remembers the filter the VIDEODECODER handlers run on.
    void SetFilter(PKSFILTER filter) { m_filter = filter; }

    ULONG CurrentStandard() const { return m_currentStandard; }
    ULONG VbiStandard() const { return m_vbiStandard; }
    ULONG PreferredLines() const { return m_preferredLines; }

private:
    void ReadPreferredStandard();

    ULONG m_currentStandard = 0;
    ULONG m_vbiStandard = 0;
    ULONG m_preferredStandard = ANALOG_DEFAULT_STANDARD;
    ULONG m_preferredLines = 0;
    ULONG m_preferredValid = 0;
    PKSFILTER m_filter = nullptr;
};

