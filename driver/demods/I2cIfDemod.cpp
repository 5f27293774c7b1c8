/*
 * Drives an analog IF demodulator through 8-bit registers, using a bus adapter and a register map
 * that the object creates and owns. Construction reads the registry settings, saves one
 * board-owned set-up register and then runs Reinitialize, whose steps lead into SetVideoStandard.
 * m_status gates most operations, while a few check only that the register map exists.
 * SetVideoStandard skips a standard equal to m_standard, so code that must force a rewrite zeroes
 * that field first. Several setters write the same registers as the two Configure methods, so the
 * latest call decides.
 */
#include "driver/demods/I2cIfDemod.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cIfDemodRegisters.h"
#include "driver/demods/Subaddr16RegisterBus.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/registry/Registry.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/ks.h"

namespace {

constexpr LONG SETUP_SETTLE_MS = 100;
constexpr ULONG STANDARD_DONE_VALUE = 0x62;
constexpr ULONG SECAM_L_OPTION_VALUE = 8;
constexpr UCHAR BOARD_VARIANT_SECAM_L_OPTION = 1;
constexpr ULONG SETUP_C_ALTERNATE = 0x08;
constexpr ULONG DECODER_OPTIONS_ALTERNATE = 0x20;
constexpr ULONG FAST_AGC_SPEED = 192;
constexpr ULONG AGC_SPEED_BIT7 = 0x80;
constexpr ULONG SIGNAL_PRESENT_MAX_LEVEL = 112;

// Set-up values of 0x5A8, 0x5AA, 0x5AC by set-up variant (0, 1).
struct SetupValues {
    ULONG a, b, c;
};
constexpr SetupValues SETUP_VALUES[2] = {{4, 43, 3}, {3, 26, 2}};

ULONG LowByte(ULONG value) { return value & 0xFF; }

bool InSet(ULONG value, const UCHAR* set, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        if (set[i] == value) return true;
    return false;
}

} // namespace

CI2cIfDemod::CI2cIfDemod(ULONG setupVariant, ULONG clearAgcBit7, HalBusFunctionTable* decoderBus,
                         COsServicesBase* osServices, CAudioDecoderAdapter* audio)
    : CAnalogIfDemodBase(audio), m_adapter(nullptr), m_registers(nullptr),
      m_osServices(osServices), m_registry(nullptr), m_setupVariant(setupVariant),
      m_clearAgcBit7(clearAgcBit7), m_alternateConfig(0), m_savedSetupC(0), m_savedSecamLOption(0),
      m_secamLOptionSet(false),
      m_ignoreAfcMapping(0), m_fastAgc(0), m_dacVideoGain(0) {
    // Without a bus handle the adapter answers RES_NOT_INITIALIZED and the driver works on
    // values of 0.
    m_adapter = new CSubaddr16RegisterBus(decoderBus);
    if (m_adapter) m_registers = new CI2cIfDemodRegisters(m_adapter);
    if (!m_registers || !osServices || !audio) return;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    m_registry = osServices->CreateRegistry(nullptr);
    if (!m_registry) return;

    ULONG value = 0;
    m_registry->ReadDword("DAC_VideoGain", &value, DEMOD_SETTINGS_SUBKEY, 0);
    m_dacVideoGain = (UCHAR)value;
    if (m_dacVideoGain) Write(I2C_IF_DAC_GAIN, m_dacVideoGain);
    value = 0;
    m_registry->ReadDword("Ignore_AFC_Mapping", &value, DEMOD_SETTINGS_SUBKEY, 0);
    m_ignoreAfcMapping = (UCHAR)value;
    value = 0;
    m_registry->ReadDword("Fast_AGC_Speed", &value, DEMOD_SETTINGS_SUBKEY, 0);
    m_fastAgc = (UCHAR)value;
    if (m_fastAgc) Write(I2C_IF_AGC_SPEED, FAST_AGC_SPEED);

    m_fmIf = I2C_IF_FM_IF_HZ;
    // Must come before Reinitialize, which overwrites this register with 3 or 2. Neither has bit 3
    // set, so a later read would lose the alternate configuration as well as the value the
    // destructor puts back.
    m_savedSetupC = (UCHAR)Read(I2C_IF_SETUP_C);
    m_alternateConfig = (m_savedSetupC & SETUP_C_ALTERNATE) ? 1 : 0;
    // Reinitialize and the public methods it calls return at once unless m_status is RES_OK, so it
    // is set first.
    m_status = RES_OK;
    Reinitialize();
}

CI2cIfDemod::~CI2cIfDemod() {
    // The saved value goes back while the register map still exists; the map was built on the
    // adapter and is therefore deleted before it.
    if (m_registers) Write(I2C_IF_SETUP_C, m_savedSetupC);
    m_status = RES_NOT_INITIALIZED;
    delete m_registers;
    m_registers = nullptr;
    delete m_adapter;
    m_adapter = nullptr;
    delete m_delay;
    m_delay = nullptr;
    delete m_registry;
    m_registry = nullptr;
}

ULONG CI2cIfDemod::Read(ULONG address) const { return LowByte(m_registers->Read(address)); }

void CI2cIfDemod::Write(ULONG address, ULONG value) const {
    m_registers->Write(address, LowByte(value));
}

void CI2cIfDemod::SetAgcStep(ULONG step) const { Write(I2C_IF_AGC_STEP, step & 0x7F); }

// The speed sits in bits 3-7 and the low three bits are kept: speed 8 over a register value of 4
// gives 8 * 8 | 4 = 0x44.
void CI2cIfDemod::SetLoopSpeedField(ULONG speed) const {
    Write(I2C_IF_LOOP_SPEED, ((speed & 31) * 8) | (Read(I2C_IF_LOOP_SPEED) & 7));
}

bool CI2cIfDemod::SecamL() const {
    return m_standard == KS_AnalogVideo_SECAM_L || m_standard == KS_AnalogVideo_SECAM_L1;
}

void CI2cIfDemod::ClearAgcBit7() const {
    if (m_clearAgcBit7) Write(I2C_IF_AGC_SPEED, Read(I2C_IF_AGC_SPEED) & ~AGC_SPEED_BIT7);
}

// The chip set-up of construction; then the standard held before is applied
// again.
RESULT CI2cIfDemod::Reinitialize() {
    if (m_status != RES_OK) return m_status;
    // With m_standard at 0 the SetVideoStandard call below sees a change and writes the held
    // standard again. A held value of 0 still matches, so no standard is written then.
    const ULONG standard = m_standard;
    m_standard = 0;
    SetActive(true);
    Write(I2C_IF_LOOP_SPEED, 4);
    Write(I2C_IF_SETUP_CLEAR, 0);
    Sleep(SETUP_SETTLE_MS);
    const SetupValues& setup = SETUP_VALUES[m_setupVariant == 1 ? 1 : 0];
    Write(I2C_IF_SETUP_A, setup.a);
    Write(I2C_IF_SETUP_B, setup.b);
    Write(I2C_IF_SETUP_C, setup.c);
    SetVideoStandard(standard);
    Write(I2C_IF_OUTPUT_SELECT, 2);
    if (m_alternateConfig)
        Write(I2C_IF_DECODER_OPTIONS, Read(I2C_IF_DECODER_OPTIONS) | DECODER_OPTIONS_ALTERNATE);
    Write(I2C_IF_STANDARD_DONE, STANDARD_DONE_VALUE);
    Write(I2C_IF_DAC_GAIN, m_dacVideoGain);
    ClearAgcBit7();
    return RES_OK;
}

// Any argument other than TUNER_STANDARD_ANALOG_TV selects FM. The FM branch leaves m_standard
// alone, so the TV branch can later zero it and have SetVideoStandard apply the same standard
// again.
RESULT CI2cIfDemod::SetReceptionMode(ULONG standard) {
    if (m_status != RES_OK) return m_status;
    if (standard == TUNER_STANDARD_ANALOG_TV) {
        const ULONG old = m_standard;
        m_standard = 0;
        SetVideoStandard(old);
        return RES_OK;
    }
    Write(I2C_IF_STANDARD, ANALOG_IF_CODE_FM);
    Write(I2C_IF_RESET, 1);
    Write(I2C_IF_RESET, 0);
    Write(I2C_IF_STANDARD_DONE, STANDARD_DONE_VALUE);
    return RES_OK;
}

RESULT CI2cIfDemod::SetActive(bool on) {
    if (m_status != RES_OK) return m_status;
    const struct {
        ULONG address;
        ULONG bit;
    } enables[] = {{I2C_IF_OUTPUT_ENABLE_A, 0x10},
                   {I2C_IF_OUTPUT_ENABLE_B, 0x20},
                   {I2C_IF_OUTPUT_ENABLE_C, 0x40}};
    // Each register holds one enable bit, changed by read-modify-write so that its other bits
    // survive: 0x41 with bit 0x10 becomes 0x51 when switched on.
    for (const auto& e : enables) {
        const ULONG value = Read(e.address);
        Write(e.address, on ? (value | e.bit) : (value & ~e.bit));
    }
    return RES_OK;
}

RESULT CI2cIfDemod::ConfigureVideoPath() {
    if (m_status != RES_OK) return m_status;
    SetGainOptionA(false);
    Write(I2C_IF_CONTROL_MODE, 1);
    SetLoopSpeedField(8);
    // The step depends on m_standard at this moment; a later standard change does not update it.
    SetAgcStep(SecamL() ? 8 : 16);
    return RES_OK;
}

RESULT CI2cIfDemod::CheckInitialized() { return m_status; }

RESULT CI2cIfDemod::ConfigureAcquisitionPath() {
    if (m_status != RES_OK) return m_status;
    Write(I2C_IF_AGC_OUTPUT_MODE, 0x11);
    if (m_fastAgc) {
        Write(I2C_IF_ACQUISITION_AGC, 0x80);
        // Bit 7 is kept and the rest replaced: from 0xC0, SECAM-L gives 0x88 and another standard
        // 0xC0.
        Write(I2C_IF_AGC_SPEED, (Read(I2C_IF_AGC_SPEED) & 0x80) | (SecamL() ? 0x08 : 0x40));
    } else {
        Write(I2C_IF_ACQUISITION_AGC, 0x20);
    }
    SetGainOptionA(true);
    SetLoopSpeedField(8);
    SetAgcStep(4);
    return RES_OK;
}

RESULT CI2cIfDemod::GetCarrierLock(ULONG* locked) {
    if (m_status != RES_OK) return m_status;
    if (!locked) return RES_NULL_ARG;
    *locked = Read(I2C_IF_LOCK_STATUS) & 1;
    return RES_OK;
}

RESULT CI2cIfDemod::SetVideoStandard(ULONG standard) {
    if (m_status != RES_OK) return m_status;
    // m_standard holds the mapping's stored standard, not the request, so a request that maps to a
    // different value is written again each time.
    if (standard != m_standard) {
        const AnalogVideoStandardMapping mapping = AnalogIfDemod_MapVideoStandard(standard);
        m_ifCenter = mapping.IfCenterHz;
        Write(I2C_IF_STANDARD, mapping.Code);
        Write(I2C_IF_RESET, 1);
        // The value is dropped; the read only puts a register access between setting and clearing
        // the reset.
        Read(I2C_IF_RESET);
        Write(I2C_IF_RESET, 0);
        // The SECAM-L option of board variant 1, on what the chip took.
        const bool secamL =
            Read(I2C_IF_STANDARD) == ANALOG_IF_CODE_L || Read(I2C_IF_STANDARD) == ANALOG_IF_CODE_L1;
        if (secamL && m_boardVariant == BOARD_VARIANT_SECAM_L_OPTION) {
            // Saved only on entry to SECAM-L. On a move from L to L1 the register already holds 8,
            // and saving again would lose the earlier value.
            if (!m_secamLOptionSet) m_savedSecamLOption = (UCHAR)Read(I2C_IF_SECAM_L_OPTION);
            m_secamLOptionSet = true;
            Write(I2C_IF_SECAM_L_OPTION, SECAM_L_OPTION_VALUE);
        } else if (!secamL && m_secamLOptionSet) {
            // The option belongs to SECAM-L: another standard gets the
            // register as it was, not what SECAM-L left.
            Write(I2C_IF_SECAM_L_OPTION, m_savedSecamLOption);
            m_secamLOptionSet = false;
        }
        Write(I2C_IF_STANDARD_DONE, STANDARD_DONE_VALUE);
        m_standard = mapping.StoredStandard;
    }
    ClearAgcBit7();
    return RES_OK;
}

RESULT CI2cIfDemod::GetVideoPresent(ULONG* present) {
    if (m_status != RES_OK) return m_status;
    if (!present) return RES_NULL_ARG;
    *present = Read(I2C_IF_VIDEO_STATUS) == 0 ? 1 : 0;
    return RES_OK;
}

RESULT CI2cIfDemod::GetSignalPresent(ULONG* present) {
    if (m_status != RES_OK) return m_status;
    if (!present) return RES_NULL_ARG;
    *present = Read(I2C_IF_AGC_LEVEL) <= SIGNAL_PRESENT_MAX_LEVEL ? 1 : 0;
    return RES_OK;
}

RESULT CI2cIfDemod::GetAgcLevel(ULONG* level) {
    if (m_status != RES_OK) return m_status;
    if (!level) return RES_NULL_ARG;
    *level = Read(I2C_IF_AGC_LEVEL);
    return RES_OK;
}

// The AFC byte is a signed offset in steps of 6,750/512 kHz.
RESULT CI2cIfDemod::GetAfcOffset(LONG* offsetKhz) {
    // The byte is sign-extended and multiplied before the division: 0xF0 is -16, and -16 * 6750 /
    // 512 gives -210 kHz, truncated toward zero.
    if (m_status != RES_OK) return m_status;
    if (!offsetKhz) return RES_NULL_ARG;
    *offsetKhz = (LONG)(signed char)Read(I2C_IF_AFC) * 6750 / 512;
    return RES_OK;
}

RESULT CI2cIfDemod::SetVideoOutput(bool on) {
    if (m_status != RES_OK) return m_status;
    Write(I2C_IF_VIDEO_OUTPUT, on ? 7 : 3);
    // Only switching off touches the AGC output mode; switching on leaves it as it is until
    // another method, such as ConfigureAcquisitionPath, writes it.
    if (!on) Write(I2C_IF_AGC_OUTPUT_MODE, m_standard == KS_AnalogVideo_PAL_D ? 9 : 8);
    return RES_OK;
}

RESULT CI2cIfDemod::SetGainOptionA(bool on) {
    if (m_status != RES_OK) return m_status;
    Write(I2C_IF_GAIN_OPTION_A, on ? 8 : 0);
    return RES_OK;
}

RESULT CI2cIfDemod::SetGainOptionB(bool on) {
    if (m_status != RES_OK) return m_status;
    SetAgcStep(on ? 4 : 16);
    return RES_OK;
}

RESULT CI2cIfDemod::SetGainStep(UCHAR step) {
    if (m_status != RES_OK) return m_status;
    static const UCHAR steps[] = {1, 2, 4, 8, 16, 32};
    // A step outside the list, such as 3, is ignored and still answered with RES_OK;
    // SetControlMode rejects an unlisted value instead.
    if (InSet(step, steps, sizeof(steps))) SetAgcStep(step);
    return RES_OK;
}

RESULT CI2cIfDemod::SetControlMode(UCHAR mode) {
    if (m_status != RES_OK) return m_status;
    static const UCHAR modes[] = {1, 2, 4, 8, 16};
    if (!InSet(mode, modes, sizeof(modes))) return RES_INVALID_ARG;
    Write(I2C_IF_CONTROL_MODE, mode);
    return RES_OK;
}

RESULT CI2cIfDemod::GetControlMode(UCHAR* mode) {
    if (m_status != RES_OK) return m_status;
    if (!mode) return RES_NULL_ARG;
    *mode = (UCHAR)Read(I2C_IF_CONTROL_MODE);
    return RES_OK;
}

RESULT CI2cIfDemod::SetLoopSpeed(bool fast) {
    if (m_status != RES_OK) return m_status;
    SetLoopSpeedField(fast ? 8 : 4);
    return RES_OK;
}

RESULT CI2cIfDemod::GetQuality(ULONG, ULONG* out) {
    if (m_status != RES_OK) return m_status;
    if (!out) return RES_NULL_ARG;
    // No kind is served, so a valid pointer gets RES_WRONG_STATE and its target stays unwritten.
    return RES_WRONG_STATE;
}

RESULT CI2cIfDemod::GetAfcStep(LONG* step, UCHAR* locked) {
    if (m_status != RES_OK) return m_status;
    if (!step || !locked) return RES_NULL_ARG;
    const ULONG afc = Read(I2C_IF_AFC);
    ULONG lock = 0;
    GetCarrierLock(&lock);
    *locked = (UCHAR)lock;
    // Only the value 1 selects kHz, and GetAfcOffset then reads the register afresh; other values,
    // 2 included, convert the byte read above to a step.
    if (m_ignoreAfcMapping == 1)
        GetAfcOffset(step);
    else
        *step = AnalogIfDemod_AfcStepFromRegister((UCHAR)afc);
    return RES_OK;
}

RESULT CI2cIfDemod::SetOutputSelect(bool on) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    // The alternate configuration swaps the two select values and also drives the AGC output mode,
    // where off differs from on by bit 7 (0x91 against 0x11).
    if (!m_alternateConfig) {
        Write(I2C_IF_OUTPUT_SELECT, on ? 2 : 3);
    } else {
        Write(I2C_IF_OUTPUT_SELECT, on ? 3 : 2);
        Write(I2C_IF_AGC_OUTPUT_MODE, on ? 0x11 : 0x91);
    }
    return RES_OK;
}

RESULT CI2cIfDemod::SetIfNcoWord(ULONG word) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    // Low byte first, with Write cutting each shifted value to a byte: 0x123456 goes out as 0x56,
    // 0x34, 0x12. Bits 24-31 are dropped.
    Write(I2C_IF_NCO_LOW, word);
    Write(I2C_IF_NCO_MIDDLE, word >> 8);
    Write(I2C_IF_NCO_HIGH, word >> 16);
    return RES_OK;
}

RESULT CI2cIfDemod::SetChannelBandwidth(UCHAR megahertz) {
    if (!m_registers) return RES_NOT_INITIALIZED;
    Write(I2C_IF_BANDWIDTH, AnalogIfDemod_BandwidthField(Read(I2C_IF_BANDWIDTH), megahertz));
    return RES_OK;
}

RESULT CI2cIfDemod::SetFilterCoefficientsA(USHORT, USHORT, USHORT, USHORT) { return RES_OK; }

RESULT CI2cIfDemod::SetFilterCoefficientsB(USHORT, USHORT, USHORT, USHORT, USHORT, USHORT) {
    return RES_OK;
}
