// The channel tables of the channel maps: the ATSC broadcast channels and the
// US cable channels in their frequency plans. Rows are indexed by channel
// number; frequencies are in Hz.
#pragma once

#include "platform/nt.h"

constexpr ULONG BROADCAST_FIRST_CHANNEL = 2;    // row 1 exists but is all zero
constexpr ULONG BROADCAST_LAST_CHANNEL = 69;
constexpr ULONG BROADCAST_COLUMNS = 2;          // 0 centre, 1 centre + 28,615 Hz
constexpr ULONG CABLE_FIRST_CHANNEL = 1;
constexpr ULONG CABLE_LAST_CHANNEL = 125;
constexpr ULONG CABLE_COLUMNS = 5;              // the five cable frequency plans

struct BroadcastChannelTable {
    ULONG Rows[BROADCAST_LAST_CHANNEL + 1][BROADCAST_COLUMNS];
};

// Columns: 0 standard plan with the 12.5/25 kHz offsets, 1 plain centre
// frequencies, 2 harmonically related carriers, 3 incrementally related
// carriers, 4 harmonically related carriers with channels 98 and 99 moved.
struct CableChannelTable {
    ULONG Rows[CABLE_LAST_CHANNEL + 1][CABLE_COLUMNS];
};

extern const BroadcastChannelTable BROADCAST_CHANNEL_TABLE;
extern const CableChannelTable CABLE_CHANNEL_TABLE;
