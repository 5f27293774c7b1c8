/*
 * Drives a DVB-T demodulator through a shadow copy of its registers: reads fill the shadow, bit
 * changes are made in it, and writes send the shadow byte. Reset wakes the chip, refreshes the
 * shadow, checks the chip ID, works out the sample clock and plays a table of writes before the
 * DSP boots. Tuning parameters are staged in the shadow and sent by SetParameter; StartAcquisition
 * then starts the search and polls until it locks or ends. Reset has to come before a bandwidth or
 * IF word can be computed, because both depend on the sample clock it sets.
 */
#include "driver/demods/Rqd4080.h"

#include "driver/bridge/Gpio.h"
#include "driver/demods/I2cRegisterAccess.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/tuning/TuningTypes.h"

namespace {

// The board block's column: flag 1 with IF setting 11 (front-end types 48
// and 62) takes the 16 MHz crystal and the 4.3 MHz IF.
constexpr UCHAR BOARD_FLAG_SECOND_CLOCK = 1;
constexpr ULONG BOARD_IF_SETTING_SECOND_CLOCK = 11;
constexpr Rqd4080Clock DEFAULT_CLOCK = {4000000, 10, 0, 0, 36166666, 0};
constexpr Rqd4080Clock SECOND_CLOCK = {16000000, 10, 3, 0, 4300000, 0};

// In Hz. Without a requested bandwidth, frequencies from here up are taken as 8 MHz channels and
// lower ones as 7 MHz.
constexpr ULONG WIDE_BANDWIDTH_FROM_HZ = 300000000;
constexpr LONG STRENGTH_TOP = 80;
constexpr LONG STRENGTH_SPAN = 100;
// Chosen so that 4 x 25 uses up the full span of 100 and gives the lowest strength, 80 - 100 =
// -20.
constexpr ULONG STRENGTH_INDEX_NO_SIGNAL = 25;
constexpr LONG STRENGTH_LOG_BASE = 246;
constexpr ULONG QUALITY_LOCK_PERCENT = 5;

// The registers Reset refreshes from the chip.
struct RegisterRange {
    UCHAR First;
    UCHAR Last;
};
// A register that the reset script changes bit by bit belongs in one of these ranges; otherwise
// the bits it keeps would come from an old shadow value.
const RegisterRange SHADOWED_REGISTERS[] = {
    {0, 1}, {12, 12}, {14, 14}, {16, 18}, {20, 22}, {24, 24}, {26, 26}, {28, 28},
    {30, 32}, {34, 43}, {48, 48}, {50, 50}, {60, 63}, {68, 70}, {72, 78}, {80, 85},
    {96, 96}, {98, 98}, {112, 112}, {114, 116}, {118, 118}, {120, 123}, {126, 127},
    {129, 129}, {134, 141}, {162, 162}, {164, 165}, {170, 172}, {178, 179}, {192, 192},
    {194, 194}, {196, 202}, {204, 207}, {214, 214}, {224, 225},
};

// The VBER count scaling of the four measurement periods (register 194
// bits 2-3): multiplier and divisor.
struct VberScale {
    ULONGLONG Multiplier;
    ULONGLONG Divisor;
};
// The factors are about 1004.5, 100, 10 and 1, which bring counts from different periods to one
// scale. The reset script selects entry 2, where a count of 50 becomes 50 x 1000074 / 100000 =
// 500.
constexpr VberScale VBER_SCALES[4] = {
    {1004500, 1000}, {999584, 10000}, {1000074, 100000}, {999992, 1000000}};

} // namespace

// Played from top to bottom by Reset; the first number groups the writes of one step. For the
// computed words the fourth column is not a bit mask but the index of the byte to send, 0 being
// the lowest. Order matters where a register returns: POWER_85 gets 0x10 and then 0x00, a pulse,
// and CONFIG_31 has bit 2 set in step 21 and bits 3-4 cleared in step 25.
const Rqd4080ResetWrite RQD4080_RESET_SCRIPT[RQD4080_RESET_WRITE_COUNT] = {
    {1, RQD4080_REG_PLL_CONTROL, RQD4080_RESET_VALUE, 0x0F, 0},
    {2, RQD4080_REG_PLL_M, RQD4080_RESET_PLL_M, 0, 0},
    {3, RQD4080_REG_PLL_NP, RQD4080_RESET_PLL_NP, 0, 0},
    {4, RQD4080_REG_IF_WORD, RQD4080_RESET_IF_WORD, 0, 0},
    {4, RQD4080_REG_IF_WORD + 1, RQD4080_RESET_IF_WORD, 1, 0},
    {5, RQD4080_REG_BANDWIDTH_A, RQD4080_RESET_WORD_A, 0, 0},
    {5, RQD4080_REG_BANDWIDTH_A + 1, RQD4080_RESET_WORD_A, 1, 0},
    {5, RQD4080_REG_BANDWIDTH_A + 2, RQD4080_RESET_WORD_A, 2, 0},
    {5, RQD4080_REG_BANDWIDTH_A + 3, RQD4080_RESET_WORD_A, 3, 0},
    {6, RQD4080_REG_BANDWIDTH_B, RQD4080_RESET_WORD_B, 0, 0},
    {6, RQD4080_REG_BANDWIDTH_B + 1, RQD4080_RESET_WORD_B, 1, 0},
    {7, RQD4080_REG_CONTROL, RQD4080_RESET_BITS, 0, RQD4080_CONTROL_CONFIG},
    {8, RQD4080_REG_CONFIG_96, RQD4080_RESET_BITS, 0xA0, 0},
    {9, RQD4080_REG_CONFIG_112, RQD4080_RESET_BITS, 0x16, 0x29},
    {10, RQD4080_REG_CONFIG_98, RQD4080_RESET_BITS, 0x03, 0},
    {11, RQD4080_REG_CONFIG_120, RQD4080_RESET_VALUE, 0, 0},
    {11, RQD4080_REG_CONFIG_121, RQD4080_RESET_VALUE, 255, 0},
    {11, RQD4080_REG_CONFIG_122, RQD4080_RESET_VALUE, 0, 0},
    {11, RQD4080_REG_CONFIG_123, RQD4080_RESET_VALUE, 255, 0},
    {12, RQD4080_REG_CONFIG_115, RQD4080_RESET_VALUE, 0, 0},
    {12, RQD4080_REG_CONFIG_114, RQD4080_RESET_VALUE, 0x70, 0},
    {13, RQD4080_REG_VBER_PERIOD, RQD4080_RESET_BITS, 0x08, 0x0C},
    {14, RQD4080_REG_CONFIG_118, RQD4080_RESET_BITS, 0x12, 0x2D},
    {15, RQD4080_REG_CONFIG_80, RQD4080_RESET_BITS, 0, 0x02},
    {16, RQD4080_REG_CONFIG_225, RQD4080_RESET_VALUE, 7, 0},
    {17, RQD4080_REG_AGC_78, RQD4080_RESET_AGC_78, 0, 0},
    {17, RQD4080_REG_AGC_224, RQD4080_RESET_AGC_224, 0, 0},
    {18, RQD4080_REG_OUTPUT, RQD4080_RESET_TS, 0, 0},
    {19, RQD4080_REG_BOOT_69, RQD4080_RESET_AGC_69, 0, 0},
    {20, RQD4080_REG_BOOT_ACCESS, RQD4080_RESET_BITS, 0, 0x1F},
    {21, RQD4080_REG_CONFIG_31, RQD4080_RESET_BITS, 0x04, 0},
    {22, RQD4080_REG_POWER_84, RQD4080_RESET_VALUE, 0x60, 0},
    {22, RQD4080_REG_POWER_85, RQD4080_RESET_VALUE, 0x10, 0},
    {22, RQD4080_REG_POWER_84, RQD4080_RESET_VALUE, 0x60, 0},
    {22, RQD4080_REG_POWER_85, RQD4080_RESET_VALUE, 0x00, 0},
    {23, RQD4080_REG_CONFIG_96, RQD4080_RESET_BITS, 0x80, 0},
    {24, RQD4080_REG_CONFIG_205, RQD4080_RESET_BITS, 0, 0x01},
    {25, RQD4080_REG_CONFIG_31, RQD4080_RESET_BITS, 0, 0x18},
};

// Gives the IF as a fraction of the sample clock, scaled by 32768; one extra decimal digit is
// carried for rounding. With 4 MHz and 55 MHz: 4000000 x 327680 / 55000000 = 23831, plus 5, over
// 10 = 2383. The product needs 64 bits.
LONG Rqd4080_IfWord(ULONG ifHz, ULONG sampleHz) {
    if (sampleHz == 0) return 0;
    if (ifHz < sampleHz / 2) return (LONG)((((ULONGLONG)ifHz * 327680 / sampleHz) + 5) / 10);
    // An IF at or above half the sample clock is seen as its alias, IF minus sample clock, so the
    // word turns negative. The signed 64-bit casts are needed, as unsigned arithmetic would wrap
    // here.
    const LONGLONG below = ((LONGLONG)ifHz - (LONGLONG)sampleHz) * 327680 / (LONGLONG)sampleHz;
    return (LONG)((below + 5) / 10);
}

namespace {
ULONG BandwidthHz(ULONG bandwidthMhz) {
    // Values other than 6 and 7 count as 8 MHz, including the 0 held before a bandwidth is chosen.
    // The result is never zero, so it can be divided by.
    return bandwidthMhz == 6 ? 6000000 : bandwidthMhz == 7 ? 7000000 : 8000000;
}
} // namespace

// Computes bandwidth x 2^31 / (7 x sample clock), rounded through one extra decimal digit. 8 MHz
// at 55 MHz gives 44623037, or 0x02A8E4BD. A zero clock returns 0 instead of dividing by it.
ULONG Rqd4080_BandwidthWordA(ULONG bandwidthMhz, ULONG sampleHz) {
    if (sampleHz == 0) return 0;
    const ULONGLONG numerator = (ULONGLONG)BandwidthHz(bandwidthMhz) * 10 * (1ull << 31);
    return (ULONG)((numerator / (7ull * sampleHz) + 5) / 10);
}

ULONG Rqd4080_BandwidthWordB(ULONG bandwidthMhz, ULONG sampleHz) {
    // The inverse ratio, 224 x sample clock / bandwidth: 55 MHz and 8 MHz give 1540. The divisor
    // is the bandwidth, so a zero clock needs no check and yields 0.
    return (ULONG)(((ULONGLONG)sampleHz * 2240 / BandwidthHz(bandwidthMhz) + 5) / 10);
}

// Without the delay service the constructor stops early, and the entry points that test m_delay
// refuse to work. Otherwise it picks the clock, reads the settings and powers the chip up. The
// bandwidth starts at 0, meaning none chosen, so the first SetBandwidth call for a real bandwidth
// does write.
CRqd4080::CRqd4080(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
                   CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry)
    : CDigitalDemodBase(config, board, bus, gpio, osServices, registry), m_clock(DEFAULT_CLOCK),
      m_bandwidth(0), m_frequency(0), m_sampleHz(0), m_dspRunning(0), m_eepromPresent(1),
      m_flashRequest(0), m_autoUpdate(1), m_zapMode(0), m_version(0), m_hostBootDelay(0),
      m_repeaterCount(0), m_tsOutputOff(1), m_qualityLockLevel(10), m_resetPending(1),
      m_shadow{} {
    RtlCopyMemory(m_vberTable, VberQualityTable, sizeof(m_vberTable));
    if (!m_delay) return;
    if (m_board.Flag == BOARD_FLAG_SECOND_CLOCK && m_board.IfSetting == BOARD_IF_SETTING_SECOND_CLOCK)
        m_clock = SECOND_CLOCK;
    // The AGC option is the board block's byte 28.
    m_clock.AgcOption = (UCHAR)m_board.OptionFlag;

    // The settings reader fills a ULONG while the member is a UCHAR, so the value goes through
    // this local and only its low byte is kept.
    ULONG level = m_qualityLockLevel;
    Demod_ReadSetting(m_registry, &m_zapMode, "RQD4080_ENABLE_ZAP_MODE", 0);
    Demod_ReadSetting(m_registry, &m_flashRequest, "RQD4080_FLASH_EEPROM", 0);
    Demod_ReadSetting(m_registry, &m_eepromPresent, "RQD4080_EEPROM_PRESENT", 1);
    Demod_ReadSetting(m_registry, &m_autoUpdate, "RQD4080_EEPROM_AUTOUPDATE", 1);
    Demod_ReadSetting(m_registry, &level, "RQD4080_QualityLock_Level", 10);
    Demod_ReadSetting(m_registry, &m_hostBootDelay, "RQD4080_Delay_HostBoot", 0);
    m_qualityLockLevel = (UCHAR)level;

    // Makes the SetPowerState call below pulse the chip's reset line.
    m_resetPending = 1;
    SetPowerState(true);
}

CRqd4080::~CRqd4080() {
    // The EEPROM is rewritten at unload only on request, and only if this object got the DSP
    // running.
    if (m_delay && m_dspRunning && m_flashRequest) UpdateAtUnload();
}

// --- register access -------------------------------------------------------

RESULT CRqd4080::WriteRegister(UCHAR reg) {
    if (!m_bus) return RES_NULL_ARG;
    // Sends whatever the shadow holds, so the caller must have set or read that entry first.
    return I2cWriteRegister({m_bus, m_address}, reg, m_shadow[reg]);
}

RESULT CRqd4080::ReadRegister(UCHAR reg) {
    if (!m_bus) return RES_NULL_ARG;
    return I2cReadRegister({m_bus, m_address}, reg, &m_shadow[reg]);
}

RESULT CRqd4080::SetRegister(UCHAR reg, UCHAR value) {
    // The shadow changes before the write, so after a failed write it holds the wanted value, not
    // the chip's.
    m_shadow[reg] = value;
    return WriteRegister(reg);
}

void CRqd4080::ModifyShadow(UCHAR reg, UCHAR set, UCHAR clear) {
    // Clearing comes first, so a field is replaced by passing its mask in clear and its new value
    // in set. A bit given in both ends up set.
    m_shadow[reg] = (UCHAR)((m_shadow[reg] & ~clear) | set);
}

RESULT CRqd4080::ModifyRegister(UCHAR reg, UCHAR set, UCHAR clear) {
    // Starts from the shadow without reading the chip; callers that need the current bits read the
    // register beforehand.
    ModifyShadow(reg, set, clear);
    return WriteRegister(reg);
}

void CRqd4080::RefreshShadows() {
    for (const RegisterRange& range : SHADOWED_REGISTERS)
        for (ULONG reg = range.First; reg <= range.Last; ++reg) ReadRegister((UCHAR)reg);
}

// --- set-up ----------------------------------------------------------------

UCHAR CRqd4080::ResetValue(const Rqd4080ResetWrite& write) const {
    // Taken from the shadow, so RefreshShadows must run before the script does.
    const UCHAR old = m_shadow[write.Register];
    switch (write.Rule) {
    case RQD4080_RESET_VALUE:
        return write.Set;
    case RQD4080_RESET_BITS:
        return (UCHAR)((old & ~write.Clear) | write.Set);
    case RQD4080_RESET_PLL_M:
        return m_clock.PllM;
    case RQD4080_RESET_PLL_NP:
        // N fills bits 0-4, the lowest bit of P goes to bit 5, and bit 6 is always set: P = 0 and
        // N = 3 give 0x43.
        return (UCHAR)((((m_clock.PllP & 1) | 2) << 5) | (m_clock.PllN & 31));
    case RQD4080_RESET_IF_WORD:
        // Passing through ULONG keeps the two's complement bytes of a negative word: -11220 is
        // sent as 0x2C and then 0xD4.
        return (UCHAR)((ULONG)Rqd4080_IfWord(m_clock.IfHz, m_sampleHz) >> (8 * write.Set));
    case RQD4080_RESET_WORD_A:
        return (UCHAR)(Rqd4080_BandwidthWordA(m_bandwidth, m_sampleHz) >> (8 * write.Set));
    case RQD4080_RESET_WORD_B:
        return (UCHAR)(Rqd4080_BandwidthWordB(m_bandwidth, m_sampleHz) >> (8 * write.Set));
    case RQD4080_RESET_AGC_78:
        // With the option, bits 3, 4 and 6 are cleared and bit 5 is set; without it, bits 3-6 are
        // all cleared.
        return m_clock.AgcOption ? (UCHAR)((old & 0xA7) | 0x20) : (UCHAR)(old & 0x87);
    case RQD4080_RESET_AGC_224:
        // Clears bits 0 and 4-6, then copies the option's lowest bit to bit 4. Without the option,
        // bits 0 and 4 are cleared and bit 6 is set.
        if (m_clock.AgcOption) return (UCHAR)((old & ~0x71) | ((m_clock.AgcOption & 1) << 4));
        return (UCHAR)((old & ~0x11) | 0x40);
    case RQD4080_RESET_TS:
        // Follows the remembered output choice, so a reset does not undo an earlier SetTsOutput.
        return (UCHAR)((old & ~(0x1E | RQD4080_OUTPUT_TS_OFF)) |
                       (m_tsOutputOff ? RQD4080_OUTPUT_TS_OFF : 0));
    case RQD4080_RESET_AGC_69:
        return m_clock.AgcOption ? 2 : 0;
    default:
        return old;
    }
}

RESULT CRqd4080::Reset() {
    if (!m_delay) return RES_NULL_ARG;
    // Set again so that this reset also pulses the hardware line, not just the first power-up.
    m_resetPending = 1;
    RESULT result = SetPowerState(true);
    if (result != RES_OK) return result;
    // Must follow the wake-up and precede the script, whose bit rules build on the values read
    // here.
    RefreshShadows();
    if (m_shadow[RQD4080_REG_CHIP_ID] != RQD4080_CHIP_ID) return RES_NULL_ARG;

    // M = 10, N = 0, P = 0 with a 4 MHz crystal give 55 x 4 / 1 / 4 = 55 MHz; a 16 MHz crystal
    // with N = 3 arrives at the same clock.
    m_sampleHz = (ULONG)((ULONGLONG)(m_clock.PllM + 45) * m_clock.CrystalHz / (m_clock.PllN + 1) /
                         (m_clock.PllP + 4));
    for (const Rqd4080ResetWrite& write : RQD4080_RESET_SCRIPT) {
        const bool needsClock = write.Rule == RQD4080_RESET_IF_WORD || write.Rule == RQD4080_RESET_WORD_A;
        // These two words are fractions of the sample clock and mean nothing without one; the rest
        // of the script still runs.
        if (needsClock && m_sampleHz == 0) continue;
        result = SetRegister(write.Register, ResetValue(write));
        if (result != RES_OK) return result;
    }
    // With the host boot delay set to 1, the DSP is left alone here and StartAcquisition boots it
    // on first use.
    return m_hostBootDelay == 0 ? BootDsp() : RES_OK;
}

RESULT CRqd4080::WriteIfWord(ULONG ifHz) {
    // Before Reset has set a sample clock there is nothing to compute, and that is not treated as
    // an error.
    if (m_sampleHz == 0) return RES_OK;
    const ULONG word = (ULONG)Rqd4080_IfWord(ifHz, m_sampleHz);
    RESULT result = SetRegister(RQD4080_REG_IF_WORD, (UCHAR)word);
    if (result == RES_OK) result = SetRegister(RQD4080_REG_IF_WORD + 1, (UCHAR)(word >> 8));
    return result;
}

RESULT CRqd4080::SetBandwidth(ULONG bandwidthMhz) {
    // Repeating the current bandwidth costs no bus traffic. Reset does not depend on this path,
    // since its script recomputes the words from m_bandwidth.
    if (bandwidthMhz == m_bandwidth) return RES_OK;
    RESULT result = RES_OK;
    if (m_sampleHz != 0) {
        const ULONG a = Rqd4080_BandwidthWordA(bandwidthMhz, m_sampleHz);
        // Sent lowest byte first to four consecutive registers, stopping at the first failure.
        for (UCHAR i = 0; i < 4 && result == RES_OK; ++i)
            result = SetRegister((UCHAR)(RQD4080_REG_BANDWIDTH_A + i), (UCHAR)(a >> (8 * i)));
        if (result != RES_OK) return result;
    }
    const ULONG b = Rqd4080_BandwidthWordB(bandwidthMhz, m_sampleHz);
    result = SetRegister(RQD4080_REG_BANDWIDTH_B, (UCHAR)b);
    if (result == RES_OK) result = SetRegister(RQD4080_REG_BANDWIDTH_B + 1, (UCHAR)(b >> 8));
    if (result != RES_OK) return result;
    // The IF moves with the bandwidth and replaces the one from the clock table, so a later Reset
    // uses it too.
    m_clock.IfHz = bandwidthMhz == 6 ? 3300000 : bandwidthMhz == 7 ? 3500000 : 4000000;
    WriteIfWord(m_clock.IfHz);
    // Remembered only now: if one of the bandwidth words failed above, asking for the same
    // bandwidth again repeats the writes.
    m_bandwidth = bandwidthMhz;
    return RES_OK;
}

// --- acquisition and status ------------------------------------------------

RESULT CRqd4080::StartAcquisition() {
    if (!m_delay) return RES_NULL_ARG;
    RESULT result = ReadRegister(RQD4080_REG_STATUS);
    // The search runs on the DSP, so it has to be up first. It is booted here only if the host
    // boot was delayed; otherwise the caller is told that set-up is missing.
    if (result != RES_OK || !(m_shadow[RQD4080_REG_STATUS] & RQD4080_STATUS_DSP_RUNNING)) {
        if (m_hostBootDelay != 1) return RES_NOT_INITIALIZED;
        BootDsp();
        // The status register, not the result of the boot call, decides whether to go on.
        if (ReadRegister(RQD4080_REG_STATUS) != RES_OK ||
            !(m_shadow[RQD4080_REG_STATUS] & RQD4080_STATUS_DSP_RUNNING))
            return RES_NOT_INITIALIZED;
    }
    result = ModifyRegister(RQD4080_REG_ACQUISITION, RQD4080_ACQ_START, 0);
    if (result == RES_OK) result = ReadRegister(RQD4080_REG_SEARCH_STATE);
    if (result != RES_OK) return result;
    // The search may end without a lock. That is still RES_OK, which says that the search is over;
    // callers learn about the lock from GetStatus.
    if (m_shadow[RQD4080_REG_SEARCH_STATE] >= RQD4080_SEARCH_FINISHED) return RES_OK;

    const UCHAR lockBits = RQD4080_STATUS_LOCKED | RQD4080_STATUS_DSP_RUNNING;
    for (ULONG poll = 1;; ++poll) {
        SleepMs(RQD4080_POLL_MS);
        result = ReadRegister(RQD4080_REG_STATUS);
        if (result == RES_OK) result = ReadRegister(RQD4080_REG_SEARCH_STATE);
        if (result != RES_OK) return result;
        // Tested before the lock bits, so the poll after the last permitted one fails even if the
        // chip has just locked.
        if (poll > RQD4080_MAX_POLLS) return RES_BUS_FAILURE;
        // Both bits are required: a lock bit does not count while the DSP is not reported as
        // running.
        if ((m_shadow[RQD4080_REG_STATUS] & lockBits) == lockBits) break;
        if (m_shadow[RQD4080_REG_SEARCH_STATE] >= RQD4080_SEARCH_FINISHED) return RES_OK;
    }
    // Locked: wait for the quality to pass the lock level.
    for (ULONG wait = 0; wait < RQD4080_QUALITY_WAITS; ++wait) {
        // The level must be exceeded, not just reached. Running out of waits is no error either,
        // because the lock itself has been seen.
        if (Quality() > m_qualityLockLevel) break;
        SleepMs(RQD4080_POLL_MS);
    }
    return RES_OK;
}

// Turns the chip's error count into a percentage. A failed read and a measurement not yet marked
// ready in bit 1 both give 0, so callers cannot tell them from a very bad signal.
ULONG CRqd4080::Quality() {
    if (ReadRegister(RQD4080_REG_VBER_STATUS) != RES_OK) return 0;
    if (!(m_shadow[RQD4080_REG_VBER_STATUS] & 0x02)) return 0;
    for (UCHAR i = 0; i < 3; ++i)
        if (ReadRegister((UCHAR)(RQD4080_REG_VBER_COUNT + i)) != RES_OK) return 0;
    // The count has 20 bits; the upper half of the third byte is not part of it.
    const ULONG count = m_shadow[RQD4080_REG_VBER_COUNT] |
                        (ULONG)m_shadow[RQD4080_REG_VBER_COUNT + 1] << 8 |
                        (ULONG)(m_shadow[RQD4080_REG_VBER_COUNT + 2] & 0x0F) << 16;
    if (ReadRegister(RQD4080_REG_VBER_PERIOD) != RES_OK) return 0;
    const VberScale& scale = VBER_SCALES[(m_shadow[RQD4080_REG_VBER_PERIOD] >> 2) & 3];
    // The largest count, 1048575, times 1004500 needs more than 32 bits, but the quotient of about
    // 1.05 billion fits a ULONG again.
    const ULONG scaled = (ULONG)((ULONGLONG)count * scale.Multiplier / scale.Divisor);
    return VberQuality_Lookup(m_vberTable, VBER_QUALITY_ROWS, scaled);
}

RESULT CRqd4080::GetStatus(ULONG standard, ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    if (standard != TUNER_STANDARD_DVBT) return RES_INVALID_ARG;
    // Measured for each kind of status, so even an AFC query reads the quality registers first.
    const ULONG quality = Quality();
    ULONG index = 0;
    if (ReadRegister(RQD4080_REG_LEVEL) == RES_OK) {
        const UCHAR level = m_shadow[RQD4080_REG_LEVEL];
        // Zero has no logarithm, so it skips the table and takes the index for the weakest signal.
        if (level == 0) {
            index = STRENGTH_INDEX_NO_SIGNAL;
        } else {
            UCHAR log = 0;
            Log10PairTable_Lookup(level, &log);
            // A logarithm of 146 gives index 10, a drop of 40 and thus a strength of 80 - 40 = 40.
            index = (ULONG)(STRENGTH_LOG_BASE - log) / 10;
        }
    }
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED:
        *out = quality > QUALITY_LOCK_PERCENT ? 1 : 0;
        return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH: {
        // The drop is capped at 100, which keeps the strength from falling below -20.
        const LONG drop = (LONG)(4 * index) < STRENGTH_SPAN ? (LONG)(4 * index) : STRENGTH_SPAN;
        *out = (ULONG)(STRENGTH_TOP - drop);
        return RES_OK;
    }
    case FE_STATUS_QUALITY:
        *out = quality;
        return RES_OK;
    case FE_STATUS_AFC: {
        const RESULT result = ReadRegister(RQD4080_REG_RX_MODE);
        if (result != RES_OK) return result;
        *out = (m_shadow[RQD4080_REG_RX_MODE] >> 4) & 7;
        return RES_OK;
    }
    default:
        return RES_WRONG_STATE;
    }
}

// --- parameters --------------------------------------------------------------

ULONG CRqd4080::ChooseBandwidth(ULONG value) const {
    switch (value) {
    // Accepts MHz and kHz alike: 7 and 7000 both mean 7.
    case 6: case 6000: return 6;
    case 7: case 7000: return 7;
    case 8: case 8000: return 8;
    default: break;
    }
    // Uses the frequency stored by FE_PARAM_FREQUENCY, so that parameter has to be set before a
    // bandwidth of 0 is passed. 474 MHz gives 8, and 177.5 MHz gives 7.
    const ULONG byFrequency = m_frequency >= WIDE_BANDWIDTH_FROM_HZ ? 8 : 7;
    if (value == 0) return byFrequency;
    // For a value that is neither 0 nor a known bandwidth, the board's default comes first, if it
    // is one of 6 to 8.
    const ULONG board = m_board.Bandwidth;
    return board >= 6 && board <= 8 ? board : byFrequency;
}

// Translates one parameter into register bits. The modulation, rate, guard and mode cases only
// edit the shadow and rely on SetParameter to send it; the other accepted ones act at once.
RESULT CRqd4080::MapParameter(ULONG id, ULONG value) {
    switch (id) {
    case FE_PARAM_AUTO_OFFSET:
        return ModifyRegister(RQD4080_REG_ACQUISITION, (value & 1) ? RQD4080_ACQ_AUTO_OFFSET : 0,
                              RQD4080_ACQ_AUTO_OFFSET);
    case FE_PARAM_FREQUENCY:
        m_frequency = value;
        return RES_OK;
    case FE_PARAM_BANDWIDTH:
        return SetBandwidth(ChooseBandwidth(value));
    case FE_PARAM_MODULATION: {
        // The auto bit is shared with the two code rates, which can set it but never clear it.
        // Modulation therefore has to come before the rates, or it would cancel an automatic
        // search they asked for.
        ModifyShadow(RQD4080_REG_ACQUISITION, 0, RQD4080_ACQ_AUTO_RATES);
        // The reverse of the table in GetParameter: 20, 1 and 3 become 0, 1 and 2 in bits 5-6, so
        // a 3 is stored as 0x40. Other values leave the constellation to the chip.
        const LONG bits = value == 20 ? 0 : value == 1 ? 1 : value == 3 ? 2 : -1;
        if (bits < 0)
            ModifyShadow(RQD4080_REG_ACQUISITION, RQD4080_ACQ_AUTO_RATES, 0);
        else
            ModifyShadow(RQD4080_REG_TPS_LP, (UCHAR)(bits << 5), 0x60);
        return RES_OK;
    }
    case FE_PARAM_INNER_FEC_RATE:
    case FE_PARAM_OUTER_FEC_RATE: {
        const UCHAR reg = id == FE_PARAM_INNER_FEC_RATE ? RQD4080_REG_TPS_HP : RQD4080_REG_TPS_LP;
        const LONG bits = DspDemod_CodeRateBits(value);
        ModifyShadow(reg, bits < 0 ? 0 : (UCHAR)bits, 0x07);
        // A rate without a code of its own is left for the chip to find; its field is set to 0
        // meanwhile.
        if (bits < 0) ModifyShadow(RQD4080_REG_ACQUISITION, RQD4080_ACQ_AUTO_RATES, 0);
        return RES_OK;
    }
    case FE_PARAM_GUARD_INTERVAL:
        ModifyShadow(RQD4080_REG_ACQUISITION, 0, RQD4080_ACQ_AUTO_GUARD);
        // Values 1-4 become 0-3 in bits 2-3, so 4 is stored as 0x0C; anything else asks the chip
        // to detect the guard interval.
        if (value >= 1 && value <= 4)
            ModifyShadow(RQD4080_REG_TPS_MODE, (UCHAR)((value - 1) << 2), 0x0C);
        else
            ModifyShadow(RQD4080_REG_ACQUISITION, RQD4080_ACQ_AUTO_GUARD, 0);
        return RES_OK;
    case FE_PARAM_TRANSMISSION_MODE:
        ModifyShadow(RQD4080_REG_ACQUISITION, 0, RQD4080_ACQ_AUTO_MODE);
        if (value >= 1 && value <= 3)
            ModifyShadow(RQD4080_REG_TPS_MODE, (UCHAR)(value - 1), 0x03);
        else
            ModifyShadow(RQD4080_REG_ACQUISITION, RQD4080_ACQ_AUTO_MODE, 0);
        return RES_OK;
    case FE_PARAM_TS_OUTPUT:
        return SetTsOutput(value != 0);
    default:
        return RES_NOT_SUPPORTED;
    }
}

RESULT CRqd4080::SetParameter(ULONG id, const VOID* value, ULONG size) {
    if (!value) return RES_NULL_ARG;
    // The ID is checked before the size, so an unknown parameter is refused even when its value is
    // too short.
    switch (id) {
    case FE_PARAM_AUTO_OFFSET: case FE_PARAM_FREQUENCY: case FE_PARAM_BANDWIDTH:
    case FE_PARAM_MODULATION: case FE_PARAM_INNER_FEC_RATE: case FE_PARAM_OUTER_FEC_RATE:
    case FE_PARAM_GUARD_INTERVAL: case FE_PARAM_TRANSMISSION_MODE: case FE_PARAM_TS_OUTPUT:
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    // A value shorter than a ULONG is ignored and still reported as accepted.
    if (size < sizeof(ULONG)) return RES_OK;
    ULONG word = 0;
    RtlCopyMemory(&word, value, sizeof(word));
    RESULT result = MapParameter(id, word);
    if (result != RES_OK) return result;
    static const UCHAR parameterRegisters[] = {RQD4080_REG_TPS_MODE, RQD4080_REG_TPS_LP,
                                               RQD4080_REG_TPS_HP, RQD4080_REG_ACQUISITION};
    // All four registers are sent for any accepted parameter, since MapParameter does not tell
    // which it changed. The acquisition register with the auto bits goes last, after the values
    // they relate to.
    for (UCHAR reg : parameterRegisters) {
        result = WriteRegister(reg);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

RESULT CRqd4080::GetParameter(ULONG id, PVOID out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    // The received parameters are read from the chip for any ID, so a bus failure also fails the
    // bandwidth query, which needs no register.
    RESULT result = ReadRegister(RQD4080_REG_RX_MODE);
    if (result == RES_OK) result = ReadRegister(RQD4080_REG_RX_LP);
    if (result == RES_OK) result = ReadRegister(RQD4080_REG_RX_HP);
    if (result != RES_OK) return result;
    const UCHAR mode = m_shadow[RQD4080_REG_RX_MODE];
    const UCHAR lp = m_shadow[RQD4080_REG_RX_LP];
    ULONG value = 0;
    switch (id) {
    case FE_PARAM_BANDWIDTH:
        // Reported in MHz, and as 0 as long as no bandwidth has been set.
        value = m_bandwidth >= 6 && m_bandwidth <= 8 ? m_bandwidth : 0;
        break;
    case FE_PARAM_MODULATION: {
        static const ULONG constellations[4] = {20, 1, 3, 0};
        value = constellations[(lp >> 5) & 3];
        break;
    }
    case FE_PARAM_INNER_FEC_RATE:
        value = DspDemod_CodeRateFromBits(m_shadow[RQD4080_REG_RX_HP] & 7);
        break;
    case FE_PARAM_OUTER_FEC_RATE:
        value = DspDemod_CodeRateFromBits(lp & 7);
        break;
    case FE_PARAM_GUARD_INTERVAL:
        value = ((mode >> 2) & 3) + 1;
        break;
    case FE_PARAM_TRANSMISSION_MODE: {
        static const ULONG modes[4] = {1, 2, 3, 0};
        value = modes[mode & 3];
        break;
    }
    // An unknown ID is answered with 0 and RES_OK, unlike in SetParameter.
    default:
        break;
    }
    // A buffer too small for a ULONG is left untouched, and the call still succeeds.
    if (size >= sizeof(ULONG)) RtlCopyMemory(out, &value, sizeof(value));
    return RES_OK;
}

// --- repeater, outputs and power ---------------------------------------------

RESULT CRqd4080::SetI2cGate(bool open, ULONG speedKhz) {
    if (!m_delay) return RES_NULL_ARG;
    // Read afresh because the gate bits share this register with the power-down bit, which must be
    // preserved.
    RESULT result = ReadRegister(RQD4080_REG_CONTROL);
    if (result != RES_OK) return result;
    // The helper keeps the count of openings and reports whether the register has to be written at
    // all.
    if (CountedRepeater_Apply(&m_repeaterCount, &m_shadow[RQD4080_REG_CONTROL], open, speedKhz)) {
        result = WriteRegister(RQD4080_REG_CONTROL);
        if (result != RES_OK) return result;
    }
    // The settling time is spent even when no write was needed.
    SleepMs(COUNTED_REPEATER_SETTLE_MS);
    return RES_OK;
}

RESULT CRqd4080::SetTsOutput(bool on) {
    const RESULT result = ReadRegister(RQD4080_REG_OUTPUT);
    if (result != RES_OK) return result;
    // Kept for Reset, which rebuilds this output bit from the member.
    m_tsOutputOff = on ? 0 : 1;
    return ModifyRegister(RQD4080_REG_OUTPUT, on ? 0 : RQD4080_OUTPUT_TS_OFF, RQD4080_OUTPUT_TS_OFF);
}

RESULT CRqd4080::EnableOutput(bool on) {
    const RESULT result = ReadRegister(RQD4080_REG_OUTPUT);
    if (result != RES_OK) return result;
    // Works on a different bit from SetTsOutput and, unlike it, leaves no trace in a member.
    return ModifyRegister(RQD4080_REG_OUTPUT, on ? 0 : RQD4080_OUTPUT_DISABLE, RQD4080_OUTPUT_DISABLE);
}

RESULT CRqd4080::SetAntennaPower(ULONG mode, ULONG standard) {
    if (standard != TUNER_STANDARD_DVBT) return RES_NOT_SUPPORTED;
    // Modes 1 and 2 switch the transport stream output on and off; no supply line is touched here.
    if (mode == 1) return SetTsOutput(true);
    if (mode == 2) return SetTsOutput(false);
    return RES_NOT_INITIALIZED;
}

RESULT CRqd4080::SetPowerState(bool on) {
    if (!m_delay) return RES_NULL_ARG;
    const UCHAR line = m_board.ResetPin;
    if (on && m_resetPending && line >= 1 && line <= 31 && m_gpio) {
        m_resetPending = 0;
        m_gpio->WriteDirection(1u << line, 0, 0);
        m_gpio->SetPin(line, 0);
        // The line has to stay low for this long before it is released.
        SleepMs(RQD4080_RESET_LOW_MS);
        m_gpio->SetPin(line, 1);
    }
    // Read after the reset pulse, so that the other bits of the control register are the chip's
    // present ones.
    RESULT result = ReadRegister(RQD4080_REG_CONTROL);
    if (result != RES_OK) return result;
    if (on) {
        ModifyShadow(RQD4080_REG_CONTROL, 0, RQD4080_CONTROL_POWER_DOWN);
        ModifyShadow(RQD4080_REG_PLL_CONTROL, 0x08, 0);
        ModifyShadow(RQD4080_REG_POWER_85, 0, 0x10);
    } else {
        ModifyShadow(RQD4080_REG_CONTROL, RQD4080_CONTROL_POWER_DOWN, 0);
        ModifyShadow(RQD4080_REG_PLL_CONTROL, 0, 0x08);
        ModifyShadow(RQD4080_REG_POWER_85, 0x10, 0);
    }
    // The control register with the power-down bit goes last, so on the way into standby the chip
    // gets the other two writes first.
    result = WriteRegister(RQD4080_REG_PLL_CONTROL);
    if (result == RES_OK) result = WriteRegister(RQD4080_REG_POWER_85);
    if (result == RES_OK) result = WriteRegister(RQD4080_REG_CONTROL);
    return result;
}
