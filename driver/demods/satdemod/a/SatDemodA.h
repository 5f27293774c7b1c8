// Satellite demodulator library A: a three-path DVB-S / DVB-S2 / DSS
// demodulator whose firmware the library downloads at Init (the built-in
// image FIRMWARE_SAT_DEMOD_A of the image table). The handle is an
// SbioCallbacks record; all register numbers are the chip's 8-bit
// sub-addresses. Besides its boolean results the library keeps the first
// failure of a chip in that chip's last-error record.
#pragma once

#include "platform/nt.h"
#include "driver/demods/satdemod/SatDemodApi.h"

constexpr ULONG SAT_DEMOD_A_PATHS = 3;

// Port group of the Init configuration: a selector of 5 marks it not fitted.
struct SatDemodAPortGroup {
    ULONG Selector;
    ULONG A;
    ULONG B;
    ULONG C;   // group 1: 1 halves the reference in the clock computation
    ULONG D;   // not read
    ULONG E;
};

struct SatDemodAConfig {
    ULONG UnreadWord;     // not read by the library (the front end stores 3)
    ULONG ReferenceHz;
    ULONG SecondHz;
    ULONG PllMultiplier;  // N, register 0xEB bits 0-5
    SatDemodAPortGroup Groups[3];
    ULONG Flags;          // SAT_DEMOD_A_FLAG_*
};

enum : ULONG {
    SAT_DEMOD_A_FLAG_SKIP_DOWNLOAD = 0x01,
    SAT_DEMOD_A_FLAG_REG32_4 = 0x02,
    SAT_DEMOD_A_FLAG_SKIP_PORTS = 0x04,
    SAT_DEMOD_A_FLAG_REG32_16 = 0x10,
    SAT_DEMOD_A_FLAG_0x81_FIRST = 0x20,
    SAT_DEMOD_A_FLAG_0x81_SECOND = 0x40,
};

// One path's output record, in the library's field order. The library gives
// most fields no meaning beyond where it puts them: each is named by the
// argument (after the path number) and bit of the path command 0x14 it fills.
struct SatDemodAPathOutput {
    ULONG Arg1Bit0, TableVariant, Arg1Bit1;   // TableVariant: argument 3 bit 2, also kept for the path
    UCHAR Arg4;
    ULONG Arg3Bit1, Arg3Bit0, Arg2Bit4, Arg2Bit6, Arg2Bit5, Arg2Bit0, Arg2Bit2, Arg2Bit1;
    UCHAR Arg5HighNibble, Arg5LowNibble;
    UCHAR OutputRateMode;   // 0 off, 16 or 30
};

struct SatDemodAOutputConfig {
    // The low bytes of the mode and the next four fields are the arguments
    // 1 to 5 of the output command 0x13.
    ULONG OutputMode;    // kept; 1 selects the mode-1 rate tables
    ULONG OutputArg2;
    ULONG OutputArg3;
    UCHAR OutputArg4;
    UCHAR OutputArg5;
    SatDemodAPathOutput Paths[SAT_DEMOD_A_PATHS];
};

struct SatDemodATuneRequest {
    ULONG IfFrequencyKhz;
    ULONG SymbolRateKsps;
    ULONG Option;
    ULONG SpectrumCode;
    ULONG ModulationCode;   // DVB-S2 MODCOD 1..28, DSS 40/41/44, DVB-S 46..50
    ULONG AuxiliaryCode;
    ULONG LnbDcValue;
    ULONG LnbCwValue;
    ULONG LnbSelect;        // 2: leave the LNB settings alone
    ULONG PilotCode;
    ULONG Unused;
    ULONG SearchRange;      // low 16 bits sent
    UCHAR RateMask;
    UCHAR LastOption;
};

// Bits 0, 1, 2, 2, 3, 3 of the path's status register.
struct SatDemodALockFlags {
    ULONG Flags[6];
};

struct SatDemodLastError {
    ULONG Code;
    const char* File;
    ULONG Line;
};

enum : ULONG {
    SAT_DEMOD_A_ERROR_BAD_ARGUMENT = 4,
    SAT_DEMOD_A_ERROR_DISEQC_BUSY = 8,
    SAT_DEMOD_A_ERROR_DOWNLOAD = 10,
    SAT_DEMOD_A_ERROR_READ = 14,
    SAT_DEMOD_A_ERROR_WRITE = 15,
    SAT_DEMOD_A_ERROR_LNB_DC = 27,
    SAT_DEMOD_A_ERROR_LNB_CW = 28,
    SAT_DEMOD_A_ERROR_PORT_ADDRESS = 39,
    SAT_DEMOD_A_ERROR_PORT_TUNER = 40,
};

struct SatDemodAPathState {
    ULONG TableVariant;
    ULONG OutputRateMode;
    ULONG UpdatePending;
    ULONG ModulationCode;
    ULONG AuxiliaryCode;
    ULONG LastResultCounter;
};

// One chip's library state: zeroed by its owner before the first call.
struct SatDemodAState {
    LONG volatile Busy;
    ULONG BusStatus;
    ULONG OutputMode;
    SatDemodAPathState Paths[SAT_DEMOD_A_PATHS];
    SatDemodLastError LastError;
};

// The output-rate tables: {M, N, K}; a zero row gives no value (the
// command then carries the chip's M and N and K 0).
struct SatDemodARateRow {
    ULONG M;
    ULONG N;
    USHORT K;
};
constexpr ULONG SAT_DEMOD_A_S2_ROWS = 14;      // codes 4..17
constexpr ULONG SAT_DEMOD_A_LEGACY_ROWS = 11;  // codes 40..50
// Indexed [mode 30 with output mode not 1][table-variant flag 0]
// ([auxiliary code 1] for DVB-S2).
struct SatDemodARateTables {
    SatDemodARateRow S2[2][2][2][SAT_DEMOD_A_S2_ROWS];
    SatDemodARateRow Legacy[2][2][SAT_DEMOD_A_LEGACY_ROWS];
};
extern const SatDemodARateTables SAT_DEMOD_A_RATE_TABLES;

// The nine entries, in table order.
ULONG SatDemodA_Init(SbioCallbacks* handle, const SatDemodAConfig* config,
                     const SatDemodAOutputConfig* output);
ULONG SatDemodA_Tune(SbioCallbacks* handle, LONG path, const SatDemodATuneRequest* request);
ULONG SatDemodA_GetLockStatus(SbioCallbacks* handle, LONG path, ULONG* state, SatDemodALockFlags* flags);
ULONG SatDemodA_GetSignalLevel(SbioCallbacks* handle, LONG path, USHORT* level);
ULONG SatDemodA_ConfigureSearch(SbioCallbacks* handle, ULONG path, UCHAR s1, UCHAR s2, UCHAR s3, UCHAR s4,
                                UCHAR s5, UCHAR s6, UCHAR s7, UCHAR s8, UCHAR s9, UCHAR s10);
ULONG SatDemodA_SendDiseqcMessage(SbioCallbacks* handle, ULONG path, const UCHAR* bytes, UCHAR length,
                                  LONG flagA, ULONG mode, LONG flagB);
ULONG SatDemodA_ConfigureErrorCounter(SbioCallbacks* handle, UCHAR first, UCHAR second, UCHAR third);
ULONG SatDemodA_GetSearchResult(SbioCallbacks* handle, LONG path, ULONG* first, USHORT* second,
                                USHORT* third, ULONG* valid);
ULONG SatDemodA_ReadErrorCounters(SbioCallbacks* handle, UCHAR path, UCHAR mode, ULONG* first,
                                  ULONG* second);

// Fills a table with the nine entries.
VOID SatDemodA_FillApi(SatDemodApi* api);

// Register field, mailbox and download access on one chip.
ULONG SatDemodA_ReadRegister(SbioCallbacks* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                             UCHAR count, ULONG* out);
ULONG SatDemodA_WriteField(SbioCallbacks* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                           UCHAR count, LONG readModifyWrite, UCHAR accessMode, ULONG value);
ULONG SatDemodA_Command(SbioCallbacks* handle, SatDemodCommand* command);
ULONG SatDemodA_DownloadFirmware(SbioCallbacks* handle, const SatDemodImage* image);
