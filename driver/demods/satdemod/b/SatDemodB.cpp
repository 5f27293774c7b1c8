/*
 * Brings up and runs one type of satellite demodulator by reading and writing register fields and
 * sending firmware commands over the caller's callbacks. The entries written out here take a Claim
 * on the handle, go on only if it is held, and return 1 for success and 0 for failure. Init has to
 * run before the others, because it stores the dual-path code and variant on which setup, the
 * download limit and tuning branch. Tune, search and DiSEqC requests are packed into byte
 * arguments for the firmware, while lock, level and search results are fetched later by polling.
 * What lasts between calls is kept in the handle's State, including the last search-result counter
 * of each path.
 */
#include "driver/demods/satdemod/b/SatDemodB.h"

#include "driver/demods/FirmwareImages.h"
#include "driver/demods/satdemod/SatDemodEntries.h"
#include "driver/demods/satdemod/SatDemodLink.h"
#include "driver/demods/satdemod/b/SatDemodBRegisters.h"

namespace {

// Waited after the download stage and before the clock registers are read back for the clocks
// command.
constexpr ULONG SETTLE_MS = 250;
constexpr ULONG CHECKSUM_POLL_MS = 10;
// The chip raises its checksum-ready bit within a few polls; a chip that
// never does fails the download after this many.
constexpr ULONG CHECKSUM_POLLS = 50;
constexpr ULONG DISEQC_READY_READS = 5001;
constexpr ULONG DISEQC_FIRST_BYTES = 16;
constexpr ULONG DISEQC_MORE_BYTES = 26;
// The limit itself counts as slow: 5000 takes the slow setting in Tune, 5001 does not.
constexpr ULONG SLOW_RATE_KSPS = 5000;
// The two values differ in bit 18 alone, and both fill the 24-bit fields of the SAT_B_SETUP_V
// rows.
constexpr ULONG SETUP_V = 0x7D9C47;
constexpr ULONG SETUP_V_VARIANT0 = 0x799C47;
constexpr UCHAR DUAL_PATH_CODE_37 = 37;

const SatDemodDownloadLayout DOWNLOAD_LAYOUT = {
    SAT_B_REG_CHECKSUM_READY, 0, SAT_B_REG_CHECKSUM_CONTROL, 1, SAT_B_DOWNLOAD_ENABLE, false,
};

// Built anew for each claim, but state points into the handle, so whatever is stored through it is
// still there on the next call.
struct Chip {
    SatDemodLink link;
    SatDemodBState* state;
};

// Reads handle->State, so the handle must not be null here.
Chip Bind(SbioCallbacksB* handle) { return {SatDemod_LinkOf(handle, true), handle->State}; }

using Claim = SatDemodClaim<SbioCallbacksB, Chip, Bind>;

// Path 1 has its own status registers and counter; any other value path 0's.
ULONG PathIndex(LONG path) { return path == 1 ? 1 : 0; }
// Offset passed as the second item of a field address, which lets one status register constant
// serve both paths.
USHORT StatusBase(LONG path) { return path == 1 ? SAT_B_PATH_STRIDE : 0; }

// Takes no path offset, so per-path status registers are read through SatDemod_ReadField with
// StatusBase instead.
bool ReadBits(Chip& chip, UCHAR reg, UCHAR shift, UCHAR width, ULONG* out) {
    return SatDemod_ReadBits(chip.link, reg, shift, width, out) != 0;
}

// With rmw true the bits outside the field keep their values; pass it whenever the register is
// shared with other settings, as SAT_B_REG_OUTPUT is between the two paths.
bool Write(Chip& chip, UCHAR reg, UCHAR shift, UCHAR width, bool rmw, ULONG value) {
    return SatDemod_WriteBits(chip.link, reg, shift, width, rmw, value) != 0;
}

bool SendCommand(Chip& chip, UCHAR opcode, const UCHAR* args, UCHAR count) {
    return SatDemod_SendCommand(chip.link, opcode, args, count) != 0;
}

// Turns a table row into the value to write, using the variant and dual-path code that Init has
// stored. A value comes back even when skip is set, so the caller has to test skip first.
ULONG SetupValue(const Chip& chip, const SatDemodBSetupRow& row, const SatDemodBConfig& config, bool* skip) {
    const bool variant0 = chip.state->Variant == 0;
    *skip = false;
    switch (row.Source) {
    case SAT_B_SETUP_CLOCK: return config.ClockSetting;
    case SAT_B_SETUP_V: return variant0 ? SETUP_V_VARIANT0 : SETUP_V;
    case SAT_B_SETUP_W: return variant0 ? 2 : 0;
    // This case and the next feed the same two bits of register 0xD5. Code 0 writes 1 or 3
    // depending on the variant, code 37 writes 3, and any other code skips both rows and leaves
    // the bits as they were.
    case SAT_B_SETUP_SINGLE_PATH:
        *skip = chip.state->DualPathCode != 0;
        return variant0 ? 1 : 3;
    case SAT_B_SETUP_CODE_37:
        *skip = chip.state->DualPathCode != DUAL_PATH_CODE_37;
        return 3;
    default: return row.Value;
    }
}

// Stops at the first failed write, with the earlier rows already in the chip. Init then fails too,
// and a later Init runs the table again from the top.
bool SetupChip(Chip& chip, const SatDemodBConfig& config) {
    for (const SatDemodBSetupRow& row : SAT_DEMOD_B_SETUP) {
        bool skip = false;
        const ULONG value = SetupValue(chip, row, config, &skip);
        if (skip) continue;
        if (!SatDemod_WriteField(chip.link, {row.Register, 0, row.Shift, row.Width, row.Count}, row.ReadModifyWrite,
                                 row.AccessMode, value))
            return false;
    }
    return true;
}

// The image check (with the variant's limit), the download and the chip's
// timed checksum run.
bool Download(Chip& chip, const SatDemodImage& image) {
    // Both refusals come before anything is changed, so a rejected image leaves the running
    // firmware and the kept counters alone.
    if (!SatDemod_ImageValid(image)) return false;
    if (chip.state->Variant == 0 && image.Length > SAT_DEMOD_B_VARIANT0_FIRMWARE_MAX) return false;
    // The download stops the firmware, and its search-result counters start
    // again from 0: a counter kept from before would hide the first result.
    RtlZeroMemory(chip.state->LastResultCounter, sizeof(chip.state->LastResultCounter));
    if (!SatDemod_SendImage(chip.link, image, DOWNLOAD_LAYOUT)) return false;
    // The final byte of the image is the expected checksum, so the end address given to the chip
    // is that of the byte before it. For an image of 0x2002 bytes, last is 0x2000, written as low
    // 0x00 and high 0x20, and the expected checksum is Data[0x2001].
    const ULONG last = image.Length - 2;
    const UCHAR run = SAT_B_REG_CHECKSUM_CONTROL;
    // The run bit is raised and dropped, the end address is loaded while it is low, and raising it
    // again starts the run. The chain stops at the first write that fails.
    if (!Write(chip, run, 7, 1, true, 1) || !Write(chip, run, 7, 1, true, 0) ||
        !Write(chip, SAT_DEMOD_REG_DOWNLOAD_CONTROL, 0, 8, false, 0) ||
        !Write(chip, SAT_DEMOD_REG_DOWNLOAD_ADDRESS_LOW, 0, 8, false, last & 0xFF) ||
        !Write(chip, SAT_DEMOD_REG_DOWNLOAD_ADDRESS_HIGH, 0, 8, false, last >> 8) ||
        !Write(chip, run, 7, 1, true, 1))
        return false;
    ULONG ready = 0;
    // Each poll waits before it reads, so there are at most 50 reads, spread over at least 500 ms
    // of requested delay. The limit is tested at the start of the 51st pass.
    for (ULONG polls = 0; !ready; ++polls) {
        // A run that never reports ready is ended all the same, so that the
        // chip is not left in its checksum run.
        if (polls == CHECKSUM_POLLS || !SatDemod_Delay(chip.link, CHECKSUM_POLL_MS) ||
            !ReadBits(chip, SAT_B_REG_CHECKSUM_READY, 1, 1, &ready)) {
            Write(chip, run, 7, 1, true, 0);
            return false;
        }
    }
    ULONG checksum = 0;
    // The run bit is cleared before the comparison, so a checksum that does not match still ends
    // the run before the download is reported as failed.
    return ReadBits(chip, SAT_B_REG_CHECKSUM, 0, 8, &checksum) && Write(chip, run, 7, 1, true, 0) &&
           checksum == image.Data[image.Length - 1];
}

// Sends both port groups in one 14-byte command: bytes 0 to 5 for Group1, 6 to 11 for Group2, then
// the two options. The firmware's verdict is read from a register afterwards, so a command that
// was delivered can still end in failure.
bool ConfigurePorts(Chip& chip, const SatDemodBConfig& config) {
    UCHAR args[14];
    const SatDemodBPortGroup* groups[2] = {&config.Group1, &config.Group2};
    for (ULONG k = 0; k < 2; ++k) {
        const SatDemodBPortGroup& g = *groups[k];
        UCHAR* at = &args[6 * k];
        // Selector 3 marks a group that is not fitted, and its other fields are then ignored. For
        // any other selector the group's index, 0 or 1, is sent and not the selector itself.
        if (g.Selector != 3) {
            const UCHAR fitted[6] = {(UCHAR)k, (UCHAR)g.A, (UCHAR)g.B, g.C, g.D, (UCHAR)g.E};
            RtlCopyMemory(at, fitted, sizeof(fitted));
        } else {
            const UCHAR absent[6] = {3, 2, 2, 0, 0, 0};
            RtlCopyMemory(at, absent, sizeof(absent));
        }
    }
    args[12] = (UCHAR)config.FirstPortOption;
    args[13] = (UCHAR)config.SecondPortOption;
    if (!SendCommand(chip, SAT_B_CMD_PORTS, args, sizeof(args))) return false;
    ULONG check = 0;
    if (!ReadBits(chip, SAT_B_REG_PORT_CHECK, 0, 8, &check)) return false;
    // Only the values 1 and 2 mean that the port setup was refused; any other value passes.
    return check != 1 && check != 2;
}

// Configures one path in three steps: an optional shared output bit, the path command, then the
// path's own output bit. The order matters in that the last bit is written only once the command
// has succeeded.
bool ConfigurePath(Chip& chip, UCHAR path, const SatDemodBPathConfig& r) {
    // Bit 2 of the output register is touched only when Arg1Bit0 is 1 and OutputBit2 is 0 or 1.
    // Any other OutputBit2 value therefore means "leave it as it is".
    if (r.Arg1Bit0 == 1 && (r.OutputBit2 == 0 || r.OutputBit2 == 1) &&
        !Write(chip, SAT_B_REG_OUTPUT, 2, 1, true, r.OutputBit2))
        return false;
    // Each flag is cut to its lowest bit before it is shifted, so a stray larger value cannot
    // spill into its neighbours. Arg1 bits 2, 1 and 0 set to 1, 0 and 1 give 5. Bit 3 of the third
    // byte has no field and is always 0.
    const UCHAR args[5] = {
        path,
        (UCHAR)((r.Arg1Bit2 & 1) << 2 | (r.Arg1Bit1 & 1) << 1 | (r.Arg1Bit0 & 1)),
        (UCHAR)((r.Arg2Bit6 & 1) << 6 | (r.Arg2Bit5 & 1) << 5 | (r.Arg2Bit4 & 1) << 4 |
                (r.Arg2Bit2 & 1) << 2 | (r.Arg2Bit1 & 1) << 1 | (r.Arg2Bit0 & 1)),
        (UCHAR)((r.Arg3Bit2 & 1) << 2 | (r.Arg3Bit1 & 1) << 1 | (r.Arg3Bit0 & 1)),
        (UCHAR)r.Arg4,
    };
    if (!SendCommand(chip, SAT_B_CMD_PATH, args, sizeof(args))) return false;
    // Path 0 owns bit 0 and path 1 bit 1 of the same register, so the write must preserve the
    // other bits.
    return Write(chip, SAT_B_REG_OUTPUT, path == 0 ? 0 : 1, 1, true, r.OutputPathBit);
}

// Swaps 0 with 1 and 2 with 3, since the firmware numbers each pair the other way round from the
// request. Other codes pass through, and Tune then keeps their low three bits: 9 is sent as 1.
UCHAR MapSpectrum(ULONG code) {
    switch (code) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 3;
    case 3: return 2;
    default: return (UCHAR)code;
    }
}

// Up to 5,001 reads of the ready bit; a failed read counts as ready.
bool WaitDiseqcReady(Chip& chip, ULONG path) {
    // There is no pause between reads, so the longest wait depends on how fast the callbacks are.
    for (ULONG reads = 0; reads < DISEQC_READY_READS; ++reads) {
        ULONG ready = 0;
        if (!SatDemod_ReadField(chip.link, {SAT_B_REG_DISEQC_READY, StatusBase((LONG)path), 0, 1, 1}, &ready))
            return true;
        if (ready) return true;
    }
    return false;
}

} // namespace

// Rows are written from top to bottom and the order is part of the data. Some fields appear twice
// to make a pulse, such as 0x89 bit 4 written 0 then 1, and 0xC8 is set to 1 before the V and W
// rows and back to 0 after them. Do not sort or merge rows. For rows whose source is not
// SAT_B_SETUP_CONSTANT the last column is ignored.
const SatDemodBSetupRow SAT_DEMOD_B_SETUP[SAT_DEMOD_B_SETUP_ROWS] = {
    {1, 0xF1, 0, 7, 1, false, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0x70},
    {2, 0x88, 0, 6, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CLOCK, 0},
    {3, 0x89, 4, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0},
    {3, 0x89, 4, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 1},
    {4, 0x96, 1, 6, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 15},
    {5, 0x8B, 3, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 1},
    {5, 0x8B, 3, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0},
    {6, 0x8F, 1, 6, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 13},
    {7, 0x8C, 0, 25, 4, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 21760104},
    {8, 0x8B, 2, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 1},
    {8, 0x8B, 2, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0},
    {9, 0x87, 0, 3, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 5},
    {10, 0x80, 5, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0},
    {11, 0xC8, 0, 2, 1, false, SAT_DEMOD_WRITE_ONLY, SAT_B_SETUP_CONSTANT, 1},
    {12, 0xB4, 0, 24, 3, false, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_V, 0},
    {13, 0xBA, 0, 2, 3, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_W, 0},
    {14, 0xB7, 0, 24, 3, false, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_V, 0},
    {15, 0xBA, 2, 2, 3, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_W, 0},
    {16, 0xC8, 0, 2, 1, false, SAT_DEMOD_WRITE_ONLY, SAT_B_SETUP_CONSTANT, 0},
    {17, 0xCD, 2, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0},
    {17, 0xCD, 5, 1, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0},
    {18, 0xE8, 0, 5, 1, false, SAT_DEMOD_WRITE_ONLY, SAT_B_SETUP_CONSTANT, 2},
    {19, 0x9B, 0, 8, 1, false, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 0xD7},
    {20, 0x9A, 0, 2, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 1},
    {21, 0xA8, 0, 4, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 5},
    {21, 0xA8, 4, 4, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 6},
    {22, 0xA6, 4, 4, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 10},
    {23, 0x9D, 2, 6, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 20},
    {24, 0x9E, 5, 3, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 1},
    {25, 0xA3, 2, 5, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CONSTANT, 7},
    {26, 0xD5, 0, 2, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_SINGLE_PATH, 0},
    {27, 0xD5, 0, 2, 1, true, SAT_DEMOD_READ_WRITE, SAT_B_SETUP_CODE_37, 0},
};

ULONG SatDemodB_Init(SbioCallbacksB* handle, const SatDemodBConfig* config, const SatDemodBPathConfig* paths) {
    // Both callbacks are checked before the claim, because everything after it talks to the chip.
    if (!handle || !config || !paths || !handle->WriteRegister || !handle->ReadRegister) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    ULONG dual = 0, variant = 0;
    // Read ahead of setup and download, since SetupValue and the variant's image limit depend on
    // them. They are stored only if both reads succeed.
    if (!ReadBits(chip, SAT_B_REG_DUAL_PATH, 0, 6, &dual) || !ReadBits(chip, SAT_B_REG_VARIANT, 0, 8, &variant))
        return 0;
    chip.state->DualPathCode = dual;
    chip.state->Variant = variant;
    if (!(config->Flags & SAT_DEMOD_B_FLAG_SKIP_SETUP) && !SetupChip(chip, *config)) return 0;
    // Skipping the download also skips the reset of the kept result counters.
    if (!(config->Flags & SAT_DEMOD_B_FLAG_SKIP_DOWNLOAD)) {
        SatDemodImage image = {config->FirmwareLength, config->FirmwareImage};
        // The caller's image is used only if it has both data and a length; otherwise the built-in
        // one is taken. If there is none, a null image of length 0 goes to Download, where the
        // image check comes first.
        if (!image.Data || image.Length == 0) {
            const FirmwareImage* firmware = Firmware_GetImage(FIRMWARE_SAT_DEMOD_B);
            image = {firmware ? firmware->Size : 0, firmware ? firmware->Data : nullptr};
        }
        if (!Download(chip, image)) return 0;
    }
    // Success at this point means only that the requested setup and download stages are done:
    // clocks, ports and paths are not configured.
    if (config->Flags & SAT_DEMOD_B_FLAG_STOP_AFTER_DOWNLOAD) return 1;
    if (!SatDemod_Delay(chip.link, SETTLE_MS)) return 0;
    // These two bytes are read from the chip after the settling delay and handed back to it
    // unchanged in the clocks command.
    ULONG clock81 = 0, clock82 = 0;
    if (!ReadBits(chip, SAT_B_REG_CLOCK_81, 0, 8, &clock81) || !ReadBits(chip, SAT_B_REG_CLOCK_82, 0, 8, &clock82))
        return 0;
    UCHAR clocks[7];
    // Sent in whole kHz in two bytes, so 10,000,000 Hz becomes 10,000, or 0x2710. The kHz value
    // has to stay within 65,535.
    SatDemod_PutBigEndian(&clocks[0], config->ReferenceHz / 1000, 2);
    clocks[2] = (UCHAR)clock81;
    clocks[3] = (UCHAR)clock82;
    clocks[4] = config->ClockSetting;
    clocks[5] = (UCHAR)config->FirstClockOption;
    clocks[6] = (UCHAR)config->SecondClockOption;
    if (!SendCommand(chip, SAT_B_CMD_CLOCKS, clocks, sizeof(clocks))) return 0;
    if (!ConfigurePorts(chip, *config)) return 0;
    if (!ConfigurePath(chip, 0, paths[0])) return 0;
    // paths[1] is read only on a dual-path chip, so for a single-path chip one entry is enough.
    if (chip.state->DualPathCode != 0 && !ConfigurePath(chip, 1, paths[1])) return 0;
    return 1;
}

// Sets the LNB, then the rate-dependent registers, then sends the tune command. A return of 1
// means that the command was accepted, not that the signal is locked; poll SatDemodB_GetLockStatus
// for that.
ULONG SatDemodB_Tune(SbioCallbacksB* handle, LONG path, const SatDemodBTuneRequest* request) {
    if (!request) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    if (SatDemod_SetLnb(chip.link, {SAT_B_CMD_LNB_DC, SAT_B_CMD_LNB_CW}, request->LnbSelect, request->LnbDcValue,
                        request->LnbCwValue) != SAT_DEMOD_LNB_SET)
        return 0;
    const ULONG code = request->ModulationCode;
    const ULONG rate = request->SymbolRateKsps;
    const bool slow = rate <= SLOW_RATE_KSPS;
    if (chip.state->DualPathCode != 0) {
        // Path 1's registers serve only its DVB-S tunes.
        const UCHAR b = SatDemod_IsDvbsCode(code) && path == 1 ? 1 : 0;
        // On a dual-path chip 14 needs both a DVB-S code and a slow rate. Path 1 with a DVB-S code
        // at 4500 writes 14 to its own registers, while another code at 4500 writes 4 to the first
        // pair.
        const ULONG value = SatDemod_IsDvbsCode(code) && slow ? 14 : 4;
        if (!Write(chip, (UCHAR)(SAT_B_REG_CLOCK_81 + b), 0, 8, true, value) ||
            !Write(chip, (UCHAR)(SAT_B_REG_TUNE_E3 + b), 0, 5, false, value))
            return 0;
    } else if (path == 0) {
        // On a single-path chip the rate alone decides, whatever the modulation code. For a path
        // other than 0 no register is written and only the command is sent.
        const ULONG value = slow ? 14 : 4;
        if (!Write(chip, SAT_B_REG_CLOCK_81, 0, 8, true, value) || !Write(chip, SAT_B_REG_TUNE_E3, 0, 5, false, value))
            return 0;
    }
    UCHAR args[14];
    args[0] = (UCHAR)path;
    args[1] = (UCHAR)code;
    // The widths limit the request: three bytes for the frequency in kHz (1,200,000 is 0x124F80)
    // and two each for the rate and search range, so 65,535 is the highest rate that fits.
    SatDemod_PutBigEndian(&args[2], request->IfFrequencyKhz, 3);
    SatDemod_PutBigEndian(&args[5], rate, 2);
    SatDemod_PutBigEndian(&args[7], request->SearchRange, 2);
    args[9] = (UCHAR)(request->PilotCode & 3);
    args[10] = (UCHAR)(MapSpectrum(request->SpectrumCode) & 7);
    args[11] = (UCHAR)(request->AuxiliaryCode & 3);
    args[12] = (UCHAR)request->RateMask;
    args[13] = (UCHAR)request->LastOption;
    return SendCommand(chip, SAT_B_CMD_TUNE, args, sizeof(args)) ? 1 : 0;
}

// Reads one status byte for the path. If that read fails, state is left at 0 and flags are
// untouched.
ULONG SatDemodB_GetLockStatus(SbioCallbacksB* handle, LONG path, ULONG* state, SatDemodBLockFlags* flags) {
    if (!state || !flags) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    *state = 0;
    ULONG value = 0;
    if (!SatDemod_ReadField(chip.link, {SAT_B_REG_LOCK, StatusBase(path), 0, 8, 1}, &value)) return 0;
    RtlZeroMemory(flags, sizeof(*flags));
    // Each entry keeps its bit in place instead of being reduced to 1, so test the flags for
    // nonzero. Bit 3, the last of them, also decides the locked state.
    for (ULONG i = 0; i < 4; ++i) flags->Flags[i] = value & (1u << i);
    *state = (value & 8) ? SAT_DEMOD_STATE_LOCKED : SAT_DEMOD_STATE_NOT_LOCKED;
    return 1;
}

// Reads a 16-bit field across two registers and caps it at SAT_DEMOD_MAX_LEVEL. On failure level
// is not written.
ULONG SatDemodB_GetSignalLevel(SbioCallbacksB* handle, LONG path, USHORT* level) {
    if (!level) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    ULONG value = 0;
    if (!SatDemod_ReadField(chip.link, {SAT_B_REG_LEVEL, StatusBase(path), 0, 16, 2}, &value)) return 0;
    *level = (USHORT)(value > SAT_DEMOD_MAX_LEVEL ? SAT_DEMOD_MAX_LEVEL : value);
    return 1;
}

ULONG SatDemodB_ConfigureSearch(SbioCallbacksB* handle, UCHAR path, const SatDemodBSearchParams* params) {
    if (!params) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    // The enable bit is set before the command goes out, and it stays set if the command fails.
    if (!Write(chip, SAT_B_REG_SEARCH_ENABLE, 0, 1, true, 1)) return 0;
    const UCHAR args[10] = {path,
                            params->Q1,
                            params->Q2,
                            params->Q3,
                            (UCHAR)params->Q4,
                            (UCHAR)params->Q5,
                            params->Q6,
                            params->Q7,
                            params->Q8,
                            params->Q9};
    return SendCommand(chip, SAT_B_CMD_SEARCH, args, sizeof(args)) ? 1 : 0;
}

// Splits a message of 3 to 255 bytes into a first command and as many continuation commands as it
// needs. If a continuation fails, the earlier parts have already been sent, and a repeated call
// starts again from the first byte.
ULONG SatDemodB_SendDiseqcMessage(SbioCallbacksB* handle, ULONG path, const UCHAR* bytes, UCHAR length,
                                  LONG flagA, UCHAR mode, LONG flagB) {
    if (!bytes || length < 3) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    if (!WaitDiseqcReady(chip, path)) return 0;
    // The first command carries up to 16 message bytes and each later one up to 26. A 50-byte
    // message goes out as 16, 26 and 8.
    const ULONG first = length < DISEQC_FIRST_BYTES ? length : DISEQC_FIRST_BYTES;
    UCHAR args[6 + DISEQC_FIRST_BYTES];
    args[0] = (UCHAR)path;
    // Tells the firmware whether continuation packets will follow, while args[5] gives the length
    // of the whole message. Both flags are sent inverted: 1 becomes 0 and any other value becomes
    // 1.
    args[1] = length > DISEQC_FIRST_BYTES;
    args[2] = flagB != 1;
    args[3] = mode;
    args[4] = flagA != 1;
    args[5] = length;
    RtlCopyMemory(&args[6], bytes, first);
    if (!SendCommand(chip, SAT_B_CMD_DISEQC, args, (UCHAR)(6 + first))) return 0;
    // The rest follows in continuation packets, without a transmitter wait.
    for (ULONG sent = first; sent < length;) {
        const ULONG n = length - sent < DISEQC_MORE_BYTES ? length - sent : DISEQC_MORE_BYTES;
        UCHAR more[2 + DISEQC_MORE_BYTES];
        more[0] = (UCHAR)path;
        more[1] = (UCHAR)n;
        RtlCopyMemory(&more[2], bytes + sent, n);
        if (!SendCommand(chip, SAT_B_CMD_DISEQC_MORE, more, (UCHAR)(2 + n))) return 0;
        sent += n;
    }
    return 1;
}

// Returns 1 both when a new result was read and when there is none, so the caller must test valid
// before using the other outputs, which are not written in the second case.
ULONG SatDemodB_GetSearchResult(SbioCallbacksB* handle, LONG path, ULONG* first, USHORT* second,
                                USHORT* third, ULONG* valid) {
    if (!first || !second || !third || !valid) return 0;
    Claim claim(handle);
    if (!claim.Held()) return 0;
    Chip& chip = claim.chip;
    *valid = 0;
    ULONG counter = 0;
    if (!SatDemod_ReadField(chip.link, {SAT_B_REG_RESULT_COUNTER, StatusBase(path), 0, 8, 1}, &counter)) return 0;
    // A reference into the handle's state, so assigning to it below is what marks the result as
    // seen.
    ULONG& kept = chip.state->LastResultCounter[PathIndex(path)];
    // Compared for difference, not for size, because the 8-bit counter wraps: 255 followed by 0
    // still counts as new. If several results arrived between two calls, they show up as a single
    // change.
    if (counter == kept) return 1;
    const UCHAR args[2] = {(UCHAR)path, 1};
    // Asks for an 8-byte reply, which is split below into one 4-byte and two 2-byte values.
    SatDemodCommand command = SatDemod_MakeCommand(SAT_B_CMD_SEARCH_RESULT, args, sizeof(args), 8);
    // The counter is kept only once the result is read: a failed read leaves
    // the result new for the next call instead of losing it.
    if (!SatDemod_Command(chip.link, &command)) return 0;
    kept = counter;
    *first = SatDemod_GetBigEndian(&command.Data[0], 4);
    *second = (USHORT)SatDemod_GetBigEndian(&command.Data[4], 2);
    *third = (USHORT)SatDemod_GetBigEndian(&command.Data[6], 2);
    *valid = 1;
    return 1;
}

using RawEntries = SatDemodRawEntries<SbioCallbacksB, Chip, Bind, Download>;

// Supplies this chip's opcode to the shared template, as the counter read below does; the template
// is bound to the Claim's Bind and to Download above.
ULONG SatDemodB_ConfigureErrorCounter(SbioCallbacksB* handle, UCHAR first, UCHAR second, UCHAR third) {
    return RawEntries::ConfigureErrorCounter(handle, SAT_B_CMD_ERROR_COUNTER, first, second, third);
}

ULONG SatDemodB_ReadErrorCounters(SbioCallbacksB* handle, UCHAR path, UCHAR mode, ULONG* first,
                                  ULONG* second) {
    return RawEntries::ReadErrorCounters(handle, SAT_B_CMD_READ_COUNTERS, path, mode, first, second);
}

// Fills only the B member of each entry. The pointer is used unchecked, so api must not be null.
VOID SatDemodB_FillApi(SatDemodApi* api) {
    api->Init.B = &SatDemodB_Init;
    api->Tune.B = &SatDemodB_Tune;
    api->GetLockStatus.B = &SatDemodB_GetLockStatus;
    api->GetSignalLevel.B = &SatDemodB_GetSignalLevel;
    api->ConfigureSearch.B = &SatDemodB_ConfigureSearch;
    api->SendDiseqcMessage.B = &SatDemodB_SendDiseqcMessage;
    api->ConfigureErrorCounter.B = &SatDemodB_ConfigureErrorCounter;
    api->GetSearchResult.B = &SatDemodB_GetSearchResult;
    api->ReadErrorCounters.B = &SatDemodB_ReadErrorCounters;
}

// The loose arguments become a field address in the order register, base, shift, width, count. The
// caller supplies the path offset in base, since nothing here derives it from a path number.
ULONG SatDemodB_ReadRegister(SbioCallbacksB* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                             UCHAR count, ULONG* out) {
    return RawEntries::ReadRegister(handle, {reg, base, shift, width, count}, out);
}

// Uses the same field order as the read; readModifyWrite and accessMode are passed on as given, so
// the caller must choose them to suit the register.
ULONG SatDemodB_WriteField(SbioCallbacksB* handle, UCHAR reg, USHORT base, UCHAR shift, UCHAR width,
                           UCHAR count, LONG readModifyWrite, UCHAR accessMode, ULONG value) {
    return RawEntries::WriteField(handle, {reg, base, shift, width, count}, readModifyWrite, accessMode, value);
}

ULONG SatDemodB_Command(SbioCallbacksB* handle, SatDemodCommand* command) {
    return RawEntries::Command(handle, command);
}

ULONG SatDemodB_DownloadFirmware(SbioCallbacksB* handle, const SatDemodImage* image) {
    return RawEntries::DownloadFirmware(handle, image);
}
