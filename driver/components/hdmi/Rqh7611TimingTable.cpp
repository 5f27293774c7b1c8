/*
 * Names the video format of a sync measurement by searching a fixed table of timing ranges from
 * top to bottom.
 */
#include "driver/components/hdmi/Rqh7611TimingTable.h"

#include "driver/components/hdmi/HdmiFormats.h"

// The two 480-line progressive rows must stay first, because the search picks the rows with a sync
// check by index. The sync bounds of the later rows are not consulted.
const Rqh7611TimingRow RQH7611_TIMING_TABLE[RQH7611_TIMING_ROWS] = {
    {HDMI_FORMAT_640P60, 1854, 1876, 7252, 7281, 94, 98, 0},
    {HDMI_FORMAT_480P60, 1854, 1876, 7252, 7281, 60, 64, 0},
    {HDMI_FORMAT_720P60, 1854, 1876, 5072, 5096, 38, 42, 0},
    {HDMI_FORMAT_1080I60, 1854, 1876, 6766, 6795, 42, 46, 1},
    {HDMI_FORMAT_480I60, 1854, 1876, 14504, 14562, 122, 126, 1},
    {HDMI_FORMAT_1080P30, 3718, 3742, 6768, 6795, 42, 46, 0},
    {HDMI_FORMAT_576P50, 2226, 2246, 7309, 7332, 62, 66, 0},
    {HDMI_FORMAT_720P50, 2226, 2246, 6089, 6109, 38, 42, 0},
    {HDMI_FORMAT_1080I50, 2226, 2246, 8125, 8146, 42, 46, 1},
    {HDMI_FORMAT_576I50, 2226, 2246, 14618, 14664, 124, 128, 1},
    {HDMI_FORMAT_1080P25, 4463, 4483, 8126, 8146, 42, 46, 0},
    {HDMI_FORMAT_1080P24, 4650, 4675, 8465, 8494, 42, 46, 0},
};

namespace {

// The two rows that tell their formats apart by sync width alone.
constexpr ULONG SYNC_CHECKED_ROWS = 2;

bool Inside(ULONG value, ULONG low, ULONG high) { return value >= low && value <= high; }

} // namespace

ULONG Rqh7611_MatchTiming(ULONG field, ULONG block, ULONG sync, bool interlaced) {
    for (ULONG i = 0; i < RQH7611_TIMING_ROWS; ++i) {
        const Rqh7611TimingRow& row = RQH7611_TIMING_TABLE[i];
        if (!Inside(field, row.FieldMin, row.FieldMax) ||
            !Inside(block, row.BlockMin, row.BlockMax) || (row.Interlaced != 0) != interlaced)
            continue;
        if (i >= SYNC_CHECKED_ROWS || Inside(sync, row.SyncMin, row.SyncMax)) return row.Format;
        // With field 1865 and block 7265, progressive, a sync width of 62 fails row 0 (94 to 98)
        // but fits row 1 (60 to 64), giving HDMI_FORMAT_480P60. A width of 80 fits neither and
        // ends the search here.
        if (i == SYNC_CHECKED_ROWS - 1) return HDMI_FORMAT_SYNC_MISMATCH;
    }
    return HDMI_FORMAT_NONE;
}
