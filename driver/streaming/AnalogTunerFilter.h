// The analog TV tuner filter of a capture path: the classic kernel-streaming
// TV tuner. Applications set mode, video standard, frequency and input
// through PROPSETID_TUNER, read capabilities and status, and start a
// hardware-assisted channel scan through EVENTSETID_TUNER. The filter does
// not stream: its two pins only carry the mediums that bind it to the path's
// crossbar (analog video) and TV audio filter.
//
// The context owns the tuning state (AnalogTunerState.h) and the scan event
// source (TunerEventSource.h); both live from Create to Close.
#pragma once

#include "platform/bda.h"
#include "driver/streaming/FilterContext.h"

class CAnalogTunerState;
class CTunerEventSource;

OCQ_DEFINE_GUID(ANALOG_TUNER_VIDEO_MEDIUM, 0xB46F08BE, 0xE9F9, 0x47FA, 0x9A, 0xDF, 0x9F, 0x78, 0xEA, 0x74, 0x11,
                0xBC);
OCQ_DEFINE_GUID(ANALOG_TUNER_AUDIO_MEDIUM, 0x4041017F, 0x490B, 0x49D1, 0xBF, 0x11, 0x16, 0x16, 0xCA, 0x18, 0xA1,
                0x1B);

// The static descriptor; the factory of each path works on a copy (the
// reference GUID's bytes 12-15 and the pins' medium Ids per card and path).
extern const KSFILTER_DESCRIPTOR AnalogTvTunerFilterDescriptor;

class CAnalogTunerFilter : public CFilterContext {
public:
    CAnalogTunerFilter() = default;
    // Deletes what the context still owns.
    ~CAnalogTunerFilter() override;

    // Powers the path's decoder chip and analog demodulator up, checks the
    // receiver service account, and makes the tuner state and the scan event
    // source. STATUS_UNSUCCESSFUL without a path, device or path manager or
    // when a state exists already; STATUS_INSUFFICIENT_RESOURCES without
    // memory.
    NTSTATUS Init(PKSFILTER filter);
    // Releases the owned objects: the raw block, the event source, the state.
    void Close();

    CAnalogTunerState* State() const { return m_state; }
    CTunerEventSource* EventSource() const { return m_eventSource; }

private:
    PVOID m_rawBlock = nullptr; // never allocated by this filter
    CAnalogTunerState* m_state = nullptr;
    CTunerEventSource* m_eventSource = nullptr;
};

NTSTATUS AnalogTunerFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS AnalogTunerFilterClose(PKSFILTER filter, PIRP irp);
