// What the satellite-library front ends (types 75 and 76) translate between
// a DVB-S tune request and the libraries' records, as data: the
// modulation-and-code numbers, the DVB-S code-rate constants, the pilot
// values, the signal-level steps and the 43-row bit-error quality table.
#pragma once

#include "platform/nt.h"

enum class SatLibrary : UCHAR { A, B };

// BDA ModulationType values the front ends tell apart.
enum : ULONG {
    SAT_MODULATION_QPSK = 20,
    SAT_MODULATION_S2_QPSK = 26,
    SAT_MODULATION_8PSK = 27,
};

// The modulation-and-code number of a request's modulation and inner FEC
// rate (BDA values): DVB-S 46..50, DVB-S2 the MODCOD number, 0 where the
// pair has none. A modulation other than 26 and 27 uses the DVB-S row.
ULONG SatLib_ModulationCode(ULONG modulation, ULONG fecRate);
// True for the DVB-S2 modulations (26, 27).
bool SatLib_IsS2(ULONG modulation);
// The DVB-S code-rate constant of a library.
ULONG SatLib_RateConstant(SatLibrary library, ULONG fecRate);
// The DVB-S2 pilot value of a library from the request's pilot word.
ULONG SatLib_PilotValue(SatLibrary library, ULONG pilot);
// A library's signal level (0..300) in ten-percent steps; 0 gives 0 %.
ULONG SatLib_LevelPercent(USHORT level);

struct SatQualityRow {
    ULONG Threshold;   // the bit-error ratio in units of 10^-7 below which the row holds
    UCHAR Percent;
    CHAR Text[51];
};
constexpr ULONG SAT_QUALITY_ROWS = 43;
extern const SatQualityRow SAT_QUALITY_TABLE[SAT_QUALITY_ROWS];
// The quality of a measurement: N counted packets with E bit errors;
// v = E x 6648 / N (10^-7 units, 64-bit); the percent of the first row
// whose threshold exceeds v, 0 past the last row or when N is 0.
ULONG SatLib_QualityPercent(ULONG packets, ULONG errors);
