// Satellite demodulator library B: a one- or two-path DVB-S / DVB-S2 / DSS
// demodulator of two chip variants, with the shape of library A (nine
// entries, a firmware download at Init, the shared mailbox and field
// access). The handle is an SbioCallbacksB record. Library B keeps no
// last-error record: every failure returns 0.
#pragma once

#include "platform/nt.h"
#include "driver/demods/satdemod/SatDemodApi.h"

constexpr ULONG SAT_DEMOD_B_PATHS = 2;
// A chip of variant 0 holds at most this much firmware.
constexpr ULONG SAT_DEMOD_B_VARIANT0_FIRMWARE_MAX = 32768;

// A selector of 3 marks the group not fitted.
struct SatDemodBPortGroup {
    ULONG Selector;
    ULONG A;
    ULONG B;
    UCHAR C;
    UCHAR D;
    ULONG E;
};

struct SatDemodBConfig {
    ULONG ReferenceHz;
    UCHAR ClockSetting;        // register 0x88 bits 0-5, and the clock command
    UCHAR Flags;               // SAT_DEMOD_B_FLAG_*
    const UCHAR* FirmwareImage;  // null: the built-in image
    ULONG FirmwareLength;        // 0: the built-in image
    SatDemodBPortGroup Group1;
    ULONG FirstClockOption;
    SatDemodBPortGroup Group2;
    ULONG SecondClockOption;
    ULONG FirstPortOption;
    ULONG SecondPortOption;
};

enum : UCHAR {
    SAT_DEMOD_B_FLAG_SKIP_DOWNLOAD = 0x01,
    SAT_DEMOD_B_FLAG_STOP_AFTER_DOWNLOAD = 0x02,
    SAT_DEMOD_B_FLAG_SKIP_SETUP = 0x04,
};

// One path's output configuration, in the library's field order (one bit of
// most fields is used). The library gives the fields no meaning beyond where
// it puts them: each is named by the argument (after the path number) and bit
// of the path command 0x13 it fills, or the bit of the output register 0xF0
// it sets (OutputBit2 only when Arg1Bit0 is 1; OutputPathBit is bit 0 for
// path 0, bit 1 for the other).
struct SatDemodBPathConfig {
    ULONG Arg1Bit0, OutputBit2, Arg1Bit1, Arg3Bit2, Arg1Bit2, Arg4, Arg3Bit1, Arg3Bit0, Arg2Bit4, Arg2Bit6,
        Arg2Bit5, Arg2Bit0, Arg2Bit2, Arg2Bit1, OutputPathBit;
};

struct SatDemodBTuneRequest {
    ULONG ModulationCode;   // DVB-S2 MODCOD, DSS 40/41/44, DVB-S 46..50
    ULONG IfFrequencyKhz;   // 24 bits sent
    ULONG SymbolRateKsps;   // 16 bits sent
    ULONG SearchRange;      // 16 bits sent
    ULONG PilotCode;
    ULONG SpectrumCode;
    ULONG AuxiliaryCode;
    ULONG RateMask;
    ULONG LnbDcValue;
    ULONG LnbCwValue;
    ULONG LnbSelect;        // 2: leave the LNB settings alone
    ULONG LastOption;
};

// value & 1, & 2, & 4, & 8 of the path's status register (not shifted).
struct SatDemodBLockFlags {
    ULONG Flags[4];
};

struct SatDemodBSearchParams {
    UCHAR Q1, Q2, Q3;
    ULONG Q4;
    ULONG Q5;
    UCHAR Q6, Q7, Q8, Q9;
};

// One chip's library state: zeroed by its owner before the first call.
struct SatDemodBState {
    LONG volatile Busy;
    ULONG BusStatus;
    ULONG DualPathCode;
    ULONG Variant;
    ULONG LastResultCounter[SAT_DEMOD_B_PATHS];
};

// The set-up of the chip as data: each row one field write, in order.
enum : UCHAR {
    SAT_B_SETUP_CONSTANT,
    SAT_B_SETUP_CLOCK,        // the configuration's clock setting
    SAT_B_SETUP_V,            // 0x7D9C47, variant 0: 0x799C47
    SAT_B_SETUP_W,            // 0, variant 0: 2
    SAT_B_SETUP_SINGLE_PATH,  // one-path chip only: 3, variant 0: 1
    SAT_B_SETUP_CODE_37,      // dual-path code 37 only: 3
};

struct SatDemodBSetupRow {
    UCHAR Step;
    UCHAR Register;
    UCHAR Shift;
    UCHAR Width;
    UCHAR Count;
    bool ReadModifyWrite;
    UCHAR AccessMode;
    UCHAR Source;       // SAT_B_SETUP_*
    ULONG Value;        // for SAT_B_SETUP_CONSTANT
};
constexpr ULONG SAT_DEMOD_B_SETUP_ROWS = 32;
extern const SatDemodBSetupRow SAT_DEMOD_B_SETUP[SAT_DEMOD_B_SETUP_ROWS];

// The nine entries, in table order.
ULONG SatDemodB_Init(SbioCallbacksB* handle, const SatDemodBConfig* config, const SatDemodBPathConfig* paths);
ULONG SatDemodB_Tune(SbioCallbacksB* handle, LONG path, const SatDemodBTuneRequest* request);
ULONG SatDemodB_GetLockStatus(SbioCallbacksB* handle, LONG path, ULONG* state, SatDemodBLockFlags* flags);
ULONG SatDemodB_GetSignalLevel(SbioCallbacksB* handle, LONG path, USHORT* level);
ULONG SatDemodB_ConfigureSearch(SbioCallbacksB* handle, UCHAR path, const SatDemodBSearchParams* params);
ULONG SatDemodB_SendDiseqcMessage(SbioCallbacksB* handle, ULONG path, const UCHAR* bytes, UCHAR length,
                                  LONG flagA, UCHAR mode, LONG flagB);
ULONG SatDemodB_ConfigureErrorCounter(SbioCallbacksB* handle, UCHAR first, UCHAR second, UCHAR third);
ULONG SatDemodB_GetSearchResult(SbioCallbacksB* handle, LONG path, ULONG* first, USHORT* second,
                                USHORT* third, ULONG* valid);
ULONG SatDemodB_ReadErrorCounters(SbioCallbacksB* handle, UCHAR path, UCHAR mode, ULONG* first,
                                  ULONG* second);

// Fills a table with the nine entries.
VOID SatDemodB_FillApi(SatDemodApi* api);

// Register field, mailbox and download access on one chip.
ULONG SatDemodB_ReadRegister(SbioCallbacksB* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                             UCHAR count, ULONG* out);
ULONG SatDemodB_WriteField(SbioCallbacksB* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                           UCHAR count, LONG readModifyWrite, UCHAR accessMode, ULONG value);
ULONG SatDemodB_Command(SbioCallbacksB* handle, SatDemodCommand* command);
ULONG SatDemodB_DownloadFirmware(SbioCallbacksB* handle, const SatDemodImage* image);
