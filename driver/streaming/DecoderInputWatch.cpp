/*
 * Keeps a snapshot of the decoder's answers and reports whether a new snapshot differs. Remember
 * and Changed both go through Read, so failures are recorded alike on both sides.
 */
#include "driver/streaming/DecoderInputWatch.h"

#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"

void CDecoderInputWatch::Read(PathRecord* path, DecoderInputReading* reading) {
    *reading = {};
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    // Fields already filled are wiped on a failure, so two unanswered reads compare equal.
    if (!video || video->GetVideoStandard(&reading->index) != RES_OK || video->GetVcrTiming(&reading->vcr) != RES_OK ||
        video->GetInput(&reading->input) != RES_OK || video->GetLockStatus(&reading->lock) != RES_OK) {
        *reading = {};
        return;
    }
    VideoDecoderOps* table = video->Table();
    // The field rate is optional: a missing or failing GetFieldRate gives 0 and the reading still
    // counts as readable.
    if (table && table->GetFieldRate && table->GetFieldRate(table, &reading->fieldRate) != RES_OK)
        reading->fieldRate = 0;
    reading->readable = 1;
}

void CDecoderInputWatch::Remember(PathRecord* path) {
    Read(path, &m_reading);
    m_known = 1;
}

bool CDecoderInputWatch::Changed(PathRecord* path) const {
    if (!m_known) return true;
    DecoderInputReading now;
    Read(path, &now);
    return now.readable != m_reading.readable || now.index != m_reading.index || now.input != m_reading.input ||
           now.lock != m_reading.lock || now.fieldRate != m_reading.fieldRate || now.vcr != m_reading.vcr;
}
