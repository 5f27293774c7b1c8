// The PBDA service's name/value (GPNV) table: 31 variables, methods and MMI
// resources with their default values, and the MMI status strings of the
// signal survey.
#pragma once

#include "platform/nt.h"

constexpr ULONG GPNV_ENTRY_COUNT = 31;
// Entries the name enumeration returns (the resources after them are not
// enumerated).
constexpr ULONG GPNV_LAST_ENUMERATED = 24;
constexpr ULONG GPNV_SYSTEM_SETUP = 22;
constexpr ULONG GPNV_SYSTEM_DIAGNOSTICS = 23;
constexpr ULONG GPNV_DIAGNOSTICS_PAGE = 28;
constexpr ULONG GPNV_DIAGNOSTICS_READY_PAGE = 29;
constexpr ULONG GPNV_SETUP_PAGE = 27;
constexpr ULONG GPNV_SOURCE_TYPES = 20;

// The tuner's PBDA URL and the prefixes it answers to (compared without
// regard to case).
#define PBDA_TUNER_URL u"PBDA://2734DC82-774D-4daa-A5AD-2838B5A58127"
#define PBDA_MCE_NAMESPACE u"/Microsoft.com/MediaCenter"
extern const WCHAR PBDA_COMMAND_PREFIX[];
extern const WCHAR PBDA_ASSET_PREFIX[];

extern const WCHAR GPNV_NAME_SYSTEM_SETUP[];
extern const WCHAR GPNV_NAME_SYSTEM_DIAGNOSTICS[];
// Names of entries 22 and 23 while "GPNVConfig" is 0: both MMI methods off.
extern const WCHAR GPNV_NAME_UNUSED_SETUP[];
extern const WCHAR GPNV_NAME_UNUSED_DIAGNOSTICS[];

// The default name and value of an entry (index below GPNV_ENTRY_COUNT) for
// the standard (2 DVB-T, 1024 DMB-TH): the source types differ.
PCWSTR GpnvDefaultName(ULONG index);
PCWSTR GpnvDefaultValue(ULONG index, ULONG standard);

// "0.000" to "0.900" for a survey level of 0 to 9; 10 and above give "0.900".
PCWSTR MmiStatusString(ULONG level);
