/*
 * Supplies the register tables that the shared CVsbDemodAB sequences run for this model, and adds
 * the pin handling, the stored power state and the decoding of the mode word. LAYOUT ties the
 * tables together and goes to the base constructor. Reset has to come before normal use, because
 * it writes the initialisation list for the first time. After that SetPowerState decides from
 * m_poweredOn and m_lineDown whether to do nothing, restart the chip, or wake and initialise it.
 */
#include "driver/demods/VsbDemodA.h"

namespace {

// WriteWord adds these to the configured I2C address: with address 0x1C, rows marked B go to 0x1C
// and rows marked S to 0x1E.
constexpr UCHAR B = VSB_AB_PORT_BASE;
constexpr UCHAR S = VSB_AB_PORT_SECOND;

// The initialisation: 62 writes at base, then 19 at base + 2.
const VsbAbWrite INIT[VSB_A_INIT_BASE_WRITES + VSB_A_INIT_SECOND_WRITES] = {
    {B, 0x00, 0x0071}, {B, 0x08, 0x0047}, {B, 0x1C, 0x0400}, {B, 0x1E, 0x0370},
    {B, 0x1F, 0x342C}, {B, 0x24, 0x1231}, {B, 0x25, 0x1011}, {B, 0x26, 0x0F07},
    {B, 0x27, 0x0F04}, {B, 0x28, 0x070F}, {B, 0x29, 0x2820}, {B, 0x2A, 0x102E},
    {B, 0x2B, 0x0220}, {B, 0x2E, 0x0D0E}, {B, 0x2F, 0x1013}, {B, 0x31, 0x171B},
    {B, 0x32, 0x0E0F}, {B, 0x33, 0x0F10}, {B, 0x34, 0x170E}, {B, 0x35, 0x4B10},
    {B, 0x36, 0x0F17}, {B, 0x3C, 0x1577}, {B, 0x3D, 0x081A}, {B, 0x3E, 0x77EE},
    {B, 0x40, 0x1E09}, {B, 0x41, 0x0F0C}, {B, 0x42, 0x1F10}, {B, 0x4D, 0x0509},
    {B, 0x4E, 0x0A00}, {B, 0x50, 0x0000}, {B, 0x5B, 0x0000}, {B, 0x5C, 0x0008},
    {B, 0x57, 0x1101}, {B, 0x65, 0x007C}, {B, 0x68, 0x0512}, {B, 0x69, 0x0258},
    {B, 0x70, 0x0004}, {B, 0x71, 0x0007}, {B, 0x76, 0x00A9}, {B, 0x78, 0x3141},
    {B, 0x7A, 0x3141}, {B, 0xB3, 0x8003}, {B, 0xB5, 0xA6BB}, {B, 0xB6, 0x0609},
    {B, 0xB7, 0x2F06}, {B, 0xB8, 0x003F}, {B, 0xB9, 0x2700}, {B, 0xBA, 0xFAC8},
    {B, 0xBE, 0x1003}, {B, 0xBF, 0x103F}, {B, 0xCE, 0x2000}, {B, 0xCF, 0x0800},
    {B, 0xD0, 0x0800}, {B, 0xD1, 0x0400}, {B, 0xD2, 0x0800}, {B, 0xD3, 0x2000},
    {B, 0xD4, 0x3000}, {B, 0xDB, 0x4A9B}, {B, 0xDC, 0x1000}, {B, 0xDE, 0x0001},
    {B, 0xDF, 0x0000}, {B, 0xE3, 0x0301},
    {S, 0xF3, 0x0000}, {S, 0xF3, 0x0001}, {S, 0x08, 0x0600}, {S, 0x18, 0x4201},
    {S, 0x1E, 0x6476}, {S, 0x21, 0x0830}, {S, 0x0C, 0x5679}, {S, 0x0D, 0x579B},
    {S, 0x24, 0x0102}, {S, 0x31, 0x7488}, {S, 0x32, 0x0A08}, {S, 0x3D, 0x8689},
    {S, 0x41, 0x0F98}, {S, 0x49, 0x0048}, {S, 0x57, 0x2012}, {S, 0x5D, 0x7676},
    {S, 0x04, 0x0400}, {S, 0x58, 0x00C0}, {S, 0x5B, 0x0100},
};

// The trailing 1 sets IgnoreResult, so a failure of that write still lets SetModulation go on to
// the soft reset and the IF words. Rows without it keep the default 0 and end the sequence on
// failure.
const VsbAbWrite VSB_SETUP[] = {
    {B, VSB_A_REG_CONTROL, 0x0071},
    {B, VSB_A_REG_MODE, 0x0000},
    {B, VSB_A_REG_EQUALIZER_MODE, 0x00F1, 1},
};

// One list serves both QAM orders, since DecodeMode reads the order back from the chip.
const VsbAbWrite QAM_SETUP[] = {
    {B, VSB_A_REG_CONTROL, 0x0171},
    {B, VSB_A_REG_MODE, 0x0001},
    {S, VSB_A2_REG_QAM_CONTROL, 0x1101},
    {B, VSB_A_REG_EQUALIZER_MODE, 0x00F0, 1},
};

// IF words: 0 QAM, 7 8VSB on a 5.38 MHz IF, 8 a 3.25 MHz IF, 10.
const VsbAbIfSetting IF_SETTINGS[] = {
    {0, {{B, VSB_A_REG_IF_HIGH, 0x14BC}, {B, VSB_A_REG_IF_LOW, 0xB53E}, {S, VSB_A2_REG_IF, 0x14BD}}},
    {7, {{B, VSB_A_REG_IF_HIGH, 0x1BE4}, {B, VSB_A_REG_IF_LOW, 0x3655}, {S, VSB_A2_REG_IF, 0x1BE4}}},
    {8, {{B, VSB_A_REG_IF_HIGH, 0x10D9}, {B, VSB_A_REG_IF_LOW, 0x5342}, {S, VSB_A2_REG_IF, 0x10D9}}},
    {10, {{B, VSB_A_REG_IF_HIGH, 0x12A9}, {B, VSB_A_REG_IF_LOW, 0xD651}, {S, VSB_A2_REG_IF, 0x12A9}}},
};

// The entries are positional and must follow the field order of VsbAbLayout. 0xFFFF is the
// equaliser mask and keeps the whole error word. The final RES_OK makes an IF code without words
// succeed with no write.
const VsbAbLayout LAYOUT = {
    VSB_A_REG_MODE,
    VSB_A_REG_VSB_LOCK,
    VSB_A_STATUS_QAM_LOCK,
    VSB_A_REG_SNR,
    VSB_A_REG_EQUALIZER_ERROR,
    0xFFFF,
    VSB_A_REG_COUNTER_SETUP,
    VSB_A_REG_COUNT,
    VSB_A_REG_SOFT_RESET,
    VSB_A_REG_POWER_DOWN,
    INIT,
    sizeof(INIT) / sizeof(INIT[0]),
    {VSB_SETUP, sizeof(VSB_SETUP) / sizeof(VSB_SETUP[0]), VSB_IF_CODE_8VSB},
    {QAM_SETUP, sizeof(QAM_SETUP) / sizeof(QAM_SETUP[0]), VSB_IF_CODE_QAM},
    IF_SETTINGS,
    sizeof(IF_SETTINGS) / sizeof(IF_SETTINGS[0]),
    RES_OK,
};

} // namespace

CVsbDemodA::CVsbDemodA(const FrontEndConfig* config, const DemodBoardConfig* board,
                       CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
                       CRegistrySettings* registry)
    : CVsbDemodAB(LAYOUT, config, board, bus, gpio, osServices, registry), m_poweredOn(false),
      m_lineDown(false) {}

void CVsbDemodA::PulseReset() {
    if (!DemodPinPresent(m_board.ResetPin)) return;
    DriveLine(m_board.ResetPin, 0);
    SleepMs(VSB_A_RESET_LOW_MS);
    DriveLine(m_board.ResetPin, 1);
}

RESULT CVsbDemodA::Reset() {
    if (!m_delay) return RES_NULL_ARG;
    if (DemodPinPresent(m_board.PowerDownPin)) {
        DriveLine(m_board.PowerDownPin, 0);
        SleepMs(VSB_A_POWER_DOWN_LOW_MS);
        // Cleared before SetPowerState(true) below, which would otherwise see a wake as due and
        // repeat both pin delays, another 600 ms, plus the initialisation.
        m_lineDown = false;
    }
    PulseReset();
    RESULT result = SetPowerState(true);
    if (result == RES_OK) result = Initialize();
    if (result == RES_OK) result = SetPowerState(false);
    return result;
}

RESULT CVsbDemodA::SetPowerState(bool on) {
    if (on == m_poweredOn) return RES_OK;
    RESULT result = RES_OK;
    if (on) {
        const bool wake = m_lineDown;
        if (wake) {
            DriveLine(m_board.PowerDownPin, 0);
            SleepMs(VSB_A_POWER_DOWN_LOW_MS);
            PulseReset();
        }
        result = Run();
        if (result == RES_OK && wake) result = Initialize();
        // The line took the chip's set-up with it: until it is back, every
        // power-up wakes the chip and initialises it again, so that a wake
        // that failed part-way never leaves a running chip without it.
        if (result == RES_OK) m_lineDown = false;
    } else {
        // The register write must come before the line goes to 1, because the chip no longer
        // answers the bus once the line holds it off.
        result = WriteWord(VSB_AB_PORT_BASE, VSB_A_REG_POWER_DOWN, 1);
        if (result == RES_OK && DemodPinPresent(m_board.PowerDownPin)) {
            DriveLine(m_board.PowerDownPin, 1);
            m_lineDown = true;
        }
    }
    // Returning before m_poweredOn changes lets the caller repeat the same request; otherwise the
    // check at the top would swallow the retry.
    if (result != RES_OK) return result;
    m_poweredOn = on;
    return RES_OK;
}

RESULT CVsbDemodA::SetI2cGate(bool, ULONG) { return m_delay ? RES_OK : RES_NULL_ARG; }

// The 32-bit words scale with the IF at about 86.98 counts per Hz: 0x10D95342 is 282,678,082 for
// 3.25 MHz, and 0x1BE43655 is 467,940,949 for 5.38 MHz.
RESULT CVsbDemodA::SetIfCode(ULONG code) { return ApplyIfCode(code); }

RESULT CVsbDemodA::DecodeMode(USHORT status, USHORT, USHORT mode, ULONG* out) {
    switch (mode) {
    case 0: *out = VSB_MODE_8VSB; return RES_OK;
    // The order bit counts only once the mode word says QAM: mode 1 with status 0x0101 gives
    // 256QAM, with 0x0100 64QAM.
    case 1: *out = (status & VSB_A_STATUS_256QAM) ? VSB_MODE_256QAM : VSB_MODE_64QAM; return RES_OK;
    default: return RES_WRONG_STATE;
    }
}
