/*
 * Decides whether a format is still current by comparing a fresh decoder reading with the one kept
 * for it. Remember stores what the caller obtained from Read, and Changed takes its new reading
 * through the same Read.
 */
#include "driver/streaming/DecoderFormatWatch.h"

#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/streaming/AnalogDecoderState.h"

NTSTATUS CDecoderFormatWatch::Read(PathRecord* path, CAnalogDecoderState* state, DecoderReading* reading) const {
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    *reading = {};
    // Stops at the first failed query, so the reading may be partly filled unless success is
    // returned. Without m_followsInput the input stays 0.
    if (!video || !state || video->GetVideoStandard(&reading->index) != RES_OK ||
        video->GetVcrTiming(&reading->vcr) != RES_OK ||
        (m_followsInput && video->GetInput(&reading->input) != RES_OK) ||
        !NT_SUCCESS(state->GetCurrentStandard(&reading->mask)))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

void CDecoderFormatWatch::Remember(const DecoderReading& reading) {
    m_reading = reading;
    m_known = 1;
}

bool CDecoderFormatWatch::Changed(PathRecord* path, CAnalogDecoderState* state) const {
    DecoderReading now;
    if (!m_known || !NT_SUCCESS(Read(path, state, &now))) return true;
    return now.mask != m_reading.mask || now.index != m_reading.index || now.vcr != m_reading.vcr ||
           now.input != m_reading.input;
}
