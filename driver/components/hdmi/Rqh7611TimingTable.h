// The RQH7611's format detection: its sync measurement matched against a
// table of timings. Field length: the field period in units of 256 periods of
// the 28.63636 MHz crystal; block length: eight line periods in crystal
// periods; sync width: the horizontal sync in pixel clocks. Bounds are
// inclusive.
#pragma once

#include "platform/nt.h"

struct Rqh7611TimingRow {
    ULONG Format; // HdmiVideoFormat
    ULONG FieldMin;
    ULONG FieldMax;
    USHORT BlockMin;
    USHORT BlockMax;
    USHORT SyncMin;
    USHORT SyncMax;
    UCHAR Interlaced;
};

constexpr ULONG RQH7611_TIMING_ROWS = 12;
extern const Rqh7611TimingRow RQH7611_TIMING_TABLE[RQH7611_TIMING_ROWS];

// The format of a measurement: the first row whose field length, block length
// and interlace match. Rows 0 and 1 (640 and 720 x 480 progressive share
// their field and line period) also need the sync width: a match of row 0
// without it goes on to row 1, a match of row 1 without it is
// HDMI_FORMAT_SYNC_MISMATCH. HDMI_FORMAT_NONE when no row matches.
ULONG Rqh7611_MatchTiming(ULONG field, ULONG block, ULONG sync, bool interlaced);
