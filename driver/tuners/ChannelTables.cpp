/*
 * Computes the broadcast and cable channel tables at compile time from runs of 6 MHz channels plus
 * a few exceptions. The centre functions give the plain frequency, the cable plan functions derive
 * their values from it, and the two Make functions fill one row per channel. Rows below the first
 * channel stay zero.
 */
#include "driver/tuners/ChannelTables.h"

namespace {

constexpr ULONG MHz = 1000000;

// Centre frequencies shared by the broadcast plan and cable column 1 for
// channels 2 to 13.
constexpr ULONG VhfCentre(ULONG channel) {
    if (channel >= 2 && channel <= 4) return 57 * MHz + 6 * MHz * (channel - 2);
    if (channel == 5 || channel == 6) return 79 * MHz + 6 * MHz * (channel - 5);
    // Channels 0 and 1 must not get here, since channel - 7 would wrap. BroadcastCentre answers
    // both itself; CableCentre answers 1, and the cable loop starts there.
    return 177 * MHz + 6 * MHz * (channel - 7);   // 7 to 13
}

constexpr ULONG BroadcastCentre(ULONG channel) {
    if (channel < 2) return 0;
    if (channel <= 13) return VhfCentre(channel);
    return 473 * MHz + 6 * MHz * (channel - 14);
}

constexpr ULONG CableCentre(ULONG channel) {
    if (channel == 1) return 75 * MHz;
    if (channel <= 13) return VhfCentre(channel);
    if (channel <= 22) return 123 * MHz + 6 * MHz * (channel - 14);
    if (channel <= 94) return 219 * MHz + 6 * MHz * (channel - 23);
    // Channels 95 to 99 drop back to 93 to 117 MHz, below channel 14 at 123 MHz, so cable
    // frequencies do not rise steadily with the channel number.
    if (channel <= 99) return 93 * MHz + 6 * MHz * (channel - 95);
    return 651 * MHz + 6 * MHz * (channel - 100);
}

constexpr ULONG CableStandard(ULONG channel) {
    const ULONG centre = CableCentre(channel);
    if (channel == 1) return 0;
    if (channel == 42 || channel == 98 || channel == 99) return centre + 25000;
    if ((channel >= 14 && channel <= 16) || (channel >= 25 && channel <= 41) ||
        (channel >= 43 && channel <= 53))
        return centre + 12500;
    return centre;
}

constexpr ULONG CableHarmonic(ULONG channel) {
    // Channels 5 and 6 are off the 6 MHz grid of the formula: 79 - 3 = 76 would truncate to k = 12
    // and give channel 5 the frequency of channel 1.
    if (channel == 5) return 77753900;
    if (channel == 6) return 83754200;
    // Channel 2: (57 - 3) / 6 = 9, and 9 * 6,000,300 + 1,750,000 = 55,752,700 Hz.
    const ULONG k = (CableCentre(channel) - 3 * MHz) / (6 * MHz);
    return 6000300 * k + 1750000;
}

constexpr ULONG CableIncremental(ULONG channel) {
    return CableCentre(channel) + ((channel == 2 || channel == 42) ? 25000 : 12500);
}

constexpr ULONG CableHarmonicMoved(ULONG channel) {
    if (channel == 98) return 109775000;
    if (channel == 99) return 115775000;
    return CableHarmonic(channel);
}

constexpr BroadcastChannelTable MakeBroadcast() {
    BroadcastChannelTable table{};
    for (ULONG channel = BROADCAST_FIRST_CHANNEL; channel <= BROADCAST_LAST_CHANNEL; ++channel) {
        table.Rows[channel][0] = BroadcastCentre(channel);
        table.Rows[channel][1] = BroadcastCentre(channel) + 28615;
    }
    return table;
}

constexpr CableChannelTable MakeCable() {
    CableChannelTable table{};
    for (ULONG channel = CABLE_FIRST_CHANNEL; channel <= CABLE_LAST_CHANNEL; ++channel) {
        table.Rows[channel][0] = CableStandard(channel);
        table.Rows[channel][1] = CableCentre(channel);
        table.Rows[channel][2] = CableHarmonic(channel);
        table.Rows[channel][3] = CableIncremental(channel);
        table.Rows[channel][4] = CableHarmonicMoved(channel);
    }
    return table;
}

} // namespace

constinit const BroadcastChannelTable BROADCAST_CHANNEL_TABLE = MakeBroadcast();
constinit const CableChannelTable CABLE_CHANNEL_TABLE = MakeCable();
