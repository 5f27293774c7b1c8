// Constant tables of the 5631 clock tree: which PLL each clock source runs
// on, which PLLs can run together, the multiplexer settings per PLL, the
// configuration (PLLs, direct registers and domain settings) each source
// needs, and the PLL programming words.
#pragma once

#include "platform/nt.h"

constexpr ULONG CLOCK_SOURCES = 24;
constexpr ULONG CLOCK_PLLS = 8;
constexpr ULONG CLOCK_MULTIPLEXERS = 3;
constexpr ULONG CLOCK_CONFIGURATIONS = 9;
constexpr ULONG CLOCK_DOMAINS = 19;
constexpr ULONG CLOCK_DOMAIN_OPTIONS = 4;
constexpr ULONG CLOCK_TREE_ITEMS = 17;
constexpr ULONG CLOCK_MUX_LEAVE = 8;
constexpr ULONG CLOCK_DIRECT_VALUE = 0x9350C;

struct ClockDomainOption {
    ULONG Source;
    ULONG Divider;
};

struct PllAEntry {
    ULONG F[6];
};

struct PllBEntry {
    ULONG G[4];
};

extern const UCHAR kClockSourcePll[2][CLOCK_SOURCES];            // by variant
extern const UCHAR kClockPllCompatible[CLOCK_PLLS][CLOCK_PLLS];  // [asking][active]
extern const UCHAR kClockMuxByPll[CLOCK_MULTIPLEXERS][CLOCK_PLLS];
extern const UCHAR kClockSourceConfiguration[CLOCK_SOURCES];
extern const ULONG kClockItemsNeeded[CLOCK_CONFIGURATIONS];
extern const UCHAR kClockDomainOptionByConfiguration[CLOCK_DOMAINS][CLOCK_CONFIGURATIONS];
extern const ClockDomainOption kClockDomainOptions[CLOCK_DOMAINS][CLOCK_DOMAIN_OPTIONS];
extern const PllAEntry kPllATable[2][3]; // [0] the default set, [1] the alternative
extern const PllBEntry kPllBTable[2][3];
