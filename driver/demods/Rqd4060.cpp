/*
 * Controls a digital demodulator through m_shadow, an array with one byte per chip register. The
 * register helpers send their bytes from it and read into it, so a change to single bits is a
 * read, an edit of the shadow and a write. Construction takes over board data and settings and
 * wakes the chip; Initialize resets it, loads the firmware and writes the set-up. After that
 * SetTransmissionParameters describes the channel, StartAcquisition runs the search, and the
 * status methods report what was found. m_delay doubles as the sign that construction got what it
 * needed.
 */
#include "driver/demods/Rqd4060.h"

#include "driver/bridge/Gpio.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cRegisterAccess.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/tuning/BusResult.h"

namespace {

// Each of these three bits marks a group of parameters that the request leaves open;
// CONTROL_NOT_SET is all three together.
constexpr UCHAR CONTROL_NOT_SET_RATES = 0x01;
constexpr UCHAR CONTROL_NOT_SET_GUARD = 0x02;
constexpr UCHAR CONTROL_NOT_SET_MODE = 0x04;
constexpr UCHAR CONTROL_NOT_SET = 0x07;
constexpr UCHAR CONTROL_OFFSET_MODE = 0x10;
constexpr UCHAR CONTROL_SECOND_PASS = 0x20;
constexpr UCHAR CONTROL_START = 0x40;

// These bits work inverted: switching a pair on, or setting a line to a level other than 0, clears
// its bits.
constexpr UCHAR OUTPUT_PAIR_A = 0x06;
constexpr UCHAR OUTPUT_PAIR_B = 0x18;
constexpr UCHAR OUTPUT_LINE0 = 0x40;
constexpr UCHAR OUTPUT_LINE1 = 0x80;

constexpr ULONG TUNER_KIND_8 = 8;
constexpr ULONG WIDE_BANDWIDTH_FROM_HZ = 300000000;
constexpr LONG STRENGTH_TOP = 80;
constexpr ULONG LINE_COUNT = 4;
constexpr LONG RESET_PULSE_MS = 10;
constexpr LONG WAKE_SETTLE_MS = 20;
constexpr LONG WAKE_DONE_MS = 150;
constexpr LONG SEARCH_POLL_MS = 10;
constexpr LONG LOCK_SETTLE_MS = 100;
// ReadQuality sleeps 50 ms itself, so a round takes at least 80 ms and a pass that stays at 0
// percent waits about 8 seconds.
constexpr ULONG QUALITY_WAITS = 100;
constexpr LONG QUALITY_WAIT_MS = 30;
constexpr LONG VBER_SETTLE_MS = 50;

const UCHAR LINE_LEVEL_REGISTERS[LINE_COUNT] = {RQD4060_REG_LINE0_LEVEL, RQD4060_REG_LINE1_LEVEL,
                                                RQD4060_REG_LINE2_LEVEL, RQD4060_REG_LINE3_LEVEL};


} // namespace

CRqd4060::CRqd4060(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
                   CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry)
    : m_bus(bus), m_gpio(gpio), m_osServices(osServices), m_registry(registry), m_delay(nullptr),
      m_bandwidthTable(RQD4060_BANDWIDTH_TABLE), m_ifWordTable(RQD4060_IF_WORD_TABLE), m_shadow{},
      m_address(0), m_bandwidth(0), m_board{}, m_power2F(0x03), m_power30(0x00), m_ifWord(0x0D55),
      m_dspRunning(0), m_eepromPresent(1), m_flashRequested(0), m_autoUpdate(1), m_version(0),
      m_gateCount(0), m_lockLevel(5), m_zapMode(0), m_resetPending(1) {
    // Without one of the three the object stays inert: m_delay remains null, and the methods that
    // need the chip return RES_NULL_ARG on that account.
    if (!bus || !osServices || !gpio) return;
    if (config) m_address = config->DigitalDemodAddress;
    m_delay = osServices->CreateDelay();
    if (!m_delay) return;
    if (board) m_board = Rqd4060_BoardView(*board);
    // Initialize sends the control register from the shadow, so it needs a start value; 0x07 says
    // that no parameter is set yet.
    m_shadow[RQD4060_REG_CONTROL] = 0x07;
    m_shadow[RQD4060_REG_HOST] = 0x80;
    m_shadow[RQD4060_REG_SETUP_3E] = 0x72;

    const UCHAR ifMode = (UCHAR)m_board.IfMode;
    const ULONG kind = m_board.TunerKind;
    // Tuner kind 5 takes 0xE055 in IF modes 0 and 1, and kind 7 takes its own word in mode 0 only.
    // Other combinations keep 0x0D55 from the initializer list.
    if (ifMode == 0 && kind == 5) m_ifWord = 0xE055;
    if (ifMode == 0 && kind == 7) m_ifWord = 0xE071;
    if (ifMode == 1 && kind == 5) m_ifWord = 0xE055;
    if (ifMode == 1 && (kind == 3 || kind == 5 || kind == 8)) m_power30 = 0x03;

    // The setting is read into a ULONG and only then narrowed to the byte that GetSignalStatus
    // compares with a percentage.
    ULONG lockLevel = m_lockLevel;
    Demod_ReadSetting(m_registry, &m_zapMode, "RQD4060_ENABLE_ZAP_MODE", 0);
    Demod_ReadSetting(m_registry, &m_flashRequested, "RQD4060_FLASH_EEPROM", 0);
    Demod_ReadSetting(m_registry, &m_eepromPresent, "RQD4060_EEPROM_PRESENT", 1);
    Demod_ReadSetting(m_registry, &m_autoUpdate, "RQD4060_EEPROM_AUTOUPDATE", 1);
    Demod_ReadSetting(m_registry, &lockLevel, "RQD4060_LOCK_LEVEL", 5);
    m_lockLevel = (UCHAR)lockLevel;

    m_resetPending = 1;
    // A failure here has no way out of the constructor; Initialize arms the reset again and
    // repeats the power-up with a result.
    SetPowerState(true);
}

CRqd4060::~CRqd4060() {
    // This must come before the delay object is deleted and the bus pointer is dropped. It runs
    // only when the firmware is up and the setting asked for it.
    if (m_delay && m_dspRunning && m_flashRequested) RewriteAtUnload();
    // The delay object was created for this object and is the only thing deleted here; the other
    // pointers are borrowed and just cleared.
    delete m_delay;
    m_delay = nullptr;
    m_dspRunning = 0;
    m_bus = nullptr;
    m_gpio = nullptr;
    m_osServices = nullptr;
    m_registry = nullptr;
}

// --- register access -------------------------------------------------------

void CRqd4060::Sleep(LONG ms) {
    if (m_delay) m_delay->SleepMs(ms);
}

// Sends count consecutive shadows in one write. There is no range check here, so first + count
// must stay inside the array; WriteRegisters checks this for its callers.
RESULT CRqd4060::WriteShadows(UCHAR first, UCHAR count) {
    if (!m_bus) return RES_NULL_ARG;
    return I2cWriteRegisters({m_bus, m_address}, first, &m_shadow[first], count);
}

// The shadow takes the value before the write is tried and keeps it when the write fails.
RESULT CRqd4060::SetRegister(UCHAR reg, UCHAR value) {
    m_shadow[reg] = value;
    return WriteShadows(reg, 1);
}

// Reads over the shadows, so an edit that was not yet written is lost. Callers therefore read
// first, then edit, then write.
RESULT CRqd4060::ReadRegisters(UCHAR first, UCHAR count) {
    if (!m_bus) return RES_NULL_ARG;
    return I2cReadRegisters({m_bus, m_address}, first, &m_shadow[first], count);
}

RESULT CRqd4060::ReadRegister(UCHAR reg) { return ReadRegisters(reg, 1); }

RESULT CRqd4060::WriteRegisters(UCHAR first, const UCHAR* values, UCHAR count) {
    if (!values) return RES_NULL_ARG;
    // The sum is formed wider than a byte, so 0xFE + 3 is 257 and gets refused instead of wrapping
    // to 1.
    if ((ULONG)first + count > sizeof(m_shadow)) return RES_INVALID_ARG;
    RtlCopyMemory(&m_shadow[first], values, count);
    return WriteShadows(first, count);
}

// --- set-up ----------------------------------------------------------------

RESULT CRqd4060::Initialize() {
    if (!m_delay) return RES_NULL_ARG;
    // Arms the reset pulse, which SetPowerState gives only once per request. The pulse and the
    // power-up come before the firmware, and the set-up registers are written after it.
    m_resetPending = 1;
    RESULT result = SetPowerState(true);
    if (result != RES_OK) return result;
    result = LoadFirmware();
    if (result != RES_OK) return result;

    const UCHAR setup1E[2] = {0x87, 0xC0};
    const UCHAR ifWord[2] = {(UCHAR)(m_ifWord >> 8), (UCHAR)m_ifWord};
    struct Step {
        UCHAR First;
        const UCHAR* Values;
        UCHAR Count;
    };
    const UCHAR lineEnable = (m_board.LineEnableWord & 1) ? 0x66 : 0x06;
    const UCHAR values[] = {0x29, lineEnable, 0x34, 0x28, 0x00, 0xCC, 0x1A, 0xFF, 0xFF, 0x72, 0x61, 0x80};
    // The steps point into values by index, so a new entry there shifts the ones behind it. The
    // control step sends three registers from the shadows, so parameters set earlier survive a
    // second Initialize.
    const Step steps[] = {
        {RQD4060_REG_LINE_MODE, &values[0], 1},
        {RQD4060_REG_LINE_ENABLE, &values[1], 1},
        {RQD4060_REG_CONTROL, &m_shadow[RQD4060_REG_CONTROL], 3},
        {RQD4060_REG_SETUP_1E, setup1E, 2},
        {RQD4060_REG_POWER_37, &values[2], 1},
        {RQD4060_REG_SETUP_16, &values[3], 1},
        {RQD4060_REG_SETUP_1B, &values[4], 1},
        {RQD4060_REG_LINE_MODE2, &values[5], 1},
        {RQD4060_REG_SETUP_43, &values[6], 1},
        {RQD4060_REG_AGC_HIGH, &values[7], 1},
        {RQD4060_REG_AGC_4A, &values[8], 1},
        {RQD4060_REG_IF_WORD, ifWord, 2},
        {RQD4060_REG_SETUP_3E, &values[9], 1},
        {RQD4060_REG_OUTPUT_BITS, &values[10], 1},
        {RQD4060_REG_SETUP_50, &values[11], 1},
    };
    for (const Step& step : steps) {
        // The control step points into m_shadow, where WriteRegisters copies to. The detour keeps
        // source and target of that copy apart; its three bytes are also the largest Count a step
        // may have.
        UCHAR copy[3];
        RtlCopyMemory(copy, step.Values, step.Count);
        result = WriteRegisters(step.First, copy, step.Count);
        if (result != RES_OK) return result;
    }

    // The remembered bandwidth is written again.
    const ULONG bandwidth = m_bandwidth;
    // SetBandwidth returns early for the value it remembers, so the memory is cleared first. If
    // none was set, it is called with 0, which lies below its range and writes nothing.
    m_bandwidth = 0;
    result = SetBandwidth(bandwidth);
    if (result != RES_OK) return result;

    // The start bit goes out once; the shadow keeps it clear.
    const UCHAR control = m_shadow[RQD4060_REG_CONTROL];
    result = SetRegister(RQD4060_REG_CONTROL, (UCHAR)(control | CONTROL_START));
    m_shadow[RQD4060_REG_CONTROL] = (UCHAR)(control & ~CONTROL_START);
    if (result != RES_OK) return result;

    // Starting from the 0x61 written above, and if the register reads back as written, these calls
    // give 0x67, 0x7F, 0x7F and 0xFF: pairs off and both lines at level 0.
    SetOutputBitsA(false);
    SetOutputBitsB(false);
    SetGpioLine(0, 0);
    SetGpioLine(0, 1);
    return RES_OK;
}

// The board's line with its level turned round: any level other than 0 becomes 0x00, and 0 becomes
// 0xFF.
OutputLineConfig CRqd4060::IdleLine() const {
    OutputLineConfig idle = m_board.OutputLine;
    idle.BootLevel = idle.BootLevel ? 0x00 : 0xFF;
    return idle;
}

RESULT CRqd4060::ConfigureOutputLine(const OutputLineConfig* line) {
    if (!line) return RES_NULL_ARG;
    static const UCHAR lineRegisters[] = {RQD4060_REG_LINE_MODE, RQD4060_REG_LINE_ENABLE,
                                          RQD4060_REG_LINE_MODE2, RQD4060_REG_LINE_EXTRA};
    // The four registers are shared by all lines, so they are read first and the bits of the other
    // lines go back unchanged.
    for (UCHAR reg : lineRegisters) {
        const RESULT result = ReadRegister(reg);
        if (result != RES_OK) return result;
    }
    const UCHAR n = line->Line;
    if (n >= LINE_COUNT) return RES_NOT_SUPPORTED;
    auto merge = [&](UCHAR reg, UCHAR mask, UCHAR bits) {
        m_shadow[reg] = (UCHAR)((m_shadow[reg] & ~mask) | (bits & mask));
    };
    merge(RQD4060_REG_LINE_MODE, (UCHAR)(3 << (2 * n)), (UCHAR)(line->Mode << (2 * n)));
    merge(RQD4060_REG_LINE_ENABLE, (UCHAR)(1 << n), (UCHAR)((line->Enable & 1) << n));
    merge(RQD4060_REG_LINE_MODE2, (UCHAR)(3 << (2 * n)), (UCHAR)(line->SecondMode << (2 * n)));
    if (n < 2) merge(RQD4060_REG_LINE_EXTRA, (UCHAR)(1 << n), (UCHAR)((line->Extra & 1) << n));
    // The enable register comes after the mode registers, so the line already has its new mode
    // when its enable bit changes.
    static const UCHAR writeOrder[] = {RQD4060_REG_LINE_MODE, RQD4060_REG_LINE_MODE2,
                                       RQD4060_REG_LINE_EXTRA, RQD4060_REG_LINE_ENABLE};
    for (UCHAR reg : writeOrder) {
        const RESULT result = WriteShadows(reg, 1);
        if (result != RES_OK) return result;
    }
    return SetRegister(LINE_LEVEL_REGISTERS[n], line->BootLevel);
}

// --- channel -----------------------------------------------------------------

RESULT CRqd4060::SetBandwidth(ULONG bandwidthMhz) {
    // A repeated value and one outside 6 to 8 both count as success and write nothing; the range
    // check also guards the table index below.
    if (bandwidthMhz == m_bandwidth || bandwidthMhz < 6 || bandwidthMhz > 8) return RES_OK;
    const Rqd4060BandwidthRow& row = m_bandwidthTable[bandwidthMhz - 6];
    const ULONG a = row.WordA;
    const USHORT b = row.WordB;
    // Packs the 12 low bits of b and then a into five bytes, with the top of a sharing the second
    // byte. For b = 0xABC and a = 0x1234567 the bytes are AB, 31, 23, 45, 67, where 0x31 is 0xC <<
    // 2 with 0x01 added.
    const UCHAR words[5] = {(UCHAR)(b >> 4), (UCHAR)(((b & 0x0F) << 2) | (a >> 24)), (UCHAR)(a >> 16),
                            (UCHAR)(a >> 8), (UCHAR)a};
    const RESULT written = WriteRegisters(RQD4060_REG_BANDWIDTH, words, sizeof(words));
    // On these boards the IF does not depend on the bandwidth, so the word from Initialize stays
    // in the chip.
    if (m_board.IfFollowsBandwidth == 0) {
        if (!IsBusFailure(written)) m_bandwidth = bandwidthMhz;
        return RES_OK;
    }
    ULONG index = bandwidthMhz - 6;
    // Tuner kind 8 has its own IF word at 8 MHz, kept in a separate table row.
    if (bandwidthMhz == 8 && m_board.TunerKind == TUNER_KIND_8) index = RQD4060_IF_WORD_8MHZ_KIND8;
    const USHORT word = m_ifWordTable[index];
    const UCHAR ifWord[2] = {(UCHAR)(word >> 8), (UCHAR)word};
    const RESULT result = WriteRegisters(RQD4060_REG_IF_WORD, ifWord, sizeof(ifWord));
    if (result != RES_OK) return result;
    // The bandwidth is remembered only once the chip has its words: a
    // remembered value that never reached the chip would make the next
    // request for it write nothing.
    if (IsBusFailure(written)) return written;
    m_bandwidth = bandwidthMhz;
    return RES_OK;
}

RESULT CRqd4060::SetTransmissionParameters(const TuneRequest* request) {
    if (!request) return RES_NULL_ARG;
    const OfdmTuneRequest& r = request->Ofdm;
    // The new values are built in locals and reach the shadows together below. The open marks are
    // cleared first, and each group that can't be coded sets its mark again.
    UCHAR control = (UCHAR)(m_shadow[RQD4060_REG_CONTROL] & ~CONTROL_NOT_SET);
    UCHAR tpsA = m_shadow[RQD4060_REG_TPS_A];
    UCHAR tpsB = m_shadow[RQD4060_REG_TPS_B];

    // Modulation 20, 1 and 3 become codes 0, 1 and 2; GetParameter turns them back with its table.
    // An unknown modulation leaves the old bits in place and shares its mark with the code rates.
    const LONG constellation = r.Modulation == 1 ? 1 : r.Modulation == 3 ? 2 : r.Modulation == 20 ? 0 : -1;
    if (constellation < 0)
        control |= CONTROL_NOT_SET_RATES;
    else
        tpsA = (UCHAR)((tpsA & ~0x03) | constellation);
    if (r.GuardInterval >= 1 && r.GuardInterval <= 4)
        tpsA = (UCHAR)((tpsA & ~0x0C) | ((r.GuardInterval - 1) << 2));
    else
        control |= CONTROL_NOT_SET_GUARD;
    if (r.TransmissionMode == 1 || r.TransmissionMode == 2)
        tpsA = (UCHAR)((tpsA & ~0x10) | ((r.TransmissionMode - 1) << 4));
    else
        control |= CONTROL_NOT_SET_MODE;
    const LONG high = DspDemod_CodeRateBits(r.InnerFecRate);
    const LONG low = DspDemod_CodeRateBits(r.OuterFecRate);
    // A rate without a code is negative and must not reach the shift or the OR, so it goes in as 0
    // and the mark for the rates tells that the bits don't count.
    tpsB = (UCHAR)((tpsB & ~0x07) | (high < 0 ? 0 : high));
    tpsB = (UCHAR)((tpsB & ~0x38) | ((low < 0 ? 0 : low) << 3));
    if (high < 0 || low < 0) control |= CONTROL_NOT_SET_RATES;
    m_shadow[RQD4060_REG_CONTROL] = control;
    m_shadow[RQD4060_REG_TPS_A] = tpsA;
    m_shadow[RQD4060_REG_TPS_B] = tpsB;

    ULONG bandwidth = 0;
    // The request may give the bandwidth in MHz or in units of the multiplier: 8 alone and 8000
    // with a multiplier of 1000 both give 8. The product is 64 bits wide because 1000000 times
    // 8000 no longer fits in 32.
    const ULONGLONG inHz = (ULONGLONG)r.FrequencyMultiplier * r.Bandwidth;
    for (ULONG mhz = 6; mhz <= 8; ++mhz)
        if (inHz == mhz * 1000000ull || r.Bandwidth == mhz) bandwidth = mhz;
    if (bandwidth == 0) {
        const ULONG byFrequency = r.Frequency < WIDE_BANDWIDTH_FROM_HZ ? 7 : 8;
        const ULONG board = m_board.DefaultBandwidth;
        // The board's default serves only a bandwidth that was given but not recognised. A
        // bandwidth of 0, or a default outside 6 to 8, goes by the frequency: 7 below 300000000,
        // otherwise 8.
        bandwidth = r.Bandwidth != 0 && board >= 6 && board <= 8 ? board : byFrequency;
    }
    SetBandwidth(bandwidth);
    // Control, TPS_A and TPS_B are neighbours and go out in one write.
    return WriteShadows(RQD4060_REG_CONTROL, 3);
}

RESULT CRqd4060::StartAcquisition() {
    if (!m_delay) return RES_NULL_ARG;
    // The search is done by the firmware, so nothing is started unless the chip reports that it
    // runs.
    if (ReadRegister(RQD4060_REG_STATUS) != RES_OK ||
        !(m_shadow[RQD4060_REG_STATUS] & RQD4060_STATUS_DSP_RUNNING))
        return RES_NOT_INITIALIZED;
    const ULONG passes = m_zapMode == 1 ? 2 : 1;
    for (ULONG pass = 1; pass <= passes; ++pass) {
        RESULT result = RES_OK;
        UCHAR& control = m_shadow[RQD4060_REG_CONTROL];
        if (pass == 1) {
            // The first pass marks all groups as open, whatever the request said, so the chip
            // looks for the parameters itself.
            control = (UCHAR)((control & ~CONTROL_SECOND_PASS) | CONTROL_NOT_SET);
        } else {
            // Start again on the parameters the first pass found.
            result = ReadRegisters(RQD4060_REG_RX_A, 2);
            if (result == RES_OK) result = ReadRegister(RQD4060_REG_RESTART);
            if (result == RES_OK) result = WriteShadows(RQD4060_REG_RESTART, 1);
            if (result != RES_OK) return result;
            const UCHAR found[2] = {m_shadow[RQD4060_REG_RX_A], m_shadow[RQD4060_REG_RX_B]};
            WriteRegisters(RQD4060_REG_TPS_A, found, sizeof(found));
            // With the marks cleared the chip takes the parameters just copied as given instead of
            // searching for them.
            control = (UCHAR)((control & ~CONTROL_NOT_SET) | CONTROL_SECOND_PASS);
        }
        control |= CONTROL_START;
        result = WriteShadows(RQD4060_REG_CONTROL, 1);
        if (result != RES_OK) return result;
        Sleep(SEARCH_POLL_MS);

        result = ReadRegister(RQD4060_REG_SEARCH_STATE);
        if (result != RES_OK) return result;
        bool locked = false;
        // The loop ends on a finished search or on lock, whichever comes first. The poll limit
        // bounds it when the chip reports neither, and that case is returned as an error.
        for (ULONG polls = 0;
             m_shadow[RQD4060_REG_SEARCH_STATE] < RQD4060_SEARCH_FINISHED && !locked; ++polls) {
            if (polls >= RQD4060_MAX_SEARCH_POLLS) return RES_BUS_FAILURE;
            Sleep(SEARCH_POLL_MS);
            result = ReadRegister(RQD4060_REG_STATUS);
            if (result == RES_OK) result = ReadRegister(RQD4060_REG_SEARCH_STATE);
            if (result != RES_OK) return result;
            // The status must show all bits of the mask, not just one of them.
            locked = (m_shadow[RQD4060_REG_STATUS] & RQD4060_STATUS_LOCKED) == RQD4060_STATUS_LOCKED;
        }
        // A search without lock is no error: the call goes on to the next pass or ends with
        // RES_OK, so a caller has to ask for the lock through the status methods.
        if (!locked) continue;
        Sleep(LOCK_SETTLE_MS);
        // Waits until the first figure above 0 percent. Running out of rounds is not an error
        // either.
        for (ULONG wait = 0; wait < QUALITY_WAITS; ++wait) {
            UCHAR percent = 0;
            result = ReadQuality(&percent);
            if (result != RES_OK) return result;
            if (percent > 0) break;
            Sleep(QUALITY_WAIT_MS);
        }
    }
    return RES_OK;
}

// Switching on sets the three offset bits, bit 7 of TPS_A and bits 7 and 6 of TPS_B, to 1.
// Switching off takes them from what the chip reports: TPS_A 0x95 with 0x03 received becomes 0x15.
RESULT CRqd4060::SetModeBit(bool on) {
    UCHAR& control = m_shadow[RQD4060_REG_CONTROL];
    control = (UCHAR)(on ? control | CONTROL_OFFSET_MODE : control & ~CONTROL_OFFSET_MODE);
    const RESULT result = WriteShadows(RQD4060_REG_CONTROL, 1);
    if (result != RES_OK) return result;
    if (on) {
        m_shadow[RQD4060_REG_TPS_A] |= 0x80;
        m_shadow[RQD4060_REG_TPS_B] |= 0xC0;
    } else {
        ReadRegisters(RQD4060_REG_RX_A, 2);
        m_shadow[RQD4060_REG_TPS_A] =
            (UCHAR)((m_shadow[RQD4060_REG_TPS_A] & ~0x80) | (m_shadow[RQD4060_REG_RX_A] & 0x80));
        m_shadow[RQD4060_REG_TPS_B] =
            (UCHAR)((m_shadow[RQD4060_REG_TPS_B] & ~0xC0) | (m_shadow[RQD4060_REG_RX_B] & 0xC0));
    }
    WriteShadows(RQD4060_REG_TPS_A, 2);
    return RES_OK;
}

RESULT CRqd4060::SetAgcMode(UCHAR mode) {
    RESULT result = ReadRegister(RQD4060_REG_AGC);
    if (result != RES_OK) return result;
    // Only the low three bits carry the mode; the others are kept from the read above.
    result = SetRegister(RQD4060_REG_AGC, (UCHAR)((m_shadow[RQD4060_REG_AGC] & ~0x07) | (mode & 7)));
    if (result == RES_OK) result = SetRegister(RQD4060_REG_AGC_49, 0x00);
    if (result == RES_OK) result = SetRegister(RQD4060_REG_AGC_4A, 0xFF);
    return result;
}

RESULT CRqd4060::SetAgcLimits(UCHAR low, UCHAR high) {
    RESULT result = ReadRegister(RQD4060_REG_AGC);
    if (result != RES_OK) return result;
    // Clears 0x28 and sets 0x10, so 0x2D becomes 0x15. The mode in the low three bits is left as
    // it was.
    result = SetRegister(RQD4060_REG_AGC, (UCHAR)((m_shadow[RQD4060_REG_AGC] & ~0x28) | 0x10));
    if (result == RES_OK) result = SetRegister(RQD4060_REG_AGC_LOW, low);
    if (result == RES_OK) result = SetRegister(RQD4060_REG_AGC_HIGH, high);
    return result;
}

// --- status ------------------------------------------------------------------

RESULT CRqd4060::ReadQuality(UCHAR* percent) {
    if (!percent) return RES_NULL_ARG;
    RESULT result = ReadRegister(RQD4060_REG_VBER_LOW);
    if (result != RES_OK) return result;
    Sleep(VBER_SETTLE_MS);
    // Of these, only the middle and high bytes enter the count; the low byte was read before the
    // wait. High 0x00, middle 0x30 and low 0x39 make 12345.
    static const UCHAR countRegisters[] = {RQD4060_REG_VBER_MID, RQD4060_REG_VBER_HIGH, RQD4060_REG_VBER};
    for (UCHAR reg : countRegisters) {
        result = ReadRegister(reg);
        if (result != RES_OK) return result;
    }
    const ULONG count = (ULONG)m_shadow[RQD4060_REG_VBER_HIGH] << 16 |
                        (ULONG)m_shadow[RQD4060_REG_VBER_MID] << 8 | m_shadow[RQD4060_REG_VBER_LOW];
    *percent = VberQuality_Lookup(RQD4060_VBER_TABLE, VBER_QUALITY_ROWS, count);
    return RES_OK;
}

RESULT CRqd4060::ReadStrengthCode(UCHAR* code) {
    if (!code) return RES_NULL_ARG;
    RESULT result = ReadRegister(RQD4060_REG_STRENGTH_A);
    if (result == RES_OK) result = ReadRegister(RQD4060_REG_STRENGTH_B);
    if (result != RES_OK) return result;
    *code = 0;
    const UCHAR a = m_shadow[RQD4060_REG_STRENGTH_A];
    const UCHAR b = m_shadow[RQD4060_REG_STRENGTH_B];
    // Register A decides which table applies, and B counts only when A is 0. The first matching
    // row wins, so table A has to fall and table B has to rise for the nearest row to be found.
    // Without a match the code stays 0.
    if (a != 0) {
        for (const Rqd4060StrengthRow& row : RQD4060_STRENGTH_TABLE_A)
            if (row.Threshold <= a) {
                *code = row.Code;
                break;
            }
    } else {
        for (const Rqd4060StrengthRow& row : RQD4060_STRENGTH_TABLE_B)
            if (row.Threshold >= b) {
                *code = row.Code;
                break;
            }
    }
    return RES_OK;
}

// Gathers the three bits that SetModeBit handles, bit 7 of A on top: A = 0x80 and B = 0x40 give 4
// + 0 + 1 = 5.
RESULT CRqd4060::ReadOffsetCode(UCHAR* code) {
    if (!code) return RES_NULL_ARG;
    const RESULT result = ReadRegisters(RQD4060_REG_RX_A, 2);
    if (result != RES_OK) return result;
    const UCHAR a = m_shadow[RQD4060_REG_RX_A];
    const UCHAR b = m_shadow[RQD4060_REG_RX_B];
    *code = (UCHAR)(((a >> 7) & 1) << 2 | ((b >> 7) & 1) << 1 | ((b >> 6) & 1));
    return RES_OK;
}

RESULT CRqd4060::ReadStatus(UCHAR* status) {
    if (!status) return RES_NULL_ARG;
    *status = 0;
    const RESULT result = ReadRegister(RQD4060_REG_STATUS);
    if (result == RES_OK) *status = m_shadow[RQD4060_REG_STATUS];
    return result;
}

RESULT CRqd4060::GetSignalStatus(ULONG kind, ULONG* out) {
    if (!out || !m_delay) return RES_NULL_ARG;
    UCHAR quality = 0, strength = 0;
    // Quality and strength are read for any kind, so each call includes the 50 ms wait of
    // ReadQuality and fails when either read fails.
    RESULT result = ReadQuality(&quality);
    if (result == RES_OK) result = ReadStrengthCode(&strength);
    if (result != RES_OK) return result;
    // Lock is judged by the quality figure against the configured level, 5 percent by default, and
    // not by the lock bits StartAcquisition uses.
    const bool locked = quality >= m_lockLevel;
    if (!locked) strength = 0;
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT:
    case FE_STATUS_LOCKED:
        *out = locked ? 1 : 0;
        return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH:
        *out = (ULONG)(STRENGTH_TOP - (LONG)strength);
        return RES_OK;
    case FE_STATUS_QUALITY:
        *out = quality;
        return RES_OK;
    case FE_STATUS_AFC: {
        UCHAR code = 0;
        result = ReadOffsetCode(&code);
        // The whole word: a caller's stale upper bytes never reach the offset.
        *out = code;
        return result;
    }
    default:
        return RES_WRONG_STATE;
    }
}

RESULT CRqd4060::GetParameter(ULONG id, ULONG* out) {
    if (!out) return RES_NULL_ARG;
    const RESULT result = ReadRegisters(RQD4060_REG_RX_A, 2);
    if (result != RES_OK) return result;
    // The answers come from what the chip received, not from the request; only the bandwidth is
    // the remembered one. A = 0x19 reads as modulation 1, guard interval 2 + 1 = 3 and
    // transmission mode 2.
    const UCHAR a = m_shadow[RQD4060_REG_RX_A];
    const UCHAR b = m_shadow[RQD4060_REG_RX_B];
    switch (id) {
    case FE_PARAM_BANDWIDTH:
        *out = m_bandwidth >= 6 && m_bandwidth <= 8 ? m_bandwidth * 1000000 : 0;
        return RES_OK;
    case FE_PARAM_MODULATION: {
        static const ULONG constellations[4] = {20, 1, 3, 0};
        *out = constellations[a & 3];
        return RES_OK;
    }
    case FE_PARAM_INNER_FEC_RATE:
        *out = DspDemod_CodeRateFromBits(b & 7);
        return RES_OK;
    case FE_PARAM_OUTER_FEC_RATE:
        *out = DspDemod_CodeRateFromBits((b >> 3) & 7);
        return RES_OK;
    case FE_PARAM_GUARD_INTERVAL:
        *out = ((a >> 2) & 3) + 1;
        return RES_OK;
    case FE_PARAM_TRANSMISSION_MODE:
        *out = (a & 0x10) ? 2 : 1;
        return RES_OK;
    default:
        *out = 0;
        return RES_NOT_SUPPORTED;
    }
}

// --- gate, power and lines ---------------------------------------------------

RESULT CRqd4060::SetI2cGate(bool open, ULONG speedKhz) {
    if (!m_delay) return RES_NULL_ARG;
    RESULT result = ReadRegister(RQD4060_REG_HOST);
    if (result != RES_OK) return result;
    // The helper keeps the count and edits the host shadow; the register is written only when it
    // returns true. The settling time is spent in both cases.
    if (CountedRepeater_Apply(&m_gateCount, &m_shadow[RQD4060_REG_HOST], open, speedKhz)) {
        result = WriteShadows(RQD4060_REG_HOST, 1);
        if (result != RES_OK) return result;
    }
    Sleep(COUNTED_REPEATER_SETTLE_MS);
    return RES_OK;
}

RESULT CRqd4060::SetPowerState(bool on) {
    if (!m_delay) return RES_NULL_ARG;
    // Once given, the pulse is not repeated by later power-ups until Initialize asks for it again.
    // The pin goes low for 10 ms and then high for 10 ms before the chip is first read.
    if (on && m_resetPending && m_board.ResetPinValid && m_gpio) {
        const UCHAR pin = m_board.ResetPin;
        m_resetPending = 0;
        m_gpio->WriteDirection(1u << (pin % 32), 0, 0);
        m_gpio->SetPin(pin, 0);
        Sleep(RESET_PULSE_MS);
        m_gpio->SetPin(pin, 1);
        Sleep(RESET_PULSE_MS);
    }
    RESULT result = ReadRegister(RQD4060_REG_HOST);
    if (result != RES_OK) return result;
    if (!on) {
        // Lines and output pairs are switched off while the chip is still powered, and the
        // power-down bit goes out last. Waking runs the other way: the bit is cleared first and
        // the power registers follow after a wait.
        result = SetGpioLine(0, 0);
        if (result == RES_OK) result = SetGpioLine(0, 1);
        if (result != RES_OK) return result;
        SetOutputBitsA(false);
        SetOutputBitsB(false);
        result = SetRegister(RQD4060_REG_POWER_37, 0xF4);
        if (result == RES_OK) result = SetRegister(RQD4060_REG_POWER_2D, 0x70);
        if (result != RES_OK) return result;
        m_shadow[RQD4060_REG_HOST] |= RQD4060_HOST_POWER_DOWN;
    } else {
        m_shadow[RQD4060_REG_HOST] &= (UCHAR)~RQD4060_HOST_POWER_DOWN;
    }
    result = WriteShadows(RQD4060_REG_HOST, 1);
    // Power-off is complete at this point; only waking goes on to the settling times and power
    // registers.
    if (result != RES_OK || !on) return result;
    Sleep(WAKE_SETTLE_MS);
    const UCHAR power[2] = {m_power2F, m_power30};
    result = SetRegister(RQD4060_REG_POWER_2D, 0xF0);
    if (result == RES_OK) result = WriteRegisters(RQD4060_REG_POWER_2F, power, sizeof(power));
    if (result == RES_OK) result = SetRegister(RQD4060_REG_POWER_37, 0x34);
    if (result != RES_OK) return result;
    Sleep(WAKE_DONE_MS);
    return RES_OK;
}

// Returns nothing, so a failed read just leaves the outputs as they are. The read comes first
// because pair B and the two lines share the register.
void CRqd4060::SetOutputBitsA(bool on) {
    if (ReadRegister(RQD4060_REG_OUTPUT_BITS) != RES_OK) return;
    UCHAR& bits = m_shadow[RQD4060_REG_OUTPUT_BITS];
    bits = (UCHAR)(on ? bits & ~OUTPUT_PAIR_A : bits | OUTPUT_PAIR_A);
    WriteShadows(RQD4060_REG_OUTPUT_BITS, 1);
}

RESULT CRqd4060::SetOutputBitsB(bool on) {
    const RESULT result = ReadRegister(RQD4060_REG_OUTPUT_BITS);
    if (result != RES_OK) return result;
    UCHAR& bits = m_shadow[RQD4060_REG_OUTPUT_BITS];
    bits = (UCHAR)(on ? bits & ~OUTPUT_PAIR_B : bits | OUTPUT_PAIR_B);
    return WriteShadows(RQD4060_REG_OUTPUT_BITS, 1);
}

RESULT CRqd4060::SetGpioLine(ULONG level, ULONG line) {
    if (line > 1) return RES_INVALID_ARG;
    const RESULT result = ReadRegister(RQD4060_REG_OUTPUT_BITS);
    if (result != RES_OK) return result;
    const UCHAR bit = line == 0 ? OUTPUT_LINE0 : OUTPUT_LINE1;
    UCHAR& bits = m_shadow[RQD4060_REG_OUTPUT_BITS];
    bits = (UCHAR)(level == 0 ? bits | bit : bits & ~bit);
    return WriteShadows(RQD4060_REG_OUTPUT_BITS, 1);
}
