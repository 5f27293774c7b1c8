// Lookup tables that turn demodulator measurements into percentages and
// decibels: the VBER quality table (two encodings of the same 43 intervals)
// and the table of 100 * log10(k) for k = 1..255.
#pragma once

#include "platform/nt.h"

constexpr ULONG VBER_QUALITY_ROWS = 43;
constexpr ULONG VBER_LABEL_SIZE = 51;
constexpr ULONG LOG10_PAIR_COUNT = 255;

// A row: the upper bound of a VBER interval, its quality percentage and a
// label that names the interval (never read by the lookup).
struct VberQualityRow {
    ULONG Threshold;        // upper VBER bound x 10,000,000
    UCHAR Percent;
    CHAR Label[VBER_LABEL_SIZE];
};

struct VberQualityRow16 {
    USHORT Threshold;       // upper VBER bound in units of 2^-16
    UCHAR Percent;
    CHAR Label[VBER_LABEL_SIZE];
};

static_assert(sizeof(VberQualityRow) == 56, "56-byte VBER rows");
static_assert(sizeof(VberQualityRow16) == 54, "54-byte VBER rows");

extern const VberQualityRow VberQualityTable[VBER_QUALITY_ROWS];
extern const VberQualityRow16 VberQualityTable16[VBER_QUALITY_ROWS];
extern const UCHAR Log10PairTable[LOG10_PAIR_COUNT][2];

// The percentage of the first row whose threshold is greater than the count
// (a count equal to a threshold belongs to the next row); 0 when none is.
// Each user may pass its own copy of the table with its own values.
UCHAR VberQuality_Lookup(const VberQualityRow* table, ULONG rowCount, ULONG count);
UCHAR VberQuality_Lookup16(const VberQualityRow16* table, ULONG rowCount, ULONG count);

// The value of the pair whose key is the byte; false (value untouched) for a
// key without a pair (0).
bool Log10PairTable_Lookup(UCHAR key, UCHAR* value);
