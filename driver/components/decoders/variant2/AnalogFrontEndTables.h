// The analog front end's connection tables: per connection the register
// sequence that programs the multiplexer for it, its group (0 video side, 1
// auxiliary side) and the ADCs it needs. Two revisions of the table exist;
// they differ only in entries 17 to 20 (the auxiliary connections).
#pragma once

#include "platform/nt.h"

// One step of a sequence: a whole-register write when the mask is all ones,
// else a read-modify-write of the bits in the mask.
struct FrontEndStep {
    ULONG Address;
    ULONG Value;
    ULONG Mask;
};

struct FrontEndConnection {
    ULONG Index;
    ULONG Connection; // one-bit connection mask; 0 for the "none" entry
    ULONG Group;
    ULONG Reserved;
    const FrontEndStep* Sequence;
    ULONG SequenceLength;
    UCHAR AdcMask; // bit 0 ADC 0, bit 1 ADC 1, bit 2 ADC 2
};

constexpr ULONG FRONT_END_CONNECTION_COUNT = 21;
constexpr ULONG FRONT_END_TABLE_REVISIONS = 2;

// The table of a revision (0 or 1); null for another revision.
const FrontEndConnection* FrontEnd_ConnectionTable(ULONG revision);

// Whether an entry's sequence is one of the component and RGB sequences
// (Q7 to Q10), which are followed by a gain correction.
bool FrontEnd_NeedsGainCorrection(const FrontEndConnection* entry);
