// CRqt6021B: construction, settings, the chip's register access, start-up,
// power modes, mode codes and the RF programming of the earlier revision.
#include "driver/tuners/Rqt6021B.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/tuners/Rqt6021BTables.h"
#include "driver/tuners/Rqt6021Synthesizer.h"
#include "driver/tuning/BusResult.h"

namespace {

// Inside this driver a transfer fails only with a status of 9 or more.

// The jobs this revision gives to registers that revision A names otherwise.
constexpr UCHAR REG_AGC = RQT6021_REG_SECAM_PATH;        // 0x1B bits 4-5: AGC running
constexpr UCHAR REG_RF_GAIN = RQT6021_REG_CAL_GAIN;      // 0x1C bits 2-6
constexpr UCHAR REG_LOW_BAND = RQT6021_REG_RF_CAL;       // 0x1D: low VHF tracking
constexpr UCHAR REG_SYNTH_STEP_A = RQT6021_REG_MAIN_PLL_LOAD;   // 0x13 bits 3-7
constexpr UCHAR REG_SYNTH_STEP_B = RQT6021_REG_CAL_PLL_LOAD;    // 0x16
constexpr UCHAR REG_TRIGGER = RQT6021_REG_CAL_TRIGGER;   // 0x23

// Waited after opening and again after closing the gate, so a register transfer takes at least 10
// ms whatever its length.
constexpr ULONG GATE_SETTLE_MS = 5;
constexpr ULONG SHORT_WAIT_MS = 5;
constexpr ULONG PASS_SETTLE_MS = 30;
constexpr ULONG POWER_MODE_SETTLE_MS = 20;
constexpr ULONG RF_STEP_MS = 10;
constexpr ULONG RF_CAL_MS = 60;
constexpr ULONG AGC_FREEZE_MS = 1000;

constexpr ULONG START_RF_HZ = 500000000;
// The calibration signal of a low-side mode lies 1.25 MHz below the RF and the oscillator 0.25 MHz
// below it. The oscillator is therefore 1 MHz above the signal, the same distance that
// HIGH_SIDE_LO_EXTRA_HZ gives the other modes.
constexpr ULONG LOW_SIDE_CAL_OFFSET_HZ = 1250000;
constexpr ULONG LOW_SIDE_LO_OFFSET_HZ = 250000;
constexpr ULONG HIGH_SIDE_LO_EXTRA_HZ = 1000000;

constexpr UCHAR BIT(ULONG n) { return (UCHAR)(1u << n); }
constexpr UCHAR SETUP_BITS = 0x18;          // register 0x03 bits 3 and 4
constexpr UCHAR CAL_MODE_BITS = 0x03;       // register 0x06 bits 0-1
constexpr UCHAR IF_LEVEL_BITS = 0x1C;       // register 0x06 bits 2-4
constexpr UCHAR AGC_BITS = 0x60;            // register 0x06 bits 5-6
constexpr UCHAR AGC_RUN_BITS = 0x30;        // register 0x1B bits 4-5
constexpr UCHAR DC_TO_DC_BIT = BIT(3);      // register 0x0C

// A setting with any other value leaves the bit as the synthesiser table has it.
constexpr ULONG DC_TO_DC_FORCE_OFF = 0, DC_TO_DC_FORCE_ON = 1;

// Bits 5-7 of register 0x05 for a power mode.
bool PowerModeBits(ULONG mode, UCHAR* bits) {
    // Indexed by the power mode, 0 to 4. Mode 0 clears all three bits and mode 1 sets them all.
    static constexpr UCHAR MODE_BITS[] = {0x00, 0xE0, 0xC0, 0x80, 0xA0};
    if (mode >= ARRAYSIZE(MODE_BITS)) return false;
    *bits = MODE_BITS[mode];
    return true;
}

// The mode code of a KS analog video standard.
ULONG AnalogModeCode(ULONG videoStandard) {
    // The cases match single flags. A value with several flags set, such as 0x3, matches none and
    // gets the PAL-B code.
    switch (videoStandard) {
    case 0x1: case 0x2: case 0x4: case 0x200: case 0x400: case 0x100000:
        return RQT6021_CODE_ANALOG_6MHZ;
    case 0x40: case 0x80: case 0x8000:
        return RQT6021_CODE_PAL_GH;
    case 0x100:
        return RQT6021_CODE_PAL_I;
    case 0x20: case 0x2000: case 0x10000: case 0x20000:
        return RQT6021_CODE_PAL_DK;
    case 0x40000:
        return RQT6021_CODE_SECAM_L;
    case 0x80000:
        return RQT6021_CODE_SECAM_L1;
    default:   // PAL-B and SECAM-B, and every other value
        return RQT6021_CODE_PAL_B;
    }
}

constexpr Rqt6021Revision REVISION_B = {
    true,                // requests of at least the standard's size
    false,               // no DMB-TH
    false,               // 8VSB/QAM at the requested frequency
    false,               // a wake forgets an ATSC tune
    RES_NOT_SUPPORTED,   // unlisted capability standards
    50,                  // 32-byte analog TV answer: 50 ms settling
    true,                // "EnableAutoOffset" written back
    false,               // ATSC and cable levels 6 and 1 whatever the kind
};

} // namespace

// Unlike the revision A driver, this one writes to the chip while it is constructed. The
// addresses, the delay object and the settings come first because the start-up uses them. After an
// early return the parts are not marked as on.
CRqt6021B::CRqt6021B(const FrontEndConfig* config, const TunerConfig* tunerConfig,
                     CSerialBus* bus, CGpio* gpio, CAudioDecoderAdapter* audio,
                     CVideoDecoderAdapter* video, COsServicesBase* osServices,
                     CRegistrySettings* registry)
    : CRqt6021Tuner(REVISION_B, tunerConfig, bus, gpio, audio, video, osServices, registry),
      m_abort(0), m_address(0), m_secondAddress(0), m_regs{}, m_powerMode(0), m_modeCode(0),
      m_rfFrequency(0), m_ifFrequency(0), m_referenceWidth(0), m_agcOption(0), m_ifLevel(0),
      m_dcToDc(0), m_freezeAgc(0) {
    if (!bus || !osServices || !registry || !config) return;
    m_address = config->TunerAddress;
    m_secondAddress = config->AnalogDemodAddress;
    // Without the delay object WaitMs returns at once, and the start-up would run without its
    // settling times.
    if (!CreateDelay()) return;

    ReadSetting("DCToDCSetting", 0, true, &m_dcToDc);
    ReadSetting("RQT6021_Freeze_AGC", 0, true, &m_freezeAgc);
    ReadSettings();
    if (InitializeChip(false) != RES_OK) return;
    MarkBoundPartsOn();
}

CRqt6021B::~CRqt6021B() = default;

RESULT CRqt6021B::Initialize() { return InitializeChip(false); }

void CRqt6021B::AbortTuning() { InterlockedExchange(&m_abort, 1); }

void CRqt6021B::WaitMs(ULONG ms) {
    if (m_delay) m_delay->SleepMs((LONG)ms);
}

// --- register access -------------------------------------------------------------

RESULT CRqt6021B::SetI2cGate(bool open) {
    RESULT result = RES_OK;
    const ULONG mode = m_tunerConfig.GateMode;
    // Just these two modes have a gate to move. In the others the call does nothing but wait, and
    // it succeeds.
    if (mode == TUNER_GATE_ANALOG_DEMOD || mode == TUNER_GATE_DIGITAL_DEMOD)
        result = Tuner_SetGate(&m_tunerConfig, nullptr, open);
    WaitMs(GATE_SETTLE_MS);
    return result;
}

// Sends the shadow registers, not values from the caller: whoever changes a register stores it in
// m_regs first and then names the range to send.
RESULT CRqt6021B::WriteRegisters(ULONG first, ULONG count) {
    // Subtracting from the register count instead of adding first and count keeps a huge count
    // from wrapping round and passing the check.
    if (first > RQT6021_REGISTER_COUNT || count > RQT6021_REGISTER_COUNT - first)
        return RES_INVALID_ARG;
    if (!m_tunerBus) return RES_NULL_ARG;
    // One byte more than the registers, for the register number in front.
    UCHAR message[RQT6021_REGISTER_COUNT + 1];
    message[0] = (UCHAR)first;
    for (ULONG i = 0; i < count; ++i) message[1 + i] = m_regs[first + i];
    RESULT result = SetI2cGate(true);
    if (result != RES_OK) return result;
    const RESULT written = m_tunerBus->Write(m_address, message, count + 1);
    // The gate closes also after a refused write, so that the demodulator
    // behind it keeps its own bus.
    result = SetI2cGate(false);
    // A failed transfer outweighs the result of closing the gate. A status that is no bus failure
    // is dropped in favour of the gate's.
    return IsBusFailure(written) ? written : result;
}

// The buffer must have room for all the registers: no register number is sent, so the read starts
// at the first one and even a single value costs a full read.
RESULT CRqt6021B::ReadAll(UCHAR* buffer) {
    if (!m_tunerBus) return RES_NULL_ARG;
    RESULT result = SetI2cGate(true);
    if (result != RES_OK) return result;
    const RESULT read = m_tunerBus->WriteRead(m_address, nullptr, 0, buffer, RQT6021_REGISTER_COUNT);
    result = SetI2cGate(false);
    return IsBusFailure(read) ? read : result;
}

RESULT CRqt6021B::ReadStatusRegisters() {
    UCHAR buffer[RQT6021_REGISTER_COUNT] = {};
    const RESULT result = ReadAll(buffer);
    if (result != RES_OK) return result;   // the shadow keeps what it held
    // The copy stops at the last divider register. Those above keep the values the driver wrote,
    // which it still needs for its bit changes.
    for (ULONG i = 0; i <= RQT6021_REG_MAIN_PLL_N0; ++i) m_regs[i] = buffer[i];
    return RES_OK;
}

// Takes over register 0x03 alone, so changes prepared in other shadow registers are not lost to
// the read.
RESULT CRqt6021B::ReadRegister() {
    UCHAR buffer[RQT6021_REGISTER_COUNT] = {};
    const RESULT result = ReadAll(buffer);
    if (result != RES_OK) return result;
    m_regs[RQT6021_REG_BAND] = buffer[RQT6021_REG_BAND];
    return RES_OK;
}

// --- start-up, power and modes -------------------------------------------------------

RESULT CRqt6021B::RunCalibrationPasses() {
    RESULT r;
    // A pass loads one block from register 0x05 on, sets register 0x03, loads a second block and
    // ends with a write to the RF filter. The waits let the chip settle before the next step
    // depends on it.
    for (const Rqt6021BCalPass& pass : RQT6021B_CAL_PASSES) {
        for (ULONG i = 0; i < ARRAYSIZE(pass.First); ++i)
            m_regs[RQT6021_REG_POWER_STANDARD + i] = pass.First[i];
        r = WriteRegisters(RQT6021_REG_POWER_STANDARD, ARRAYSIZE(pass.First));
        if (IsBusFailure(r)) return r;
        WaitMs(SHORT_WAIT_MS);
        m_regs[RQT6021_REG_BAND] = 0xC6;
        r = WriteRegister(RQT6021_REG_BAND);
        if (IsBusFailure(r)) return r;
        WaitMs(SHORT_WAIT_MS);
        for (ULONG i = 0; i < ARRAYSIZE(pass.Second); ++i)
            m_regs[RQT6021_REG_POWER_STANDARD + i] = pass.Second[i];
        r = WriteRegisters(RQT6021_REG_POWER_STANDARD, ARRAYSIZE(pass.Second));
        if (IsBusFailure(r)) return r;
        WaitMs(SHORT_WAIT_MS);
        m_regs[RQT6021_REG_RF_FILTER] = 0xDF;
        r = WriteRegister(RQT6021_REG_RF_FILTER);
        if (IsBusFailure(r)) return r;
        WaitMs(PASS_SETTLE_MS);
    }
    // The passes leave their own values in register 0x06. 0x64 sets both AGC bits and IF level 1,
    // with the calibration mode in bits 0-1 off.
    m_regs[RQT6021_REG_IF_LEVEL] = 0x64;
    r = WriteRegister(RQT6021_REG_IF_LEVEL);
    if (IsBusFailure(r)) return r;
    m_regs[RQT6021_REG_BAND] = 0xC6;
    r = WriteRegister(RQT6021_REG_BAND);
    return IsBusFailure(r) ? r : RES_OK;
}

// Brings the chip from any state to a known one: the whole start image, the two sequences, the
// calibration passes if asked for, then power and standard. It overwrites the shadow, the mode
// code and m_rfFrequency, so a caller in the middle of a tune has to put its own back.
RESULT CRqt6021B::InitializeChip(bool full) {
    m_rfFrequency = START_RF_HZ;
    for (ULONG i = 0; i < RQT6021_REGISTER_COUNT; ++i) m_regs[i] = RQT6021B_START_IMAGE[i];
    RESULT r = WriteRegisters(RQT6021_REG_ID, RQT6021_REGISTER_COUNT);
    if (IsBusFailure(r)) return r;
    // All values go to the same register one after the other, so the order in the table is part of
    // the start-up.
    for (UCHAR value : RQT6021B_START_SEQUENCE) {
        m_regs[RQT6021_REG_START] = value;
        r = WriteRegister(RQT6021_REG_START);
        if (IsBusFailure(r)) return r;
    }
    for (UCHAR value : RQT6021B_TRIGGER_SEQUENCE) {
        m_regs[REG_TRIGGER] = value;
        r = WriteRegister(REG_TRIGGER);
        if (IsBusFailure(r)) return r;
    }
    if (full) {
        r = RunCalibrationPasses();
        if (IsBusFailure(r)) return r;
    }

    SetPowerMode(RQT6021_POWER_ON);
    // Mode 5 (analog B) until the first tune sets its own.
    SetStandard(RQT6021_CODE_PAL_B);

    // Option 1 gives 3, which puts 0x60 into register 0x06; option 2 gives 2, or 0x40; any other
    // value clears both bits. SetStandard and ApplyTuneIfLevel keep these bits, so they hold for
    // later tunes.
    m_agcOption = m_tunerConfig.OptionBits == 1 ? 3 : m_tunerConfig.OptionBits == 2 ? 2 : 0;
    UCHAR& reg6 = m_regs[RQT6021_REG_IF_LEVEL];
    reg6 = (UCHAR)((reg6 & ~AGC_BITS) | (m_agcOption << 5));
    m_regs[RQT6021_REG_BAND] |= BIT(6);
    m_regs[RQT6021_REG_THERMOMETER] &= (UCHAR)~BIT(4);
    // The range starts at register 0x01, so the number of the last divider register is also the
    // count: 15 registers, 0x01 to 0x0F.
    return WriteRegisters(RQT6021_REG_THERMOMETER, RQT6021_REG_MAIN_PLL_N0);
}

RESULT CRqt6021B::SetPowerMode(ULONG mode) {
    UCHAR bits = 0;
    // An unknown mode is refused before the recorded mode or the register changes.
    if (!PowerModeBits(mode, &bits)) return RES_NOT_SUPPORTED;
    m_powerMode = mode;
    UCHAR& reg5 = m_regs[RQT6021_REG_POWER_STANDARD];
    // The lower five bits hold the standard that SetStandard put there and stay as they are.
    reg5 = (UCHAR)((reg5 & 0x1F) | bits);
    const RESULT r = WriteRegister(RQT6021_REG_POWER_STANDARD);
    if (IsBusFailure(r)) return r;
    WaitMs(POWER_MODE_SETTLE_MS);
    return r;
}

// The code is the row number in the mode table. Codes past the end and rows marked invalid are
// refused with nothing changed; otherwise the shadow is updated in full before the first write.
RESULT CRqt6021B::SetStandard(ULONG code) {
    if (code >= RQT6021B_MODE_COUNT || !RQT6021B_MODE_TABLE[code].Valid) return RES_NOT_SUPPORTED;
    const Rqt6021BModeRow& row = RQT6021B_MODE_TABLE[code];
    const bool kind1 = m_tunerConfig.AnalogDemodKind == TUNER_ANALOG_DEMOD_KIND1;
    const bool fm = code == RQT6021_CODE_FM;
    // FM with an IF demodulator of kind 1 uses an IF of its own, and the FM bit is then left off
    // as well.
    m_ifFrequency = fm && kind1 ? RQT6021B_FM_IF_KIND1_HZ : row.IfHz;
    m_referenceWidth = row.ReferenceWidthHz;
    const bool fmBit = row.FmBit && !(fm && (m_tunerConfig.FmOption == 1 || kind1));

    UCHAR& reg5 = m_regs[RQT6021_REG_POWER_STANDARD];
    reg5 = (UCHAR)((reg5 & 0xE0) | row.Standard);
    UCHAR& reg6 = m_regs[RQT6021_REG_IF_LEVEL];
    // Keeps the AGC bits and builds the rest anew, which also clears the calibration mode. With
    // AGC bits 0x60, IF level 6 and no FM bit the result is 0x60 + 0x18 = 0x78.
    reg6 = (UCHAR)((reg6 & AGC_BITS) | ((m_ifLevel & 7) << 2) | (fmBit ? BIT(7) : 0));
    UCHAR& reg0c = m_regs[RQT6021_REG_MAIN_PLL_BAND];
    reg0c = (UCHAR)((reg0c & ~BIT(7)) | (row.DigitalBit ? BIT(7) : 0));
    m_regs[RQT6021_REG_IF_FILTER] = row.IfFilter;
    m_modeCode = code;

    // Two registers in one transfer: 0x05 with the standard and 0x06 with the level.
    RESULT r = WriteRegisters(RQT6021_REG_POWER_STANDARD, 2);
    if (IsBusFailure(r)) return r;
    r = WriteRegister(RQT6021_REG_MAIN_PLL_BAND);
    if (IsBusFailure(r)) return r;
    return WriteRegister(RQT6021_REG_IF_FILTER);
}

RESULT CRqt6021B::ApplyAnalogStandard(ULONG videoStandard) {
    return SetStandard(AnalogModeCode(videoStandard));
}

RESULT CRqt6021B::ApplyTuneIfLevel(ULONG level) {
    // Three bits are kept, so a level of 9 would become 1. The level is remembered because
    // SetStandard writes it into register 0x06 again.
    m_ifLevel = level & 7;
    UCHAR& reg6 = m_regs[RQT6021_REG_IF_LEVEL];
    reg6 = (UCHAR)((reg6 & ~IF_LEVEL_BITS) | (m_ifLevel << 2));
    return WriteRegister(RQT6021_REG_IF_LEVEL);
}

// --- synthesisers and RF ------------------------------------------------------------

RESULT CRqt6021B::ProgramMainSynthesizer(ULONG frequencyHz) {
    const Rqt6021PllRow& row = Rqt6021_Row(RQT6021B_MAIN_PLL_TABLE, frequencyHz);
    // Bit 7 of the table's byte is dropped, since in register 0x0C that bit marks a digital
    // standard and belongs to SetStandard.
    UCHAR divider = (UCHAR)(row.BandByte & 0x7F);
    if (m_dcToDc == DC_TO_DC_FORCE_OFF) divider &= (UCHAR)~DC_TO_DC_BIT;
    else if (m_dcToDc == DC_TO_DC_FORCE_ON) divider |= DC_TO_DC_BIT;
    UCHAR& reg0c = m_regs[RQT6021_REG_MAIN_PLL_BAND];
    reg0c = (UCHAR)((reg0c & 0x80) | divider);
    // This fills the shadow and sends nothing; the caller's next block write carries the band byte
    // and the divider together.
    Rqt6021_SetDivider(m_regs, RQT6021_REG_MAIN_PLL_BAND, row, frequencyHz);
    return RES_OK;
}

void CRqt6021B::ProgramCalSynthesizer(ULONG frequencyHz) {
    Rqt6021_ProgramCalSynthesizer(m_regs, Rqt6021_Row(RQT6021B_CAL_PLL_TABLE, frequencyHz), frequencyHz);
}

// Tunes in two stages. The synthesisers are first set for a calibration near the RF and the chip
// is given time to run it; then the calibration mode ends and the oscillator goes to RF plus IF.
// The fixed waits of a normal tune add up to 5 + 10 + 60 + 5 = 80 ms, on top of the gate waits of
// each transfer.
RESULT CRqt6021B::SetRfFrequency(ULONG frequencyHz) {
    if (!m_delay || !m_tunerBus) return RES_NULL_ARG;
    const ULONG f = frequencyHz;
    m_rfFrequency = f;
    RESULT r;

    // A chip that lost its set-up is started over, calibration included.
    ReadRegister();
    if ((m_regs[RQT6021_REG_BAND] & SETUP_BITS) != SETUP_BITS) {
        // InitializeChip selects the PAL-B code and the start frequency, so the mode code is saved
        // here, and the frequency, standard and IF level are set again after it.
        const ULONG code = m_modeCode;
        InitializeChip(true);
        m_rfFrequency = f;
        SetStandard(code);
        r = ApplyTuneIfLevel(m_ifLevel);
        if (IsBusFailure(r)) return r;
    }

    const bool lowSide = Rqt6021B_IsLowSideMode(m_modeCode);
    // The AGC is held still just in low-side modes and just when the setting is exactly 1. Its run
    // bits are cleared before the first synthesiser step and set again at the very end.
    const bool freeze = lowSide && m_freezeAgc == 1;
    if (freeze) {
        m_regs[REG_AGC] &= (UCHAR)~AGC_RUN_BITS;
        r = WriteRegister(REG_AGC);
        if (IsBusFailure(r)) return r;
    }

    struct Step {
        UCHAR Register;
        UCHAR Value;
    };
    UCHAR& reg3 = m_regs[RQT6021_REG_BAND];
    // Just the band in bits 0-2 changes. The set-up bits keep what was read from the chip.
    reg3 = (UCHAR)((reg3 & ~7) | Rqt6021_Row(RQT6021_REG3_BAND_TABLE, f).Value);
    r = WriteRegister(RQT6021_REG_BAND);
    if (IsBusFailure(r)) return r;
    m_regs[REG_SYNTH_STEP_A] = (UCHAR)((m_regs[REG_SYNTH_STEP_A] & 0x07) | 0x60);
    // Sent in this order. The values are the first half of a pair: after the filter is set, both
    // step registers go from 0x60 to 0x40 and the trigger from 0xCC to 0xEC, so bit 5 changes in
    // all three.
    const Step prepare[] = {{REG_SYNTH_STEP_B, 0x60}, {REG_LOW_BAND, 0x00}, {REG_TRIGGER, 0xCC}};
    r = WriteRegister(REG_SYNTH_STEP_A);
    if (IsBusFailure(r)) return r;
    for (const Step& step : prepare) {
        m_regs[step.Register] = step.Value;
        r = WriteRegister(step.Register);
        if (IsBusFailure(r)) return r;
    }

    UCHAR& reg6 = m_regs[RQT6021_REG_IF_LEVEL];
    // Calibration mode stays on until both synthesisers, the gain and the filter have been set and
    // the calibration wait is over.
    reg6 |= CAL_MODE_BITS;
    const ULONG halfWidth = m_referenceWidth / 2;
    // For 474 MHz with a reference width of 8 MHz the calibration signal is at 478 MHz and the
    // oscillator at 479 MHz. For 100 MHz in a low-side mode they are at 98.75 and 99.75 MHz.
    ProgramCalSynthesizer(lowSide ? f - LOW_SIDE_CAL_OFFSET_HZ : f + halfWidth);
    ProgramMainSynthesizer(lowSide ? f - LOW_SIDE_LO_OFFSET_HZ
                                   : f + halfWidth + HIGH_SIDE_LO_EXTRA_HZ);
    r = WriteRegisters(RQT6021_REG_POWER_STANDARD,
                       RQT6021_REG_MAIN_PLL_N0 - RQT6021_REG_POWER_STANDARD + 1);
    if (IsBusFailure(r)) return r;
    WaitMs(SHORT_WAIT_MS);

    const Rqt6021Reg28Row& gain = Rqt6021_Row(RQT6021B_REG28_TABLE, f);
    // A goes to bits 4-6 and B to bits 2-3, and mask 0x83 keeps the others. A = 5 and B = 2 add
    // 0x50 + 0x08 = 0x58.
    m_regs[REG_RF_GAIN] = (UCHAR)((m_regs[REG_RF_GAIN] & 0x83) | ((gain.A & 7) << 4) |
                                  ((gain.B & 3) << 2));
    r = WriteRegister(REG_RF_GAIN);
    if (IsBusFailure(r)) return r;

    // The upper three bits come from one table and the lower five from the other, each looked up
    // by frequency on its own.
    m_regs[RQT6021_REG_RF_FILTER] =
        (UCHAR)((Rqt6021_Row(RQT6021B_REG4_HIGH_TABLE, f).Value << 5) |
                (Rqt6021_Row(RQT6021_REG4_TABLE, f).Value & 0x1F));
    static const UCHAR filterSteps[] = {RQT6021_REG_RF_FILTER, RQT6021_REG_BAND,
                                        RQT6021_REG_RF_FILTER, RQT6021_REG_BAND};
    // The two registers are written twice in turn with unchanged values; it is the writes that
    // count here, so the repeated ones are not redundant by value.
    for (UCHAR reg : filterSteps) {
        r = WriteRegister(reg);
        if (IsBusFailure(r)) return r;
    }

    m_regs[REG_SYNTH_STEP_A] = (UCHAR)((m_regs[REG_SYNTH_STEP_A] & 0x07) | 0x40);
    r = WriteRegister(REG_SYNTH_STEP_A);
    if (IsBusFailure(r)) return r;
    m_regs[REG_SYNTH_STEP_B] = 0x40;
    r = WriteRegister(REG_SYNTH_STEP_B);
    if (IsBusFailure(r)) return r;
    WaitMs(RF_STEP_MS);
    m_regs[REG_TRIGGER] = 0xEC;
    r = WriteRegister(REG_TRIGGER);
    if (IsBusFailure(r)) return r;
    // The calibration started by the trigger needs this time. Leaving calibration mode earlier
    // would cut it short.
    WaitMs(RF_CAL_MS);

    reg6 &= (UCHAR)~CAL_MODE_BITS;
    r = WriteRegister(RQT6021_REG_IF_LEVEL);
    if (IsBusFailure(r)) return r;
    r = WriteRegister(RQT6021_REG_BAND);
    if (IsBusFailure(r)) return r;

    // Above this frequency register 0x1D keeps the 0x00 written before the calibration.
    if (f <= RQT6021B_REG29_TOP_HZ) {
        m_regs[REG_LOW_BAND] = Rqt6021_Row(RQT6021B_REG29_TABLE, f).Value;
        r = WriteRegister(REG_LOW_BAND);
        if (IsBusFailure(r)) return r;
    }

    // The block write below includes register 0x03, so its current state is fetched from the chip
    // first and sent back unchanged.
    ReadRegister();
    reg6 &= (UCHAR)~CAL_MODE_BITS;
    UCHAR& reg7 = m_regs[RQT6021_REG_RF_BAND];
    reg7 = (UCHAR)((reg7 & ~7) | Rqt6021_Row(RQT6021B_REG7_TABLE, f).Value);
    // Replaces the calibration frequency with the real one, the RF plus the IF of the current
    // standard. It reaches the chip with the next write, together with the RF band in register
    // 0x07.
    ProgramMainSynthesizer(f + m_ifFrequency);
    r = WriteRegisters(RQT6021_REG_THERMOMETER, RQT6021_REG_MAIN_PLL_N0);
    if (IsBusFailure(r)) return r;

    if (freeze) {
        // The oscillator has moved to its final place, and the AGC is started again only after a
        // second, so a tune with this setting takes that much longer.
        WaitMs(AGC_FREEZE_MS);
        m_regs[REG_AGC] |= AGC_RUN_BITS;
        r = WriteRegister(REG_AGC);
        return IsBusFailure(r) ? r : RES_OK;
    }
    WaitMs(SHORT_WAIT_MS);
    return RES_OK;
}
