/*
 * Drives a satellite demodulator chip with three paths: start-up, tuning, lock and level, search
 * results, DiSEqC messages and error counters. The entries claim the chip first and return 0 if
 * the claim is not held. SatDemodA_Init comes first, as it normally loads the firmware that
 * answers the commands, and it stores the output mode and the paths' rate modes. SatDemodA_Tune
 * stores the modulation code and, for a path with a rate mode, marks a rate update as pending;
 * SatDemodA_GetLockStatus carries that out once the path is locked.
 */
#include "driver/demods/satdemod/a/SatDemodA.h"

#include "driver/demods/FirmwareImages.h"
#include "driver/demods/satdemod/SatDemodEntries.h"
#include "driver/demods/satdemod/SatDemodLink.h"
#include "driver/demods/satdemod/a/SatDemodARegisters.h"

namespace {

// The source name the last-error record carries.
const char LIBRARY_FILE[] = "brindle_api";

// 80 reads with 5 ms after each give a busy transmitter about 400 ms, bus time not counted.
constexpr ULONG DISEQC_READY_READS = 80;
constexpr ULONG DISEQC_READY_DELAY_MS = 5;
constexpr ULONG DISEQC_PACKET_BYTES = 16;
constexpr ULONG CHECKSUM_RUN_MS = 500;
constexpr UCHAR CHECKSUM_RUN = 7;
// Both bounds belong to the slower side: exactly 10000 still counts as slow, and exactly 31000 as
// the middle range.
constexpr ULONG SLOW_RATE_KSPS = 10000;
constexpr ULONG FAST_RATE_KSPS = 31000;
constexpr ULONG64 Q_NUMERATOR = (ULONG64)1 << 34;

// SetupChip uses the same boot-flag and boot-select bit positions written out, so a change here
// has to be made there too.
const SatDemodDownloadLayout DOWNLOAD_LAYOUT = {
    SAT_A_REG_BOOT_FLAG, 2, SAT_A_REG_BOOT_SELECT, 0, SAT_A_DOWNLOAD_ENABLE, true,
};

// One entry's view of its chip: the callbacks, the chip's state and the
// entry's claim on it.
struct Chip {
    SatDemodLink link;
    SatDemodAState* state;

    // The first failure of the chip stays recorded.
    bool Fail(ULONG code, ULONG line) {
        // Code 0 means that nothing is recorded yet. The false return lets a caller record and
        // fail in one statement.
        if (state->LastError.Code == 0) state->LastError = {code, LIBRARY_FILE, line};
        return false;
    }
};

// A macro and not a function, so that __LINE__ is the line of the failing call.
#define SAT_A_FAIL(chip, code) (chip).Fail((code), __LINE__)

// The false selects single-register writes: a field with a count above 1 changes only its first
// register on this chip.
Chip Bind(SbioCallbacks* handle) { return {SatDemod_LinkOf(handle, false), handle->State}; }

using Claim = SatDemodClaim<SbioCallbacks, Chip, Bind>;

// Paths outside 0..2 use path 0's registers and state.
ULONG PathIndex(LONG path) { return path >= 0 && path < (LONG)SAT_DEMOD_A_PATHS ? (ULONG)path : 0; }
// Only the registers fall back to path 0; the mailbox commands still carry the path number as the
// caller gave it.
USHORT StatusBase(LONG path) { return (USHORT)(PathIndex(path) * SAT_A_PATH_STATUS_STRIDE); }
// Only path 1 has a base of its own; paths 0 and 2 share base 0.
USHORT DiseqcBase(LONG path) { return path == 1 ? SAT_A_PATH_DISEQC_STRIDE : 0; }

// Field access that records 14 / 15 on failure.
bool Read(Chip& chip, UCHAR reg, USHORT base, UCHAR shift, UCHAR width, UCHAR count, ULONG* out) {
    if (SatDemod_ReadField(chip.link, {reg, base, shift, width, count}, out)) return true;
    return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_READ);
}

bool ReadBits(Chip& chip, UCHAR reg, UCHAR shift, UCHAR width, ULONG* out) {
    return Read(chip, reg, 0, shift, width, 1, out);
}

bool Write(Chip& chip, UCHAR reg, UCHAR shift, UCHAR width, bool rmw, ULONG value) {
    if (SatDemod_WriteBits(chip.link, reg, shift, width, rmw, value)) return true;
    return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_WRITE);
}

// A command of count arguments; reply bytes land in the packet.
bool Command(Chip& chip, SatDemodCommand& command) { return SatDemod_Command(chip.link, &command) != 0; }

// Records no error itself: a caller that wants one in the chip's state has to use SAT_A_FAIL.
bool SendCommand(Chip& chip, UCHAR opcode, const UCHAR* args, UCHAR count) {
    return SatDemod_SendCommand(chip.link, opcode, args, count) != 0;
}

// Status-flag reset: 0xCE bit 7 set, 0xFB and 0xFC bit 0 cleared.
bool ResetStatusFlags(Chip& chip) {
    return Write(chip, SAT_A_REG_OUTPUT_CE, 7, 1, true, 1) && Write(chip, SAT_A_REG_FLAG_FB, 0, 1, true, 0) &&
           Write(chip, SAT_A_REG_FLAG_FC, 0, 1, true, 0);
}

// Prepares clocks and outputs before the firmware is loaded. The dividers are written while bit 0
// of the core reset register is 0, and the bit goes to 1 only after the path clocks are set too.
bool SetupChip(Chip& chip) {
    // SatDemod_SendImage makes the same boot fix-up, but a start that skips the download would
    // miss it without this one.
    ULONG bootFlag = 0;
    if (!ReadBits(chip, SAT_A_REG_BOOT_FLAG, 2, 1, &bootFlag)) return false;
    if (bootFlag) {
        ULONG select = 0;
        if (!ReadBits(chip, SAT_A_REG_BOOT_SELECT, 0, 1, &select) ||
            !Write(chip, SAT_A_REG_BOOT_SELECT, 0, 1, true, select ^ 1))
            return false;
    }
    if (!ResetStatusFlags(chip)) return false;
    // 0xCE is cleared whole, which also takes back the bit 7 that ResetStatusFlags has just set;
    // in the other order that bit would stay set.
    if (!Write(chip, SAT_A_REG_SEARCH_0, 0, 3, true, 4) || !Write(chip, SAT_A_REG_SEARCH_1, 0, 3, true, 4) ||
        !Write(chip, SAT_A_REG_OUTPUT_CE, 0, 8, true, 0) || !Write(chip, SAT_A_REG_OUTPUT_CF, 0, 6, true, 0))
        return false;
    // Clocks, with the core held.
    if (!Write(chip, SAT_A_REG_CORE_RESET, 0, 1, true, 0) || !Write(chip, SAT_A_REG_PLL, 7, 1, true, 0))
        return false;
    const struct {
        UCHAR reg;
        UCHAR value;
    } dividers[] = {{SAT_A_REG_DIVIDER_EC, 6}, {SAT_A_REG_DIVIDER_ED, 5}, {SAT_A_REG_DIVIDER_EE, 3},
                    {SAT_A_REG_DIVIDER_EF, 5}, {SAT_A_REG_DIVIDER_F3, 3}};
    // These are plain writes, so the upper four bits of the divider registers become 0.
    for (const auto& d : dividers)
        if (!Write(chip, d.reg, 0, 4, false, d.value)) return false;
    if (!Write(chip, SAT_A_REG_CLOCK_F4, 0, 8, true, 68)) return false;
    for (UCHAR p = 0; p < SAT_DEMOD_A_PATHS; ++p)
        if (!Write(chip, (UCHAR)(SAT_A_REG_PATH_DIVIDER + p), 0, 4, true, 4) ||
            !Write(chip, (UCHAR)(SAT_A_REG_PATH_CLOCK + p), 0, 3, false, 2))
            return false;
    if (!Write(chip, SAT_A_REG_CORE_RESET, 0, 1, true, 1)) return false;
    // Each path has a pair of gain registers, 8 bits and then 5, so path 2 uses offsets 4 and 5.
    for (UCHAR k = 0; k < SAT_DEMOD_A_PATHS; ++k)
        if (!Write(chip, (UCHAR)(SAT_A_REG_GAIN + 2 * k), 0, 8, false, 0) ||
            !Write(chip, (UCHAR)(SAT_A_REG_GAIN + 1 + 2 * k), 0, 5, false, 0))
            return false;
    return Write(chip, SAT_A_REG_OUTPUT_MODE, 0, 3, true, 3);
}

// Unknown codes are treated like 15 and give index 0.
UCHAR RevisionIndex(ULONG code) {
    switch (code) {
    case 15: return 0;
    case 13: return 1;
    case 0: return 3;
    case 2: return 2;
    default: return 0;
    }
}

// The revision code; a failed read fails without a record.
bool ReadRevision(Chip& chip, ULONG* code) {
    return SatDemod_ReadBits(chip.link, SAT_A_REG_REVISION, 0, 6, code) != 0;
}

// Q = round(2^34 / VCO) in 64 bits: raised by one when the remainder is
// above half the VCO.
ULONG ClockQ(ULONG vco) {
    // vco must not be 0. For 400000 the quotient is 42949 with 269184 left, more than 200000, so Q
    // is 42950; for 450000 the 219184 left is below half, and 38177 stays. SetClocks sends Q in
    // two bytes, which hold it for a VCO of 262147 or more.
    ULONG64 q = Q_NUMERATOR / vco;
    const ULONG64 remainder = Q_NUMERATOR - q * vco;
    if (remainder > vco / 2) ++q;
    return (ULONG)q;
}

// Tells the firmware how the chip is clocked. The divider values are read back from the chip and
// not repeated as constants, so the command follows what SetupChip wrote.
bool SetClocks(Chip& chip, ULONG referenceKhz, ULONG secondKhz, ULONG multiplier, bool half) {
    ULONG preDivider = 0, n = 0, ec = 0, ed = 0, ee = 0, ef = 0;
    if (!ReadBits(chip, SAT_A_REG_PLL, 7, 1, &preDivider) || !ReadBits(chip, SAT_A_REG_PLL, 0, 6, &n) ||
        !ReadBits(chip, SAT_A_REG_DIVIDER_EC, 0, 4, &ec) || !ReadBits(chip, SAT_A_REG_DIVIDER_ED, 0, 4, &ed) ||
        !ReadBits(chip, SAT_A_REG_DIVIDER_EE, 0, 4, &ee) || !ReadBits(chip, SAT_A_REG_DIVIDER_EF, 0, 4, &ef))
        return false;
    for (UCHAR p = 0; p < SAT_DEMOD_A_PATHS; ++p) {
        ULONG divider = 0, clock = 0;
        if (!ReadBits(chip, (UCHAR)(SAT_A_REG_PATH_DIVIDER + p), 0, 4, &divider) ||
            !ReadBits(chip, (UCHAR)(SAT_A_REG_PATH_CLOCK + p), 0, 3, &clock))
            return false;
    }
    ULONG revision = 0;
    if (!ReadRevision(chip, &revision)) return false;
    // The divisions drop their fractions before the multiplication. 30000 kHz halved, with a
    // pre-divider field of 0 and a multiplier of 30, gives 15000 * 30 = 450000.
    const ULONG vco = ((referenceKhz / (half ? 2 : 1)) / (preDivider + 1)) * multiplier;
    // A reference or multiplier of 0 leaves nothing to divide by.
    if (vco == 0) return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_BAD_ARGUMENT);
    // The arguments go by position: three bytes of VCO, two of Q, the EE divider, two of
    // reference, the EC divider, the revision index and two of the second clock.
    UCHAR args[12];
    SatDemod_PutBigEndian(&args[0], vco, 3);
    SatDemod_PutBigEndian(&args[3], ClockQ(vco), 2);
    args[5] = (UCHAR)ee;
    SatDemod_PutBigEndian(&args[6], referenceKhz, 2);
    args[8] = (UCHAR)ec;
    args[9] = RevisionIndex(revision);
    SatDemod_PutBigEndian(&args[10], secondKhz, 2);
    return SendCommand(chip, SAT_A_CMD_CLOCKS, args, sizeof(args));
}

bool ConfigurePorts(Chip& chip, const SatDemodAConfig& config) {
    UCHAR args[12];
    for (ULONG k = 0; k < 3; ++k) {
        const SatDemodAPortGroup& g = config.Groups[k];
        UCHAR* at = &args[4 * k];
        // Selector 5 sends the fixed bytes 5, 2, 2, 0 and ignores the group's own A, B and C.
        // Other groups go out under their position k, not under their selector.
        if (g.Selector != 5) {
            at[0] = (UCHAR)k;
            at[1] = (UCHAR)g.A;
            at[2] = (UCHAR)g.B;
            at[3] = (UCHAR)g.C;
        } else {
            at[0] = 5;
            at[1] = 2;
            at[2] = 2;
            at[3] = 0;
        }
    }
    if (!SendCommand(chip, SAT_A_CMD_PORTS, args, sizeof(args))) return false;
    // The command can succeed on the bus and still be refused. The check register tells: 1 and 2
    // are errors, other values count as accepted.
    ULONG check = 0;
    if (!ReadBits(chip, SAT_A_REG_PORT_CHECK, 0, 8, &check)) return false;
    if (check == 1) return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_PORT_ADDRESS);
    if (check == 2) return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_PORT_TUNER);
    return true;
}

// path indexes the state directly, so it must be below SAT_DEMOD_A_PATHS. The one-bit fields are
// masked before packing: Arg1Bit1 = 1 with Arg1Bit0 = 0 makes the second byte 2. Bit 3 of the
// third byte stays 0.
bool ConfigurePath(Chip& chip, UCHAR path, const SatDemodAPathOutput& r) {
    const UCHAR args[7] = {
        path,
        (UCHAR)((r.Arg1Bit1 & 1) << 1 | (r.Arg1Bit0 & 1)),
        (UCHAR)((r.Arg2Bit6 & 1) << 6 | (r.Arg2Bit5 & 1) << 5 | (r.Arg2Bit4 & 1) << 4 |
                (r.Arg2Bit2 & 1) << 2 | (r.Arg2Bit1 & 1) << 1 | (r.Arg2Bit0 & 1)),
        (UCHAR)((r.TableVariant & 1) << 2 | (r.Arg3Bit1 & 1) << 1 | (r.Arg3Bit0 & 1)),
        r.Arg4,
        (UCHAR)(r.Arg5HighNibble << 4 | r.Arg5LowNibble),
        r.OutputRateMode,
    };
    if (!SendCommand(chip, SAT_A_CMD_PATH, args, sizeof(args))) return false;
    // The state changes only after the command succeeded. A rate mode other than 0 leaves an
    // update pending, so the first lock seen sets the output rate.
    SatDemodAPathState& state = chip.state->Paths[path];
    state.TableVariant = r.TableVariant;
    state.OutputRateMode = r.OutputRateMode;
    state.UpdatePending = r.OutputRateMode != 0;
    return true;
}

// Revision 13 gets 0x38 and mode bit 1, revision 2 gets 0x40 and mode bit 2, and revision 0 gets
// both. ce keeps the first bits for the second pass, so from 0 it ends at 0x78. Failed reads are
// recorded as write errors too.
bool ApplyRevisionFixes(Chip& chip) {
    ULONG ce = 0, cf = 0, revision = 0;
    auto fail = [&chip]() { return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_WRITE); };
    if (!SatDemod_ReadBits(chip.link, SAT_A_REG_OUTPUT_CE, 0, 8, &ce) ||
        !SatDemod_ReadBits(chip.link, SAT_A_REG_OUTPUT_CF, 0, 6, &cf) || !ReadRevision(chip, &revision))
        return fail();
    auto apply = [&](ULONG bits, UCHAR modeBit) {
        ce |= bits;
        return SatDemod_WriteBits(chip.link, SAT_A_REG_OUTPUT_CE, 0, 8, true, ce) &&
               SatDemod_WriteBits(chip.link, SAT_A_REG_OUTPUT_CF, 0, 6, true, cf) &&
               SatDemod_WriteBits(chip.link, SAT_A_REG_OUTPUT_MODE_2, modeBit, 1, true, 1);
    };
    if ((revision == 13 || revision == 0) && !apply(0x38, 1)) return fail();
    if ((revision == 0 || revision == 2) && !apply(0x40, 2)) return fail();
    return true;
}

// The image check, the download and the chip's checksum run.
bool Download(Chip& chip, const SatDemodImage& image) {
    // A bad image is refused before the result counters or the bus are touched. No error is
    // recorded here; SatDemodA_Init does that.
    if (!SatDemod_ImageValid(image)) return false;
    // The download stops the firmware, and its search-result counters start
    // again from 0: a counter kept from before would hide the first result.
    for (SatDemodAPathState& path : chip.state->Paths) path.LastResultCounter = 0;
    if (!SatDemod_SendImage(chip.link, image, DOWNLOAD_LAYOUT)) return false;
    // This is the address of the last program byte: an image of 5 bytes sends 4, at addresses 0 to
    // 3, so the value is 3.
    const ULONG last = image.Length - 2;
    ULONG checksum = 0;
    // The order matters: end address, controls cleared, run started, wait, result read. The
    // checksum control is cleared before the comparison, so a wrong sum also leaves the run bits
    // at 0. Without a delay callback SatDemod_Delay returns 0 and the download fails.
    return SatDemod_WriteBits(chip.link, SAT_DEMOD_REG_DOWNLOAD_ADDRESS_HIGH, 0, 8, false, last >> 8) &&
           SatDemod_WriteBits(chip.link, SAT_DEMOD_REG_DOWNLOAD_ADDRESS_LOW, 0, 8, false, last & 0xFF) &&
           SatDemod_WriteBits(chip.link, SAT_DEMOD_REG_DOWNLOAD_CONTROL, 0, 8, false, 0) &&
           SatDemod_WriteBits(chip.link, SAT_A_REG_CHECKSUM_CONTROL, 0, 8, true, 0) &&
           SatDemod_WriteBits(chip.link, SAT_A_REG_CHECKSUM_CONTROL, 0, 8, true, CHECKSUM_RUN) &&
           SatDemod_Delay(chip.link, CHECKSUM_RUN_MS) &&
           SatDemod_ReadBits(chip.link, SAT_A_REG_CHECKSUM, 0, 8, &checksum) &&
           SatDemod_WriteField(chip.link, {SAT_A_REG_CHECKSUM_CONTROL, 0, 0, 3, 1}, false, SAT_DEMOD_WRITE_ONLY,
                               0) &&
           checksum == image.Data[image.Length - 1];
}

// Code-rate index (1..7: 1/2, 2/3, 3/4, 4/5, 5/6, 6/7, 7/8) to the DVB-S and
// DSS codes; 0 where the family has no such rate.
ULONG DvbsCode(ULONG rate) {
    switch (rate) {
    case 1: return 46;
    case 2: return 47;
    case 3: return 48;
    case 5: return 49;
    case 7: return 50;
    default: return 0;
    }
}

ULONG DssCode(ULONG rate) {
    switch (rate) {
    case 1: return 40;
    case 2: return 41;
    case 6: return 44;
    default: return 0;
    }
}

bool IsDss(ULONG code) { return code == 40 || code == 41 || code == 44; }

// The table row for the path's code, or none.
const SatDemodARateRow* LookupOutputRate(const SatDemodAState& chip, const SatDemodAPathState& path) {
    // Mode 16 counts only with output mode 1, and mode 30 only with a different one. Other pairs
    // have no table row, and the values read from the chip stand.
    const bool mode16 = path.OutputRateMode == 16 && chip.OutputMode == 1;
    const bool mode30 = path.OutputRateMode == 30 && chip.OutputMode != 1;
    if (!mode16 && !mode30) return nullptr;
    // The index is 1 when the variant is 0, the reverse of the flag itself.
    const ULONG variantZero = path.TableVariant == 0;
    const ULONG code = path.ModulationCode;
    // Code 4 is the first row here, so 17 lands in row 13. The range test keeps code - 4 from
    // wrapping.
    if (code >= 4 && code <= 17)
        return &SAT_DEMOD_A_RATE_TABLES.S2[mode30][variantZero][path.AuxiliaryCode == 1][code - 4];
    // DVB-S and DSS codes share one table that starts at 40, so 46 is row 6. The row found may be
    // all 0, which the caller has to test.
    if (SatDemod_IsDvbsCode(code) || IsDss(code))
        return &SAT_DEMOD_A_RATE_TABLES.Legacy[mode30][variantZero][code - 40];
    return nullptr;
}

// Asks the firmware for its M and N, brings the stored code up to date from the status registers,
// then sends the values back, replaced by a table row if there is one. pathIndex selects the
// state; path goes into the commands unchanged.
bool UpdateOutputRate(Chip& chip, ULONG pathIndex, LONG path) {
    SatDemodAPathState& state = chip.state->Paths[pathIndex];
    if (state.OutputRateMode == 0) return true;
    const UCHAR args[1] = {(UCHAR)path};
    SatDemodCommand read = SatDemod_MakeCommand(SAT_A_CMD_READ_RATE, args, sizeof(args), 6);
    if (!Command(chip, read)) return false;
    ULONG m = SatDemod_GetBigEndian(&read.Data[0], 3);
    ULONG n = SatDemod_GetBigEndian(&read.Data[3], 3);
    ULONG k = 0;

    const USHORT base = StatusBase(path);
    const ULONG code = state.ModulationCode;
    ULONG value = 0;
    // No code is stored, so it is taken from the chip and kept. Later updates then follow the
    // branch for that code until the next tune sets it again.
    if (code == 0) {
        if (path == 2) return false;
        if (!Read(chip, SAT_A_REG_CODE, base, 0, 6, 1, &value)) return false;
        state.ModulationCode = value;
        if (!Read(chip, SAT_A_REG_CODE, base, 7, 1, 1, &value)) return false;
        state.AuxiliaryCode = value;
    } else if (SatDemod_IsDvbsCode(code) || IsDss(code)) {
        if (!Read(chip, SAT_A_REG_CODE, base, 0, 6, 1, &value)) return false;
        // The register is read as a rate index, not a code: with a DVB-S code stored, index 3
        // gives 48. The family stays the same, and an index it has no code for ends the update.
        const ULONG current = SatDemod_IsDvbsCode(code) ? DvbsCode(value) : DssCode(value);
        if (current == 0) return false;
        state.ModulationCode = current;
    } else {
        // The stored code stays as it is; only the auxiliary bit is refreshed, since it selects
        // between two sets of table rows.
        if (path == 2) return false;
        if (!Read(chip, SAT_A_REG_CODE, base, 7, 1, 1, &value)) return false;
        state.AuxiliaryCode = value;
    }

    const SatDemodARateRow* row = LookupOutputRate(*chip.state, state);
    // A row of 0 keeps M and N from the chip, with k at 0. Code 46 in mode 30, with output mode
    // not 1 and variant 0, gives 143429, 152592 and 241.
    if (row && (row->M || row->N)) {
        m = row->M;
        n = row->N;
        k = row->K;
    }
    UCHAR rateArgs[10];
    rateArgs[0] = (UCHAR)path;
    rateArgs[1] = (UCHAR)state.OutputRateMode;
    SatDemod_PutBigEndian(&rateArgs[2], m, 3);
    SatDemod_PutBigEndian(&rateArgs[5], n, 3);
    SatDemod_PutBigEndian(&rateArgs[8], k, 2);
    return SendCommand(chip, SAT_A_CMD_SET_RATE, rateArgs, sizeof(rateArgs));
}

// Up to 80 reads of the transmitter's ready bit, 5 ms apart.
bool WaitDiseqcReady(Chip& chip, ULONG path) {
    for (ULONG reads = 0; reads < DISEQC_READY_READS; ++reads) {
        ULONG ready = 0;
        // A failed read or delay ends the wait with true, and the packet is then tried. Only 80
        // readings of 0 end in the busy error.
        if (!Read(chip, SAT_A_REG_DISEQC_READY, DiseqcBase((LONG)path), 0, 1, 1, &ready)) return true;
        if (ready) return true;
        if (!SatDemod_Delay(chip.link, DISEQC_READY_DELAY_MS)) return true;
    }
    return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_DISEQC_BUSY);
}

// count must be 16 at most, the room behind the six header bytes. The largest packet is therefore
// 22 bytes, which fits the mailbox.
bool SendDiseqcPacket(Chip& chip, ULONG path, const UCHAR* bytes, ULONG count, LONG flagA, ULONG mode,
                      LONG flagB, bool moreFollows) {
    UCHAR args[6 + DISEQC_PACKET_BYTES];
    args[0] = (UCHAR)path;
    // flagA and flagB go out inverted: 1 becomes 0, and other values become 1.
    args[1] = flagB != 1;
    args[2] = (UCHAR)mode;
    args[3] = flagA != 1;
    args[4] = moreFollows;
    args[5] = (UCHAR)count;
    for (ULONG i = 0; i < count; ++i) args[6 + i] = bytes[i];
    return SendCommand(chip, SAT_A_CMD_DISEQC, args, (UCHAR)(6 + count));
}

} // namespace

// Built at compile time from an all-zero table; constinit stops the build if that is not possible.
// Rows not filled here stay 0, which UpdateOutputRate takes as no entry.
constinit const SatDemodARateTables SAT_DEMOD_A_RATE_TABLES = [] {
    SatDemodARateTables t{};
    // Mode 30 with output mode not 1, table-variant flag 0.
    auto& s2 = t.S2[1][1][0];
    s2[4 - 4] = {770068, 763515, 258};
    s2[17 - 4] = {1392872, 509715, 699};
    auto& legacy = t.Legacy[1][1];
    legacy[40 - 40] = {535, 588, 233};
    legacy[46 - 40] = {143429, 152592, 241};
    legacy[50 - 40] = {1004003, 610368, 421};
    return t;
}();

// The order is fixed: reset and clocks, then the firmware, then the commands that need it running,
// with the start command last. A failure leaves the chip at the step it reached; a new call begins
// again with the reset.
ULONG SatDemodA_Init(SbioCallbacks* handle, const SatDemodAConfig* config,
                     const SatDemodAOutputConfig* output) {
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    if (!config || !output || !handle->WriteRegister || !handle->ReadRegister)
        return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_BAD_ARGUMENT);

    // Pulses the core reset bit and leaves it at 0; SetupChip sets it to 1 after the clocks.
    if (!Write(chip, SAT_A_REG_CORE_RESET, 0, 1, true, 0) || !Write(chip, SAT_A_REG_CORE_RESET, 0, 1, true, 1) ||
        !Write(chip, SAT_A_REG_CORE_RESET, 0, 1, true, 0))
        return 0;
    if (!SetupChip(chip)) return 0;
    // The multiplier is 10 during the download. The configured one is written only after SetClocks
    // has told the firmware about it.
    if (!Write(chip, SAT_A_REG_PLL, 0, 6, true, 10)) return 0;
    if (!(config->Flags & SAT_DEMOD_A_FLAG_SKIP_DOWNLOAD)) {
        const FirmwareImage* firmware = Firmware_GetImage(FIRMWARE_SAT_DEMOD_A);
        // With no stored image the record is empty, and Download refuses it through the image
        // check.
        const SatDemodImage image = {firmware ? firmware->Size : 0, firmware ? firmware->Data : nullptr};
        if (!Download(chip, image)) return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_DOWNLOAD);
    }
    // If both flags are set, the value 4 wins; with neither, the register is left alone.
    if (config->Flags & SAT_DEMOD_A_FLAG_REG32_4) {
        if (!Write(chip, SAT_A_REG_CONTROL_32, 0, 8, true, 4)) return 0;
    } else if (config->Flags & SAT_DEMOD_A_FLAG_REG32_16) {
        if (!Write(chip, SAT_A_REG_CONTROL_32, 0, 8, true, 16)) return 0;
    }
    const UCHAR portE[3] = {(UCHAR)config->Groups[0].E, (UCHAR)config->Groups[1].E, (UCHAR)config->Groups[2].E};
    if (!SendCommand(chip, SAT_A_CMD_PORT_E, portE, sizeof(portE))) return 0;
    // Hz become kHz in 16 bits: 30000000 gives 30000, and 65535 kHz is the largest value that
    // fits. The reference is halved when group 0 has C equal to 1.
    if (!SetClocks(chip, (config->ReferenceHz / 1000) & 0xFFFF, (config->SecondHz / 1000) & 0xFFFF,
                   config->PllMultiplier, config->Groups[0].C == 1))
        return 0;
    if (!(config->Flags & SAT_DEMOD_A_FLAG_SKIP_PORTS) && !ConfigurePorts(chip, *config)) return 0;
    if (!Write(chip, SAT_A_REG_PLL, 0, 6, true, config->PllMultiplier)) return 0;
    const UCHAR outputArgs[5] = {(UCHAR)output->OutputMode, (UCHAR)output->OutputArg2,
                                 (UCHAR)output->OutputArg3, output->OutputArg4, output->OutputArg5};
    if (!SendCommand(chip, SAT_A_CMD_OUTPUT, outputArgs, sizeof(outputArgs))) return 0;
    // LookupOutputRate needs this mode after a lock, so it is stored once the command has
    // succeeded.
    chip.state->OutputMode = output->OutputMode;
    for (UCHAR p = 0; p < SAT_DEMOD_A_PATHS; ++p)
        if (!ConfigurePath(chip, p, output->Paths[p])) return 0;
    if (!ApplyRevisionFixes(chip)) return 0;
    // Flag bits 5 and 6 go out as two bytes of 0 or 1: of these two bits, 0x40 sets only the
    // second byte.
    const UCHAR start[2] = {(UCHAR)((config->Flags >> 5) & 1), (UCHAR)((config->Flags >> 6) & 1)};
    return SendCommand(chip, SAT_A_CMD_START, start, sizeof(start)) ? 1 : 0;
}

// Success means that the command went through, not that the path is locked;
// SatDemodA_GetLockStatus tells that. The LNB commands come first, and if one fails the path's
// clocks and stored codes are not touched.
ULONG SatDemodA_Tune(SbioCallbacks* handle, LONG path, const SatDemodATuneRequest* request) {
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    if (!request) return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_BAD_ARGUMENT);
    switch (SatDemod_SetLnb(chip.link, {SAT_A_CMD_LNB_DC, SAT_A_CMD_LNB_CW}, request->LnbSelect, request->LnbDcValue,
                            request->LnbCwValue)) {
    case SAT_DEMOD_LNB_DC_FAILED: return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_LNB_DC);
    case SAT_DEMOD_LNB_CW_FAILED: return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_LNB_CW);
    default: break;
    }
    const ULONG rate = request->SymbolRateKsps;
    // The rate picks the pair: 10000 gives 5 and 10, 27500 gives 3 and 6, 31001 gives 2 and 4. The
    // same pair goes into the path's registers and into the tune packet, so the two must agree.
    const UCHAR clock = rate <= SLOW_RATE_KSPS ? 5 : rate <= FAST_RATE_KSPS ? 3 : 2;
    const UCHAR divider = rate <= SLOW_RATE_KSPS ? 10 : rate <= FAST_RATE_KSPS ? 6 : 4;
    const ULONG index = PathIndex(path);
    if (!Write(chip, (UCHAR)(SAT_A_REG_PATH_CLOCK + index), 0, 3, false, clock) ||
        !Write(chip, (UCHAR)(SAT_A_REG_PATH_DIVIDER + index), 0, 4, true, divider))
        return 0;
    ULONG revision = 0;
    if (!ReadRevision(chip, &revision)) return 0;
    const ULONG code = request->ModulationCode;
    // For these revisions and codes the divider is 5 above 31000 ksps and otherwise 6, the value
    // SetupChip writes. The register is not per path, so it is read first and written only on a
    // change.
    if ((revision == 13 || revision == 0) && code >= 4 && code <= 11) {
        const ULONG wanted = rate > FAST_RATE_KSPS ? 5 : 6;
        ULONG current = 0;
        if (!ReadBits(chip, SAT_A_REG_DIVIDER_EC, 0, 4, &current)) return 0;
        if (current != wanted && !Write(chip, SAT_A_REG_DIVIDER_EC, 0, 4, false, wanted)) return 0;
    }
    SatDemodAPathState& state = chip.state->Paths[index];
    // Stored before the command is sent, so the state holds the new codes even if the command then
    // fails.
    state.ModulationCode = code;
    state.AuxiliaryCode = request->AuxiliaryCode;
    if (state.OutputRateMode != 0) state.UpdatePending = 1;

    UCHAR args[15];
    args[0] = (UCHAR)path;
    SatDemod_PutBigEndian(&args[1], request->IfFrequencyKhz, 3);
    SatDemod_PutBigEndian(&args[4], rate, 2);
    args[6] = (UCHAR)((request->SpectrumCode & 3) << 2 | (request->Option & 3));
    args[7] = (UCHAR)((code & 0x3F) | (request->AuxiliaryCode & 3) << 6);
    // Six bits of code and two of auxiliary code share this byte: code 13 with auxiliary code 1
    // gives 0x4D.
    SatDemod_PutBigEndian(&args[8], request->SearchRange, 2);
    args[10] = (UCHAR)(request->PilotCode & 7);
    args[11] = request->RateMask;
    args[12] = divider;
    args[13] = clock;
    args[14] = request->LastOption;
    return SendCommand(chip, SAT_A_CMD_TUNE, args, sizeof(args)) ? 1 : 0;
}

ULONG SatDemodA_GetLockStatus(SbioCallbacks* handle, LONG path, ULONG* state, SatDemodALockFlags* flags) {
    if (!state || !flags) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    const USHORT base = StatusBase(path);
    RtlZeroMemory(flags, sizeof(*flags));
    ULONG bits = 0;
    if (!Read(chip, SAT_A_REG_LOCK, base, 0, 4, 1, &bits)) return 0;
    // Four status bits fill six flags, with bits 2 and 3 used twice: 0x0B gives 1, 1, 0, 0, 1, 1.
    // The locked state therefore hangs on bit 3 alone.
    const UCHAR order[6] = {0, 1, 2, 2, 3, 3};
    for (ULONG i = 0; i < 6; ++i) flags->Flags[i] = (bits >> order[i]) & 1;
    *state = 0;
    ULONG ignored = 0;
    // Only the success of this read counts, its value is dropped. On failure *state stays 0.
    if (!SatDemod_ReadBits(chip.link, SAT_A_REG_CONTROL_32, 0, 8, &ignored)) return 0;
    *state = flags->Flags[4] || flags->Flags[5] ? SAT_DEMOD_STATE_LOCKED : SAT_DEMOD_STATE_NOT_LOCKED;
    ULONG newLock = 0;
    if (!Read(chip, SAT_A_REG_LOCK, base, 5, 1, 1, &newLock)) return 0;
    SatDemodAPathState& pathState = chip.state->Paths[PathIndex(path)];
    // A set bit 5 queues the rate update again, even without a new tune.
    if (pathState.OutputRateMode != 0 && newLock) pathState.UpdatePending = 1;
    if (*state == SAT_DEMOD_STATE_LOCKED && pathState.UpdatePending) {
        // Cleared before the update runs, so a failed one is not repeated by the next call unless
        // bit 5 or a new tune queues it again. *state and the flags are already filled in when the
        // update fails and this returns 0.
        pathState.UpdatePending = 0;
        return UpdateOutputRate(chip, PathIndex(path), path) ? 1 : 0;
    }
    return 1;
}

ULONG SatDemodA_GetSignalLevel(SbioCallbacks* handle, LONG path, USHORT* level) {
    if (!level) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    *level = SAT_DEMOD_MAX_LEVEL;
    ULONG value = 0;
    if (!Read(chip, SAT_A_REG_LEVEL, StatusBase(path), 0, 16, 2, &value)) return 0;
    // Larger readings are reported as the maximum. That is also what *level holds after a failed
    // read, so only the return value tells the two apart.
    if (value < SAT_DEMOD_MAX_LEVEL) *level = (USHORT)value;
    return 1;
}

ULONG SatDemodA_ConfigureSearch(SbioCallbacks* handle, ULONG path, UCHAR s1, UCHAR s2, UCHAR s3, UCHAR s4,
                                UCHAR s5, UCHAR s6, UCHAR s7, UCHAR s8, UCHAR s9, UCHAR s10) {
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    // Path 0 has the first search register; other path values use the second. Bit 5 is cleared
    // before the new settings go out, and the status flags are reset only after the command
    // succeeded.
    if (!Write(chip, path == 0 ? SAT_A_REG_SEARCH_0 : SAT_A_REG_SEARCH_1, 5, 1, true, 0)) return 0;
    const UCHAR args[11] = {(UCHAR)path, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10};
    if (!SendCommand(chip, SAT_A_CMD_SEARCH, args, sizeof(args))) return 0;
    return ResetStatusFlags(chip) ? 1 : 0;
}

ULONG SatDemodA_SendDiseqcMessage(SbioCallbacks* handle, ULONG path, const UCHAR* bytes, UCHAR length,
                                  LONG flagA, ULONG mode, LONG flagB) {
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    if (!bytes || length == 0) return SAT_A_FAIL(chip, SAT_DEMOD_A_ERROR_BAD_ARGUMENT);
    ULONG sent = 0;
    // A message of 20 bytes goes out as 16 with the more flag set and 4 without it. The wait comes
    // before each packet, and packets already sent stay sent if a later one fails.
    while (sent < length) {
        if (!WaitDiseqcReady(chip, path)) return 0;
        const ULONG remaining = length - sent;
        const ULONG count = remaining < DISEQC_PACKET_BYTES ? remaining : DISEQC_PACKET_BYTES;
        const bool more = sent + count < length;
        if (!SendDiseqcPacket(chip, path, bytes + sent, count, flagA, mode, flagB, more)) return 0;
        sent += count;
    }
    return 1;
}

ULONG SatDemodA_GetSearchResult(SbioCallbacks* handle, LONG path, ULONG* first, USHORT* second,
                                USHORT* third, ULONG* valid) {
    // third may be null and is then skipped; the other pointers are required.
    if (!valid || !first || !second) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    *valid = 0;
    const USHORT base = StatusBase(path);
    SatDemodAPathState& state = chip.state->Paths[PathIndex(path)];
    ULONG counter = 0;
    if (!Read(chip, SAT_A_REG_RESULT_COUNTER, base, 0, 8, 1, &counter)) return 0;
    // An unchanged counter means no new result: the call succeeds with *valid at 0 and the other
    // outputs untouched, so callers must test both.
    if (counter == state.LastResultCounter) return 1;
    ULONG value = 0;
    // From here the outputs are written one by one. After a failure some of them may be new while
    // *valid is still 0.
    if (!Read(chip, SAT_A_REG_RESULT_FIRST, base, 0, 32, 4, first)) return 0;
    if (!Read(chip, SAT_A_REG_RESULT_SECOND, base, 0, 16, 2, &value)) return 0;
    *second = (USHORT)value;
    if (third) {
        if (!Read(chip, SAT_A_REG_RESULT_THIRD, base, 0, 16, 2, &value)) return 0;
        *third = (USHORT)value;
    }
    // Kept only once the whole result is read: a failed read leaves it new
    // for the next call instead of losing it.
    state.LastResultCounter = counter;
    *valid = 1;
    return 1;
}

using RawEntries = SatDemodRawEntries<SbioCallbacks, Chip, Bind, Download>;

ULONG SatDemodA_ConfigureErrorCounter(SbioCallbacks* handle, UCHAR first, UCHAR second, UCHAR third) {
    // The shared template does the work; this chip adds only its opcode.
    return RawEntries::ConfigureErrorCounter(handle, SAT_A_CMD_ERROR_COUNTER, first, second, third);
}

ULONG SatDemodA_ReadErrorCounters(SbioCallbacks* handle, UCHAR path, UCHAR mode, ULONG* first,
                                  ULONG* second) {
    return RawEntries::ReadErrorCounters(handle, SAT_A_CMD_READ_COUNTERS, path, mode, first, second);
}

// Fills only the A member of the slots. The register, field, mailbox and download entries below
// are not put into the table.
VOID SatDemodA_FillApi(SatDemodApi* api) {
    api->Init.A = &SatDemodA_Init;
    api->Tune.A = &SatDemodA_Tune;
    api->GetLockStatus.A = &SatDemodA_GetLockStatus;
    api->GetSignalLevel.A = &SatDemodA_GetSignalLevel;
    api->ConfigureSearch.A = &SatDemodA_ConfigureSearch;
    api->SendDiseqcMessage.A = &SatDemodA_SendDiseqcMessage;
    api->ConfigureErrorCounter.A = &SatDemodA_ConfigureErrorCounter;
    api->GetSearchResult.A = &SatDemodA_GetSearchResult;
    api->ReadErrorCounters.A = &SatDemodA_ReadErrorCounters;
}

ULONG SatDemodA_ReadRegister(SbioCallbacks* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                             UCHAR count, ULONG* out) {
    return RawEntries::ReadRegister(handle, {reg, base, shift, width, count}, out);
}

// A field that is not writable returns 1 without bus traffic, so success alone does not prove that
// a register changed.
ULONG SatDemodA_WriteField(SbioCallbacks* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                           UCHAR count, LONG readModifyWrite, UCHAR accessMode, ULONG value) {
    return RawEntries::WriteField(handle, {reg, base, shift, width, count}, readModifyWrite, accessMode, value);
}

// The caller's packet is changed: its counts may come back smaller, and a reply replaces the start
// of Data.
ULONG SatDemodA_Command(SbioCallbacks* handle, SatDemodCommand* command) {
    return RawEntries::Command(handle, command);
}

// Runs Download above, so the search-result counters of all paths start again from 0. The clock,
// port and output commands of SatDemodA_Init are not repeated.
ULONG SatDemodA_DownloadFirmware(SbioCallbacks* handle, const SatDemodImage* image) {
    return RawEntries::DownloadFirmware(handle, image);
}
