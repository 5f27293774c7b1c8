/*
 * Runs a digital demodulator that needs microcode: it resets the chip, loads the image byte by
 * byte, writes the set-up, searches for a signal and reports lock, level and quality. Reset must
 * come first, since it checks the image that the download then uses. StartAcquisition tries the
 * search table's settings until the chip locks and finds frame sync. Registers are reached through
 * the shared I2C functions with the address from Chip(), and the waits block the caller. The power
 * state is a flag in the object that no register write follows.
 */
#include "driver/demods/MicrocodeDemod.h"

#include "driver/demods/FirmwareImages.h"
#include "driver/frame/Stubs.h"
#include "driver/tuning/TuningTypes.h"

// Attempt k uses entry k modulo the table size, so the settings come round again until the
// attempts run out. The first number goes into bits 0-1 of the search register, the second into
// bit 0 of the option register.
const MicrocodeSearchSetting MICROCODE_SEARCH_TABLE[MICROCODE_SEARCH_SETTINGS] = {
    {0x02, 0}, {0x02, 1}, {0x00, 0}, {0x00, 1}, {0x01, 1},
};

namespace {

constexpr LONG kResetLowMs = 100;
constexpr LONG kResetSettleMs = 100;
constexpr LONG kSoftResetMs = 5;
constexpr LONG kSearchSettleMs = 100;
constexpr LONG kCountMs = 50;
constexpr UCHAR kSearchBits = 0x03;
constexpr UCHAR kOptionBit = 0x01;
constexpr UCHAR kOrientationBit = 0x01;
// Keeps bits 7 and 0 of the orientation register. The six-bit figure from the frame register,
// shifted left by one, fills bits 1-6 between them.
constexpr UCHAR kOrientationKeep = 0x81;
constexpr UCHAR kFrameFigure = 0x3F;
// The run and clear bits together, so that masking them out leaves the register's other bits as
// they were.
constexpr UCHAR kCounterControl = 0x18;
constexpr UCHAR kCounterRun = 0x10;
constexpr UCHAR kCounterClear = 0x08;
constexpr UCHAR kBandwidthMhz = 8;
constexpr ULONG kFullQuality = 100;
constexpr ULONG kFullLevel = 255;

struct RegisterValue {
    UCHAR Register;
    UCHAR Value;
};

// The loader's set-up before the first byte, and the set-up writes after it.
constexpr RegisterValue kLoaderSetup[] = {
    {MICROCODE_REG_LOADER, 0x40},          {MICROCODE_REG_LOAD_CONTROL_C, 0x04},
    {MICROCODE_REG_LOAD_CONTROL_B, 0x00},  {MICROCODE_REG_LOAD_ADDRESS_LOW, 0x00},
    {MICROCODE_REG_LOAD_CONTROL, 0x00},    {MICROCODE_REG_LOAD_ADDRESS_HIGH, 0x00},
    {MICROCODE_REG_LOAD_CONTROL, 0x00},
};
constexpr RegisterValue kChipSetup[] = {
    {MICROCODE_REG_CONFIG_15, 0x80}, {MICROCODE_REG_CONFIG_16, 0x41}, {MICROCODE_REG_CONFIG_17, 0x96},
    {MICROCODE_REG_CONFIG_07, 0x13}, {MICROCODE_REG_CONFIG_08, 0x38}, {MICROCODE_REG_CONFIG_09, 0xF5},
    {MICROCODE_REG_CONFIG_0A, 0x7B}, {MICROCODE_REG_CONFIG_0B, 0x26},
};
// Read in this order by the strength and quality queries, which drop the values.
constexpr UCHAR kStatusRegisters[] = {MICROCODE_REG_STATUS_23, MICROCODE_REG_STATUS_22,
                                      MICROCODE_REG_STATUS_21, MICROCODE_REG_STATUS_20};

// Keeps the first failure of a sequence whose steps all run.
struct FirstFailure {
    RESULT Result = RES_OK;
    // Returns the result of this step, not the stored one, so a caller can still branch on the
    // step it has just run.
    RESULT operator()(RESULT r) {
        if (Result == RES_OK) Result = r;
        return r;
    }
};

} // namespace

CMicrocodeDemod::CMicrocodeDemod(const FrontEndConfig* config, const DemodBoardConfig* board,
                                 CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
                                 CRegistrySettings* registry)
    : CDigitalDemodBase(config, board, bus, gpio, osServices, registry), m_powerState(0) {}

RESULT CMicrocodeDemod::Modify(UCHAR reg, UCHAR value, UCHAR mask) {
    return I2cModifyRegister(Chip(), reg, value, mask);
}

RESULT CMicrocodeDemod::Reset() {
    // The reset and the set-up both depend on timed waits, so nothing is started without the delay
    // service.
    if (!m_delay) return RES_NULL_ARG;
    // The image is outside input: nothing reaches the chip unless it passes.
    if (Firmware_CheckImage(FIRMWARE_MICROCODE_DEMOD) != RES_OK) return RES_NO_IMAGE;
    // This chip's line byte: 255 stands for line 5, and 0 is a line.
    if (m_board.ResetPin == DEMOD_NO_PIN) m_board.ResetPin = MICROCODE_DEFAULT_RESET_LINE;
    PulseLine(m_board.ResetPin, kResetLowMs, kResetSettleMs);
    // The flag is on just for the download and set-up and goes off again whatever they return. It
    // stays off until SetTsOutput or EnableOutput turns it on.
    SetPowerState(true);
    const RESULT result = DownloadAndSetUp();
    SetPowerState(false);
    return result;
}

// Stops at the first failed write, leaving the image partly loaded.
RESULT CMicrocodeDemod::Download() {
    const I2cChipAddress chip = Chip();
    RESULT result = RES_OK;
    for (const RegisterValue& step : kLoaderSetup)
        if ((result = I2cWriteRegister(chip, step.Register, step.Value)) != RES_OK) return result;
    // Used without a check of its own: Reset has validated the image before control gets here.
    const FirmwareImage* image = Firmware_GetImage(FIRMWARE_MICROCODE_DEMOD);
    // The load address is sent again for every byte, low half first: byte 0x1234 goes out with
    // 0x34 and then 0x12. Two address bytes reach 65,536 positions, so a larger image would wrap
    // onto its own start.
    for (ULONG i = 0; i < image->Size; ++i) {
        if ((result = I2cWriteRegister(chip, MICROCODE_REG_LOAD_CONTROL, 0x00)) != RES_OK ||
            (result = I2cWriteRegister(chip, MICROCODE_REG_LOAD_ADDRESS_LOW, (UCHAR)i)) != RES_OK ||
            (result = I2cWriteRegister(chip, MICROCODE_REG_LOAD_ADDRESS_HIGH, (UCHAR)(i >> 8))) != RES_OK ||
            (result = I2cWriteRegister(chip, MICROCODE_REG_LOAD_DATA, image->Data[i])) != RES_OK)
            return result;
    }
    return I2cWriteRegister(chip, MICROCODE_REG_LOAD_CONTROL, 0x00);
}

// A failed download still leaves the set-up to run; the first failure of
// either is the result.
RESULT CMicrocodeDemod::DownloadAndSetUp() {
    const I2cChipAddress chip = Chip();
    FirstFailure failure;
    failure(Download());
    failure(Modify(MICROCODE_REG_CONFIG_07, 0x00, 0x80));
    // Bits 1 and 2 are set and bit 0 follows the board option, so the low three bits become 6 or
    // 7. The mask leaves the counter control bits alone.
    failure(Modify(MICROCODE_REG_COUNTER, (UCHAR)((m_board.OptionFlag & 1) | 0x06), 0x07));
    failure(SoftReset());
    failure(PrepareSearch());
    UCHAR unused = 0;
    // This read only probes whether the chip answers; its value is not used. If it fails, the
    // register group below is skipped, but the final soft reset still runs.
    if (failure(I2cReadRegister(chip, MICROCODE_REG_CONFIG_07, &unused)) == RES_OK) {
        RESULT result = Modify(MICROCODE_REG_CONFIG_26, 0x80, 0x80);
        if (result == RES_OK) result = Modify(MICROCODE_REG_CONFIG_27, 0x01, 0x01);
        // Unlike the outer sequence, this group stops at its first failure, and that one result is
        // passed on.
        for (ULONG i = 0; i < sizeof(kChipSetup) / sizeof(kChipSetup[0]) && result == RES_OK; ++i)
            result = I2cWriteRegister(chip, kChipSetup[i].Register, kChipSetup[i].Value);
        failure(result);
    }
    failure(SoftReset());
    return failure.Result;
}

// Drives bit 0 low and then high with two read-modify-writes. The 5 ms wait follows even when one
// of them fails.
RESULT CMicrocodeDemod::SoftReset() {
    RESULT result = Modify(MICROCODE_REG_SOFT_RESET, 0x00, 0x01);
    if (result == RES_OK) result = Modify(MICROCODE_REG_SOFT_RESET, 0x01, 0x01);
    SleepMs(kSoftResetMs);
    return result;
}

// Sets bit 7 and clears bit 2 of the search register, so 0x07 becomes 0x83, then gives two loader
// registers the values they had before the download. A failure of any step is reported as one
// code, which hides the bus result.
RESULT CMicrocodeDemod::PrepareSearch() {
    const I2cChipAddress chip = Chip();
    if (Modify(MICROCODE_REG_SEARCH, 0x80, 0x84) != RES_OK ||
        I2cWriteRegister(chip, MICROCODE_REG_LOAD_CONTROL_B, 0x00) != RES_OK ||
        I2cWriteRegister(chip, MICROCODE_REG_LOAD_CONTROL_C, 0x04) != RES_OK)
        return MICROCODE_PREPARE_FAILED;
    return RES_OK;
}

// Waits before each read, so even an immediate match costs one interval. A failed read counts as
// no match and polling goes on.
RESULT CMicrocodeDemod::Poll(UCHAR reg, UCHAR mask) {
    for (ULONG poll = 0; poll < MICROCODE_POLLS; ++poll) {
        SleepMs(MICROCODE_POLL_MS);
        UCHAR value = 0;
        if (I2cReadRegister(Chip(), reg, &value) == RES_OK && (value & mask) == MICROCODE_POLL_MATCH)
            return RES_OK;
    }
    return MICROCODE_POLL_FAILED;
}

// Both results are dropped, so RES_OK does not mean that a signal was found; GetStatus tells that.
// The call blocks for the whole search.
RESULT CMicrocodeDemod::StartAcquisition() {
    PrepareSearch();
    Search();
    return RES_OK;
}

// Toggles bit 0 of the orientation register and writes the companion registers that go with the
// new state. Any failure becomes the search's own failure code.
RESULT CMicrocodeDemod::FlipOrientation(ULONG attempt) {
    const I2cChipAddress chip = Chip();
    UCHAR orientation = 0;
    if (I2cReadRegister(chip, MICROCODE_REG_ORIENTATION, &orientation) != RES_OK) return MICROCODE_SEARCH_FAILED;
    RESULT result = RES_OK;
    if (orientation & kOrientationBit) {
        if ((result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION, (UCHAR)(orientation & ~kOrientationBit))) == RES_OK &&
            (result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_67, 0x98)) == RES_OK &&
            (result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_6E, 0x3F)) == RES_OK)
            result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_C3, 0x06);
    } else {
        // The 0x6E register is written in this direction just for the fifth table entry, when
        // attempt modulo 5 is 4. For the other entries the condition short-circuits and the result
        // stays RES_OK from the write before.
        if ((result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION, (UCHAR)(orientation | kOrientationBit))) == RES_OK &&
            (result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_67, 0xAA)) == RES_OK &&
            (attempt % MICROCODE_SEARCH_SETTINGS != 4 ||
             (result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_6E, 0x05)) == RES_OK))
            result = I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_C3, 0xC6);
    }
    return result == RES_OK ? RES_OK : MICROCODE_SEARCH_FAILED;
}

RESULT CMicrocodeDemod::Search() {
    const I2cChipAddress chip = Chip();
    UCHAR orientation = 0;
    // The 0xC3 register has to agree with the orientation the chip is in now, using the same pair
    // of values as FlipOrientation: 0xC6 with bit 0 set, 0x06 with it clear.
    if (!m_bus || I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_6E, 0x3F) != RES_OK ||
        I2cReadRegister(chip, MICROCODE_REG_ORIENTATION, &orientation) != RES_OK ||
        I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION_C3,
                         (orientation & kOrientationBit) ? 0xC6 : 0x06) != RES_OK)
        return MICROCODE_SEARCH_FAILED;

    // k counts the attempts; an orientation change repeats an attempt, at
    // most twice in a row (f counts them).
    LONG k = 0;
    ULONG f = 0;
    for (;;) {
        const MicrocodeSearchSetting& setting = MICROCODE_SEARCH_TABLE[(ULONG)k % MICROCODE_SEARCH_SETTINGS];
        UCHAR search = 0;
        UCHAR option = 0;
        if (I2cReadRegister(chip, MICROCODE_REG_SEARCH, &search) != RES_OK ||
            I2cReadRegister(chip, MICROCODE_REG_SEARCH_OPTION, &option) != RES_OK ||
            I2cWriteRegister(chip, MICROCODE_REG_SEARCH, (UCHAR)((search & ~kSearchBits) | setting.SearchBits)) != RES_OK ||
            I2cWriteRegister(chip, MICROCODE_REG_SEARCH_OPTION, (UCHAR)((option & ~kOptionBit) | setting.OptionBit)) != RES_OK)
            return MICROCODE_SEARCH_FAILED;
        // The soft reset follows the new setting, and the chip gets another 100 ms before lock is
        // polled.
        SoftReset();
        SleepMs(kSearchSettleMs);

        if (Poll(MICROCODE_REG_LOCK, MICROCODE_LOCK_BIT) == RES_OK) {
            // Lock without frame sync points to the orientation, so it is flipped and the same
            // setting is tried again.
            if (Poll(MICROCODE_REG_FRAME, MICROCODE_FRAME_SYNC_MASK) != RES_OK) {
                if (FlipOrientation((ULONG)k) != RES_OK) return MICROCODE_SEARCH_FAILED;
                // With k = 2, the first two flips lower k to 1 and the increment below restores 2.
                // The third flip clears f and leaves k, so attempt 3 follows. On the last attempt
                // the decrement also keeps the end test from firing.
                if (++f > 2)
                    f = 0;
                else
                    --k;
            } else {
                UCHAR frame = 0;
                if (I2cReadRegister(chip, MICROCODE_REG_FRAME, &frame) != RES_OK) return MICROCODE_SEARCH_FAILED;
                const UCHAR figure = frame & kFrameFigure;
                UCHAR current = 0;
                // Stores the figure beside the kept bits: frame 0x25 shifts to 0x4A, and with 0x81
                // kept the register becomes 0xCB. If either access fails, control falls through to
                // the attempt count below.
                if (I2cReadRegister(chip, MICROCODE_REG_ORIENTATION, &current) == RES_OK &&
                    I2cWriteRegister(chip, MICROCODE_REG_ORIENTATION,
                                     (UCHAR)((current & kOrientationKeep) | (figure << 1))) == RES_OK) {
                    SoftReset();
                    return k == (LONG)MICROCODE_SEARCH_LAST_ATTEMPT ? MICROCODE_SEARCH_FAILED : RES_OK;
                }
            }
        }
        if (k == (LONG)MICROCODE_SEARCH_LAST_ATTEMPT) return MICROCODE_SEARCH_FAILED;
        ++k;
    }
}

// Joins four consecutive registers with the lowest byte first: 0x10, 0x27, 0, 0 gives 10,000.
ULONG CMicrocodeDemod::ReadCounter(UCHAR first) {
    ULONG value = 0;
    for (ULONG i = 0; i < 4; ++i) {
        UCHAR byte = 0;
        // A counter that cannot be read counts as 0.
        if (I2cReadRegister(Chip(), (UCHAR)(first + i), &byte) != RES_OK) return 0;
        value |= (ULONG)byte << (8 * i);
    }
    return value;
}

ULONG CMicrocodeDemod::Quality() {
    const I2cChipAddress chip = Chip();
    UCHAR unused = 0;
    for (UCHAR reg : kStatusRegisters) I2cReadRegister(chip, reg, &unused);
    UCHAR control = 0;
    I2cReadRegister(chip, MICROCODE_REG_COUNTER, &control);
    // From a control value of 0x1E the base is 0x06, and the writes below are 0x16, 0x1E, 0x16
    // and, after the wait, 0x06. The counters are read after that last write has stopped them.
    const UCHAR base = (UCHAR)(control & ~kCounterControl);
    // Clear the counters, count for 50 ms, latch them.
    I2cWriteRegister(chip, MICROCODE_REG_COUNTER, (UCHAR)(base | kCounterRun));
    I2cWriteRegister(chip, MICROCODE_REG_COUNTER, (UCHAR)(base | kCounterRun | kCounterClear));
    I2cWriteRegister(chip, MICROCODE_REG_COUNTER, (UCHAR)(base | kCounterRun));
    SleepMs(kCountMs);
    I2cWriteRegister(chip, MICROCODE_REG_COUNTER, base);
    const ULONG bits = ReadCounter(MICROCODE_REG_BIT_COUNT);
    const ULONG errors = ReadCounter(MICROCODE_REG_ERROR_COUNT);
    // Zero bits would divide by zero, and more errors than bits would wrap the unsigned
    // subtraction. Otherwise 1,000 bits with 50 errors give 95, rounded down.
    if (bits == 0 || errors > bits) return 0;
    // 64-bit: the share of a count above 42,949,672 bits would wrap in 32.
    return (ULONG)((ULONGLONG)(bits - errors) * kFullQuality / bits);
}

// The first argument is ignored. A quality request takes at least the 50 ms counting time; an
// unknown kind leaves the output untouched.
RESULT CMicrocodeDemod::GetStatus(ULONG, ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    const I2cChipAddress chip = Chip();
    switch (kind) {
    // Both kinds report the lock bit, and a failed read counts as not locked.
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED: {
        UCHAR lock = 0;
        *out = I2cReadRegister(chip, MICROCODE_REG_LOCK, &lock) == RES_OK && (lock & MICROCODE_LOCK_BIT) ? 1 : 0;
        return RES_OK;
    }
    // The level register runs opposite to strength: 0 gives 100, 51 gives 80 and 255 gives 0.
    case FE_STATUS_SIGNAL_STRENGTH: {
        UCHAR level = 0;
        if (I2cReadRegister(chip, MICROCODE_REG_LEVEL, &level) != RES_OK) level = 0;
        UCHAR unused = 0;
        for (UCHAR reg : kStatusRegisters) I2cReadRegister(chip, reg, &unused);
        *out = kFullQuality - (ULONG)level * kFullQuality / kFullLevel;
        return RES_OK;
    }
    case FE_STATUS_QUALITY: *out = Quality(); return RES_OK;
    default: return RES_WRONG_STATE;
    }
}

RESULT CMicrocodeDemod::SetParameter(ULONG id, const VOID* value, ULONG size) {
    if (!value) return RES_NULL_ARG;
    switch (id) {
    // Accepted without effect, so callers that set them for every demodulator do not fail here.
    case FE_PARAM_IF:
    case FE_PARAM_MODULATION: return RES_OK;
    case FE_PARAM_TS_OUTPUT:
        // One byte is needed; an empty value is accepted and changes nothing.
        if (size < 1) return RES_OK;
        return SetTsOutput(*(const UCHAR*)value != 0);
    default: return RES_NOT_SUPPORTED;
    }
}

RESULT CMicrocodeDemod::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    ULONG value = 0;
    switch (id) {
    // The bandwidth is a fixed 8, while the IF and modulation queries answer 0.
    case FE_PARAM_BANDWIDTH: value = kBandwidthMhz; break;
    case FE_PARAM_IF:
    case FE_PARAM_MODULATION: break;
    default: return RES_NOT_SUPPORTED;
    }
    // A short buffer gets nothing.
    if (size < sizeof(ULONG)) return RES_OK;
    RtlCopyMemory(out, &value, sizeof(value));
    return RES_OK;
}

RESULT CMicrocodeDemod::SetI2cGate(bool, ULONG) { return StubReturnZero(); }

RESULT CMicrocodeDemod::SetTsOutput(bool on) { return SetPowerState(on); }

RESULT CMicrocodeDemod::EnableOutput(bool on) { return SetPowerState(on); }

RESULT CMicrocodeDemod::SetAntennaPower(ULONG, ULONG) { return StubReturnZero(); }

// Records the state and cannot fail. The output switches and Reset share this one flag, so the
// last caller wins.
RESULT CMicrocodeDemod::SetPowerState(bool on) {
    m_powerState = on ? 1 : 0;
    return RES_OK;
}
