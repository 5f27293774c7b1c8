/*
 * Drives a satellite tuner, its LNB supply regulator and a demodulator back end over one serial
 * bus. Tune checks a request and hands it to TuneSatellite, which derives the IF, sets voltage,
 * tone and switch commands, configures the back end, programs the PLL and polls for lock. The
 * copies m_pll and m_lnb are the shared state: methods change bits in them and then send whole
 * bytes or the whole PLL block. Initialize, reached through SetPowerState, has to run before a
 * tune because ProgramPll leaves several PLL registers as it finds them. Where more than one back
 * end is configured, A goes before B and B before the digital one.
 */
#include "driver/tuners/Rqt3190.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/QpskDemod.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/registry/RegistryInterfaces.h"

// Indexed by the step code that ProgramPll places in bits 5 to 7 of PLL register 1, so the order
// of the entries is part of the register format.
const ULONG RQT3190_STEP_HZ[RQT3190_STEP_CODES] = {2000000, 1000000, 500000, 250000, 125000};

// Upper limits in units of 30 MHz, each paired with its band code. The rows must stay in ascending
// order, because the lookup takes the first row that is not exceeded.
const Rqt3190BandRow RQT3190_BAND_TABLE[RQT3190_BAND_ROWS] = {
    {27, 0},  {29, 1},  {31, 2},  {33, 3},  {36, 4},  {38, 6},  {40, 7},  {42, 8},  {43, 9},
    {44, 10}, {45, 11}, {46, 12}, {47, 13}, {50, 14}, {54, 15}, {55, 16}, {56, 17}, {58, 18},
    {60, 19}, {63, 20}, {64, 21}, {67, 22}, {70, 23}, {75, 24}, {78, 25},
};

// Limits are inclusive: 50 units give code 14, while 51 fall through to the row for 54 and give
// 15. Above 78 units no row matches and the separate top code is returned.
UCHAR Rqt3190BandCode(ULONG units) {
    for (const Rqt3190BandRow& row : RQT3190_BAND_TABLE)
        if (units <= row.UpToUnits) return row.Code;
    return RQT3190_BAND_CODE_ABOVE;
}

namespace {


// The QPSK B register changes the tuner driver makes itself.
constexpr UCHAR kSupplyLineBit = 0x20;   // register 0x11, active low
constexpr UCHAR kLockBit = 0x08;         // register 0x0E
// Mode 1 keeps the attenuator on, 2 and above switch it on by measured level, and 0 leaves it off.
constexpr ULONG kDefaultAttenuatorMode = 2;
constexpr ULONG kDefaultThreshold = 2;
constexpr ULONG kDefaultStepCode = 1;
constexpr ULONG kDefaultRepeats = 1;
// The level occupies bits 5 and 6 of the PLL status byte, so it runs from 0 to 3. A status of 0x40
// gives level 2, which just meets the default threshold.
constexpr UCHAR kLevelShift = 5;
constexpr UCHAR kLevelMask = 0x03;
// Registers 1 to 9 as Initialize writes them (register 5 gets the
// attenuator bit).
constexpr UCHAR kInitialPll[RQT3190_PLL_REGISTERS] = {0x00, 0x24, 0x0A, 0x94, 0xFF,
                                                      0x0E, 0x03, 0x80, 0x1A, 0xD4};

UCHAR SetBit(UCHAR value, UCHAR bit, bool on) { return (UCHAR)(on ? (value | bit) : (value & ~bit)); }

} // namespace

// If the bus, the services, the registry or a back end is missing, the constructor stops early
// with m_delay null and the addresses at 0. Tune tests m_delay and so refuses to run on such an
// object.
CRqt3190::CRqt3190(const FrontEndConfig* frontEnd, const SatTunerConfig* config, CSerialBus* bus,
                   COsServicesBase* osServices, CRegistrySettings* registry)
    : m_config{}, m_bus(bus), m_os(osServices), m_delay(nullptr), m_registry(registry),
      m_tunerAddress(0), m_pll{}, m_pllStatus(0), m_lnb{}, m_regulatorAddress(0), m_demodAddress(0),
      m_attenuatorMode(kDefaultAttenuatorMode), m_attenuatorThreshold(kDefaultThreshold),
      m_defaultStep(0), m_fixedStep(0), m_lnbHighPower(0), m_repeatCount(kDefaultRepeats),
      m_manualOffsetMhz(0), m_pllOptionA(0), m_pllOptionB(0) {
    if (config) m_config = *config;
    if (!bus || !osServices || !registry || !HasBackEnd()) return;
    m_delay = osServices->CreateDelay();
    if (frontEnd) {
        m_tunerAddress = frontEnd->TunerAddress;
        m_demodAddress = frontEnd->DigitalDemodAddress;
    }
    m_regulatorAddress = m_config.RegulatorAddress;
    m_pllOptionA = m_config.PllOptionA;
    m_pllOptionB = m_config.PllOptionB;

    // A setting that cannot be read or written back keeps its default.
    ULONG value = 0;
    ReadSetting("RQT3190_RF_ATT", &value, kDefaultAttenuatorMode);
    m_attenuatorMode = (UCHAR)value;
    ReadSetting("RQT3190_RF_ATT_Threshold", &value, kDefaultThreshold);
    // The measured level has two bits, so a threshold above 3 could never be reached. It is capped
    // to keep automatic attenuation possible.
    m_attenuatorThreshold = (UCHAR)(value > 3 ? 3 : value);
    ReadSetting("RQT3190_TUNER_DEFAULT_STEP_SIZE", &value, kDefaultStepCode);
    // Only codes 0 to 4 have an entry in the step table. A larger setting falls back to code 1,
    // which is 1 MHz, instead of being capped at 4.
    m_defaultStep = (UCHAR)(value > 4 ? kDefaultStepCode : value);
    ReadSetting("RQT3190_FIXED_TUNER_STEP_SIZE", &m_fixedStep, 0);
    ReadSetting("RQT3190_LNB_POWER_HIGH", &m_lnbHighPower, 0);
    ReadSetting("DiSEqCRepeatCount", &value, kDefaultRepeats);
    m_repeatCount = (UCHAR)value;
    ReadSetting("ManualOffset", &value, 0);
    m_manualOffsetMhz = (UCHAR)value;
}

CRqt3190::~CRqt3190() {
    delete m_delay;
    m_delay = nullptr;
}

// The default is stored in *out before anything can fail, so a caller may ignore the result and
// still use the value. A setting that cannot be read is also created in the registry with that
// default.
RESULT CRqt3190::ReadSetting(PCSTR name, ULONG* out, ULONG def) {
    if (!out) return RES_NULL_ARG;
    *out = def;
    if (!name || !m_registry) return RES_NULL_ARG;
    ULONG value = def;
    if (m_registry->ReadDword(name, &value, RQT3190_SETTINGS_SUBKEY, def) != RES_OK) {
        // Missing: written back with its default.
        value = def;
        if (m_registry->WriteDword(name, value, RQT3190_SETTINGS_SUBKEY) != RES_OK)
            return RES_WRITE_FAILED;
    }
    *out = value;
    return RES_OK;
}

void CRqt3190::Sleep(ULONG ms) {
    if (m_delay) m_delay->SleepMs((LONG)ms);
}

// --- chip access ------------------------------------------------------------------------

RESULT CRqt3190::SetI2cGate(bool open) {
    if (m_config.QpskDemodA)
        m_config.QpskDemodA->SetI2cGate(open);
    else if (m_config.QpskDemodB)
        m_config.QpskDemodB->SetI2cGate(open);
    return RES_OK;
}

// The caller must already have opened the gate. All registers go out in one transfer behind a
// leading 0, so a single changed bit still resends every value held in m_pll.
RESULT CRqt3190::WritePllBlock() {
    if (!m_bus) return RES_NULL_ARG;
    UCHAR block[1 + RQT3190_PLL_REGISTERS];
    block[0] = 0x00;
    for (ULONG i = 0; i < RQT3190_PLL_REGISTERS; ++i) block[1 + i] = m_pll[i];
    const RESULT result = m_bus->Write(m_tunerAddress, block, sizeof(block));
    return result;
}

// Needs the gate open, like WritePllBlock. Two bytes are read and the second one is kept. A failed
// read leaves the previous m_pllStatus in place, so the result must be checked before the level is
// used.
RESULT CRqt3190::ReadPllStatus() {
    if (!m_bus) return RES_NULL_ARG;
    UCHAR status[2] = {};
    const RESULT result = m_bus->WriteRead(m_tunerAddress, nullptr, 0, status, sizeof(status));
    if (result != RES_OK) return result;
    m_pllStatus = status[1];
    return RES_OK;
}

// Pass gated as false when the gate is already open, as SetLnbPower does for kinds 0 and 2.
// Otherwise this call would close it before the caller has finished.
RESULT CRqt3190::WriteRegulator(UCHAR value, bool gated) {
    if (!m_bus) return RES_NULL_ARG;
    if (gated) SetI2cGate(true);
    const RESULT result = m_bus->Write(m_regulatorAddress, &value, 1);
    if (gated) SetI2cGate(false);
    return result;
}

// Kind 3: C1, C2 and C3 in this order, under one opening of the gate.
RESULT CRqt3190::WriteRegulatorC(bool gated) {
    if (!m_bus) return RES_NULL_ARG;
    if (gated) SetI2cGate(true);
    RESULT result = RES_OK;
    // The first failed write ends the sequence, but the code after the loop still closes the gate.
    for (ULONG i = 0; i < 3 && result == RES_OK; ++i) result = m_bus->Write(m_regulatorAddress, &m_lnb[i], 1);
    if (gated) SetI2cGate(false);
    return result;
}

// --- LNB supply -------------------------------------------------------------------------

RESULT CRqt3190::SetLnbPower(bool on) {
    const UCHAR h = (UCHAR)HighPower();
    const UCHAR onBit = on ? 1 : 0;
    switch (RegulatorKind()) {
    case 1:
        m_lnb[0] = (UCHAR)(0x80 | h << 4 | onBit << 2 | (m_lnb[0] & 0x03));
        // Switching on only updates the copy: the next voltage write carries it.
        return on ? RES_OK : WriteRegulator(m_lnb[0], true);
    case 3:
        m_lnb[0] = (UCHAR)((m_lnb[0] & 0x03) | 0x20);
        m_lnb[1] = (UCHAR)((m_lnb[1] & 0x04) | 0x58);
        m_lnb[2] = (UCHAR)((m_lnb[2] & 0x0C) | 0x60 | onBit << 4 | h);
        return on ? RES_OK : WriteRegulatorC(true);
    default: {  // kinds 0 and 2: A = m_lnb[0], B = m_lnb[1]
        SetI2cGate(true);
        RESULT result = RES_OK;
        // LnbOptionB is tested first and so wins if both options are 1. Switching on then writes A
        // and B, while switching off writes A alone, with its on bit cleared.
        if (m_config.LnbOptionB == 1) {
            m_lnb[0] = (UCHAR)((m_lnb[0] & 0x01) | 0x60 | h << 3 | onBit << 1);
            result = WriteRegulator(m_lnb[0], false);
            if (result == RES_OK && on) {
                m_lnb[1] = (UCHAR)(0xC0 | h << 4 | 0x04 | (m_lnb[1] & 0x03));
                result = WriteRegulator(m_lnb[1], false);
            }
        } else if (m_config.LnbOptionA == 1) {
            m_lnb[1] = (UCHAR)(0xC0 | h << 4 | onBit << 2 | (m_lnb[1] & 0x03));
            result = WriteRegulator(m_lnb[1], false);
        } else {
            m_lnb[0] = (UCHAR)((m_lnb[0] & 0x01) | 0x60 | h << 3 | onBit << 1);
            // Switching on is deferred here as well: SetLnbVoltage later sends A with both the on
            // bit and the voltage bit in it.
            if (!on) result = WriteRegulator(m_lnb[0], false);
        }
        SetI2cGate(false);
        return result;
    }
    }
}

// Selects the higher or lower LNB voltage, which in the usual scheme also selects the
// polarisation. Except when the demodulator line is used, the regulator byte is sent too, which is
// what carries out a switch-on that SetLnbPower left in the copy.
RESULT CRqt3190::SetLnbVoltage(bool high) {
    const ULONG kind = RegulatorKind();
    if (kind == 1) {
        m_lnb[0] = SetBit(m_lnb[0], 0x08, high);
        return WriteRegulator(m_lnb[0], true);
    }
    if (kind == 3) {
        m_lnb[2] = SetBit(m_lnb[2], 0x02, high);
        return WriteRegulatorC(true);
    }
    if (kind == 0 && m_config.LnbOptionA == 1) {
        // The voltage line of the demodulator (its register 0x1F bit 4).
        if (!m_bus) return RES_NULL_ARG;
        const UCHAR write[2] = {QPSK_REG_LINES_B, (UCHAR)(high ? 0x10 : 0x00)};
        const RESULT result = m_bus->Write(m_demodAddress, write, sizeof(write));
        return result;
    }
    if (kind == 2 && m_config.LnbOptionA == 1) {
        m_lnb[1] = SetBit(m_lnb[1], 0x08, high);
        return WriteRegulator(m_lnb[1], false);
    }
    // Remaining cases of kinds 0 and 2 keep the voltage in bit 2 of A. Kind 2 is written without
    // touching the gate.
    m_lnb[0] = SetBit(m_lnb[0], 0x04, high);
    return WriteRegulator(m_lnb[0], kind == 0);
}

// --- back end ---------------------------------------------------------------------------

RESULT CRqt3190::ModifyBRegister(UCHAR reg, UCHAR clear, UCHAR set) {
    CQpskDemodB* demod = m_config.QpskDemodB;
    UCHAR value = 0;
    RESULT result = demod->ReadRegisters(demod->Address(), &reg, 1, &value, 1);
    if (result != RES_OK) return result;
    const UCHAR write[2] = {reg, (UCHAR)((value & ~clear) | set)};
    result = demod->WriteRegisters(demod->Address(), write, sizeof(write));
    return result;
}

RESULT CRqt3190::EnableOutput() {
    if (m_config.QpskDemodA) return m_config.QpskDemodA->SetLnbPower(true);
    // The supply line is active low, so clearing the bit is what switches the supply on.
    if (m_config.QpskDemodB) return ModifyBRegister(QPSK_REG_LINES, kSupplyLineBit, 0);
    if (m_config.DigitalDemod) return m_config.DigitalDemod->SetTsOutput(true);
    return RES_OK;
}

RESULT CRqt3190::SetTone(bool on) {
    if (m_config.QpskDemodA) return m_config.QpskDemodA->SetTone(on);
    if (m_config.QpskDemodB) return m_config.QpskDemodB->SetTone(on);
    if (m_config.DigitalDemod) {
        const ULONG value = on ? 1 : 0;
        return m_config.DigitalDemod->SetParameter(FE_PARAM_TONE, &value, sizeof(value));
    }
    return RES_OK;
}

RESULT CRqt3190::SetSpectralInversion(ULONG mode) {
    // A mode above 3 is replaced by 0 before it is narrowed to a byte. Without that test, 258
    // would turn into mode 2.
    if (m_config.QpskDemodA) return m_config.QpskDemodA->SetSpectralMode((UCHAR)(mode <= 3 ? mode : 0));
    if (m_config.QpskDemodB) {
        // For B, mode 2 leaves bits 7 and 6 as 10 and mode 3 as 11. Any other mode clears bit 7
        // and leaves bit 6 as it was.
        if (mode == 2) return ModifyBRegister(QPSK_REG_INVERSION, 0x40, 0x80);
        if (mode == 3) return ModifyBRegister(QPSK_REG_INVERSION, 0, 0xC0);
        return ModifyBRegister(QPSK_REG_INVERSION, 0x80, 0);
    }
    if (m_config.DigitalDemod)
        return m_config.DigitalDemod->SetParameter(FE_PARAM_SPECTRAL_INVERSION, &mode, sizeof(mode));
    return RES_OK;
}

RESULT CRqt3190::SetCodeRate(ULONG rate) {
    const UCHAR code = (UCHAR)(rate <= 0xFF ? rate : 0);
    if (m_config.QpskDemodA) return m_config.QpskDemodA->SetCodeRate(code);
    if (m_config.QpskDemodB) return m_config.QpskDemodB->SetCodeRate(code);
    if (m_config.DigitalDemod)
        return m_config.DigitalDemod->SetParameter(FE_PARAM_OUTER_FEC_RATE, &rate, sizeof(rate));
    return RES_OK;
}

RESULT CRqt3190::SetSymbolRate(ULONG ksps) {
    if (m_config.QpskDemodA) return m_config.QpskDemodA->SetSymbolRate(ksps);
    if (m_config.QpskDemodB) return m_config.QpskDemodB->SetSymbolRate(ksps);
    if (m_config.DigitalDemod)
        return m_config.DigitalDemod->SetParameter(FE_PARAM_SYMBOL_RATE, &ksps, sizeof(ksps));
    return RES_OK;
}

void CRqt3190::RestartAcquisition() {
    if (m_config.QpskDemodA)
        m_config.QpskDemodA->RestartAcquisition();
    else if (m_config.QpskDemodB)
        m_config.QpskDemodB->RestartAcquisition();
    else if (m_config.DigitalDemod)
        m_config.DigitalDemod->StartAcquisition();
}

// A failed status read counts as not locked, so polling goes on instead of ending the tune with an
// error.
bool CRqt3190::Locked() {
    if (m_config.QpskDemodA) {
        UCHAR status = 0;
        return m_config.QpskDemodA->ReadStatusRegister(&status) == RES_OK && (status & kLockBit);
    }
    if (m_config.QpskDemodB) {
        CQpskDemodB* demod = m_config.QpskDemodB;
        const UCHAR reg = QPSK_REG_STATUS;
        UCHAR status = 0;
        return demod->ReadRegisters(demod->Address(), &reg, 1, &status, 1) == RES_OK && (status & kLockBit);
    }
    if (m_config.DigitalDemod) {
        ULONG out = 0;
        return m_config.DigitalDemod->GetStatus(TUNER_STANDARD_DVBS, FE_STATUS_LOCKED, &out) == RES_OK &&
               (out & 0xFF) != 0;
    }
    return false;
}

// Tests before it waits, so an immediate lock costs no delay. Without a lock it takes
// RQT3190_LOCK_TESTS times the poll interval plus bus time, and the offset search pays that for
// each trial.
bool CRqt3190::PollLock() {
    for (ULONG test = 0; test < RQT3190_LOCK_TESTS; ++test) {
        if (Locked()) return true;
        Sleep(RQT3190_LOCK_POLL_MS);
    }
    return false;
}

// Without a back end this reports success and leaves *out untouched, so the caller should preset
// it.
RESULT CRqt3190::GetStatus(ULONG kind, ULONG* out) {
    if (m_config.QpskDemodA) return m_config.QpskDemodA->GetStatus(kind, out);
    if (m_config.QpskDemodB) return m_config.QpskDemodB->GetStatus(kind, out);
    if (m_config.DigitalDemod) return m_config.DigitalDemod->GetStatus(TUNER_STANDARD_DVBS, kind, out);
    return RES_OK;
}

// --- PLL --------------------------------------------------------------------------------

RESULT CRqt3190::Initialize(bool active) {
    // Starts at 1 because register 0 is composed below from the standby and option bits. An option
    // setting of 0 sets its bit.
    for (ULONG i = 1; i < RQT3190_PLL_REGISTERS; ++i) m_pll[i] = kInitialPll[i];
    m_pll[0] = (UCHAR)(RQT3190_R0_BASE | (active ? 0 : RQT3190_R0_STANDBY) |
                       (m_pllOptionA == 0 ? RQT3190_R0_OPTION_A : 0) |
                       (m_pllOptionB == 0 ? RQT3190_R0_OPTION_B : 0));
    m_pll[5] = SetBit(m_pll[5], RQT3190_R5_ATTENUATOR, m_attenuatorMode == 1);
    SetI2cGate(true);
    const RESULT result = WritePllBlock();
    SetI2cGate(false);
    return result;
}

// Rounds the IF to the nearest multiple of the step and writes divider, step and band together.
// For 1234300 kHz at 8000 ksps the step is 250 kHz and n is 4937, which tunes 1234250 kHz.
// Register 2 becomes 38, the upper bits of n, and the low seven bits, 73, go into bits 1 to 7 of
// register 3.
RESULT CRqt3190::ProgramPll(ULONG ifKhz, ULONG symbolRateKsps) {
    UCHAR step = m_defaultStep;
    // Slower signals get finer steps. The tests must run from the highest limit to the lowest,
    // since a later one overrides an earlier one: 4000 ksps passes all three and ends at code 4,
    // 125 kHz. A nonzero fixed setting keeps the default step for all symbol rates.
    if (m_fixedStep == 0) {
        if (symbolRateKsps < 16000) step = 2;
        if (symbolRateKsps < 10000) step = 3;
        if (symbolRateKsps < 5000) step = 4;
    }
    m_pll[1] = (UCHAR)((m_pll[1] & 0x1F) | (step << 5));
    // Outside mode 1 this clears the bit a previous tune may have set, so the level below is
    // measured without attenuation.
    m_pll[5] = SetBit(m_pll[5], RQT3190_R5_ATTENUATOR, m_attenuatorMode == 1);

    const ULONG stepHz = step < RQT3190_STEP_CODES ? RQT3190_STEP_HZ[step] : RQT3190_STEP_HZ[1];
    // 64 bits: an IF above 4.29 GHz would wrap the Hz product.
    const ULONG n = (ULONG)(((ULONGLONG)ifKhz * 1000 + stepHz / 2) / stepHz);
    m_pll[3] = (UCHAR)((m_pll[3] & 0x01) | (UCHAR)(n << 1));
    m_pll[2] = (UCHAR)(n >> 7);
    // The band follows the frequency really tuned, n times the step, rounded to 30 MHz units. With
    // a 250 kHz step and n at 4937 this gives 41 units, which the table maps to code 8.
    const ULONG units = (ULONG)(((ULONGLONG)(stepHz / 1000) * n + 15000) / 30000);
    m_pll[1] = (UCHAR)((m_pll[1] & 0xE0) | Rqt3190BandCode(units));

    SetI2cGate(true);
    RESULT result = WritePllBlock();
    if (result == RES_OK) {
        Sleep(RQT3190_PLL_SETTLE_MS);
        result = ReadPllStatus();
    }
    const UCHAR level = (UCHAR)((m_pllStatus >> kLevelShift) & kLevelMask);
    // In automatic mode a level at or above the threshold switches the attenuator on and sends the
    // block a second time. The status is then read again, so m_pllStatus describes the final
    // setting.
    if (result == RES_OK && m_attenuatorMode >= 2 && level >= m_attenuatorThreshold &&
        !(m_pll[5] & RQT3190_R5_ATTENUATOR)) {
        m_pll[5] |= RQT3190_R5_ATTENUATOR;
        result = WritePllBlock();
        if (result == RES_OK) {
            Sleep(RQT3190_PLL_SETTLE_MS);
            result = ReadPllStatus();
        }
    }
    // The repeater is closed on failure too: the tuner must not stay on the bus.
    SetI2cGate(false);
    return result;
}

// --- tuning -----------------------------------------------------------------------------

RESULT CRqt3190::Tune(SatelliteTuneRequest* request, ULONG size, ULONG standard) {
    if (!m_bus || !m_delay || !request) return RES_NULL_ARG;
    // Other standards are accepted without touching the hardware. This comes before the size test,
    // so a shorter request for another standard is not an error.
    if (standard != TUNER_STANDARD_DVBS) return RES_OK;
    if (size < TUNE_REQUEST_SIZE_DVBS) return RES_INVALID_ARG;
    return TuneSatellite(request);
}

// Asks a single-cable unit to move the wanted signal to the fixed user band, and returns that band
// as the IF for the PLL. The low ten bits of range hold the user band in 10 MHz units. With 121
// and an IF of 1500000 kHz the word is (1500 + 1210) / 4 - 350 = 327, and the PLL is set to
// 1210000 kHz.
RESULT CRqt3190::SendSingleCable(ULONG range, ULONG ifKhz, ULONG* pllIfKhz) {
    const ULONG userBand = range & 0x3FF;
    // Signed 64-bit arithmetic lets a low IF show up as a negative word. User band 0 with 1000 MHz
    // gives -100 and is refused by the next test.
    const LONGLONG word = ((LONGLONG)ifKhz / 1000 + userBand * 10) / 4 - 350;
    // A word outside the ten address bits would corrupt the template.
    if (word < 0 || word > 0x3FF) return RES_INVALID_ARG;
    const ULONG command = (range & ~0x3FFu) | (ULONG)word;
    for (ULONG send = 0; send < RQT3190_SINGLE_CABLE_SENDS; ++send) {
        // The voltage is raised for the command and lowered again after it, once per send. The
        // continuous tone is switched off in between because DiSEqC data is itself keyed on the 22
        // kHz tone.
        RESULT result = SetLnbVoltage(true);
        if (result != RES_OK) return result;
        if (m_config.QpskDemodA || m_config.QpskDemodB) {
            CQpskDemod* demod = m_config.QpskDemodA ? (CQpskDemod*)m_config.QpskDemodA
                                                    : (CQpskDemod*)m_config.QpskDemodB;
            result = demod->SetTone(false);
            if (result == RES_OK) result = demod->SendDiseqcWord(command);
        } else if (m_config.DigitalDemod) {
            const ULONG off = 0;
            result = m_config.DigitalDemod->SetParameter(FE_PARAM_TONE, &off, sizeof(off));
            if (result == RES_OK)
                result = m_config.DigitalDemod->SetParameter(FE_PARAM_SINGLE_CABLE_COMMAND, &command,
                                                             sizeof(command));
        }
        if (result != RES_OK) return result;
        result = SetLnbVoltage(false);
        if (result != RES_OK) return result;
    }
    *pllIfKhz = userBand * 10000;
    return RES_OK;
}

RESULT CRqt3190::TuneSatellite(SatelliteTuneRequest* request) {
    if (!request) return RES_NULL_ARG;
    // The result is ignored, so a back end that cannot switch its output on does not stop the
    // tune.
    EnableOutput();

    const bool highBand = request->Frequency >= request->LofSwitch;
    const ULONG lof = highBand ? request->LofHigh : request->LofLow;
    // The absolute difference also covers an oscillator above the signal: 4000000 kHz with an
    // oscillator at 5150000 gives 1150000 instead of wrapping below zero. In the usual case,
    // 11954000 with 10600000 gives 1354000.
    const ULONG ifKhz = request->Frequency >= lof ? request->Frequency - lof : lof - request->Frequency;
    ULONG pllIf = ifKhz;

    RESULT result = RES_OK;
    if (((request->Range >> 16) & 0xFF) == RQT3190_SINGLE_CABLE_COMMAND) {
        result = SendSingleCable(request->Range, ifKhz, &pllIf);
        if (result != RES_OK) return result;
    } else {
        ULONG repeats = m_repeatCount;
        ULONG position = 0;
        ULONG option = 0;
        ULONG burst = 1;
        // The DiSEqC fields take precedence over Range. Sources 1 to 4 split into position and
        // option, so source 3 is position 0, option 1. A source outside that range keeps 0 and 0.
        if (request->DiseqcEnable == 1) {
            const ULONG source = request->DiseqcSource;
            if (source >= 1 && source <= 4) {
                position = (source - 1) & 1;
                option = (source - 1) >> 1;
            }
            // The cap is written back into the caller's request.
            if (request->DiseqcRepeats > 3) request->DiseqcRepeats = 3;
            repeats = request->DiseqcRepeats;
            // A tone burst can tell just two positions apart, so it is sent for option 0 alone: 1
            // for the first position, 2 for the second, and 0 for none.
            burst = (option == 0 && request->ToneBurst != 0) ? 1 + position : 0;
        } else if (request->Range != 0xFFFFFFFF) {
            position = request->Range & 1;
            if (request->Range & 0x100) {
                option = 1;
                burst = 0;
            } else {
                burst = 1 + position;
            }
        }
        // A refused switch command does not stop the tune.
        SendSwitchCommand(repeats, request->Polarisation, highBand, position, option, burst);
    }

    if (!m_config.QpskDemodA && !m_config.QpskDemodB && m_config.DigitalDemod) {
        result = m_config.DigitalDemod->SetParameter(FE_PARAM_MODULATION, &request->Modulation,
                                                     sizeof(ULONG));
        if (result != RES_OK) return result;
    }
    result = SetSpectralInversion(request->SpectralInversion);
    if (result != RES_OK) return result;
    result = SetCodeRate(request->InnerFecRate);
    if (result != RES_OK) return result;
    result = SetSymbolRate(request->SymbolRate);
    if (result != RES_OK) return result;
    const ULONG symbolRate = request->SymbolRate;
    result = ProgramPll(pllIf, symbolRate);
    if (result != RES_OK) return result;
    // Acquisition restarts after the PLL has been written and has settled, so the demodulator
    // searches on the new frequency.
    RestartAcquisition();
    // A missing lock is not an error: the tune returns RES_OK either way, and the lock state has
    // to be asked for through GetStatus.
    if (PollLock() || m_manualOffsetMhz == 0) return RES_OK;

    // Offset search: IF + 0.1 SR, IF - 0.1 SR, IF + 0.2 SR, ... until the
    // downward step passes the half-width.
    const ULONG limitKhz = (ULONG)m_manualOffsetMhz * 1000;
    for (ULONG k = 1;; ++k) {
        const ULONG offset = (ULONG)((ULONGLONG)k * symbolRate / 10);
        // A symbol rate below 10 gives no offset at all: the search would
        // never reach its limit.
        if (offset == 0) break;
        for (int up = 1; up >= 0; --up) {
            // A downward trial that would pass zero is held at 0, as the unsigned subtraction
            // would wrap to a huge frequency.
            const ULONG trial = up ? pllIf + offset : (pllIf > offset ? pllIf - offset : 0);
            result = ProgramPll(trial, symbolRate);
            if (result != RES_OK) return result;
            RestartAcquisition();
            if (PollLock()) return RES_OK;
        }
        // Stops when the next offset would come close to or pass the limit. At 27500 ksps and a
        // limit of 10000 kHz the offsets are 2750, 5500 and 8250, since 8250 + 3300 exceeds 10000.
        // The test follows the trials, so the first pair is tried even with a smaller limit.
        if ((ULONGLONG)offset + (ULONGLONG)12 * symbolRate / 100 > limitKhz) break;
    }
    return RES_OK;
}

RESULT CRqt3190::SendSwitchCommand(ULONG repeats, ULONG polarisation, bool highBand, ULONG position,
                                   ULONG option, ULONG burst) {
    const bool horizontal = polarisation == 1 || polarisation == 3;
    // A DiSEqC write to the committed switches, with band, polarisation, position and option in
    // the low four bits of the last byte. High band, horizontal, position 0 and option 1 give
    // 0xFB.
    const UCHAR message[4] = {0xE0, 0x10, 0x38,
                              (UCHAR)(0xF0 | (highBand ? 0x01 : 0) | (horizontal ? 0x02 : 0) |
                                      (position ? 0x04 : 0) | (option ? 0x08 : 0))};
    // Polarisations 2 and 4 take the low voltage and all other values the high one. This comes
    // first because the switch needs its supply before it can take the message.
    RESULT result = SetLnbVoltage(!(polarisation == 2 || polarisation == 4));
    if (result != RES_OK) return result;
    // Counts above 255 stay out of range: the back end refuses them.
    const UCHAR repeatByte = (UCHAR)(repeats > 0xFF ? 0xFF : repeats);
    if (m_config.QpskDemodA || m_config.QpskDemodB) {
        CQpskDemod* demod = m_config.QpskDemodA ? (CQpskDemod*)m_config.QpskDemodA
                                                : (CQpskDemod*)m_config.QpskDemodB;
        demod->SetTone(highBand);
        return demod->SendDiseqcMessage(repeatByte, (UCHAR)burst, sizeof(message), message);
    }
    if (m_config.DigitalDemod) {
        const ULONG tone = highBand ? 1 : 0;
        const UCHAR burstByte = (UCHAR)burst;
        m_config.DigitalDemod->SetParameter(FE_PARAM_TONE, &tone, sizeof(tone));
        m_config.DigitalDemod->SetParameter(FE_PARAM_TONE_BURST, &burstByte, sizeof(burstByte));
        DiseqcMessageRecord record{};
        // The record takes the full count, not the byte capped for the QPSK back ends.
        record.RepeatCount = repeats;
        for (ULONG i = 0; i < sizeof(message); ++i) record.Message[i] = message[i];
        record.Length = sizeof(message);
        return m_config.DigitalDemod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, sizeof(record));
    }
    return RES_OK;
}

// Sends a caller's own DiSEqC message without a tone burst and with the voltage and tone as they
// stand. The repeat count is capped at 3 in the caller's record, and the length is checked before
// the back end gets to read the message bytes.
RESULT CRqt3190::DiseqcCommand(ULONG id, PVOID data, ULONG size) {
    if (!data) return RES_NULL_ARG;
    if (id != FE_PARAM_DISEQC_MESSAGE) return RES_NOT_SUPPORTED;
    if (size != sizeof(DiseqcMessageRecord)) return RES_INVALID_ARG;
    DiseqcMessageRecord* record = (DiseqcMessageRecord*)data;
    if (record->RepeatCount > 3) record->RepeatCount = 3;
    if (record->Length == 0 || record->Length > QPSK_DISEQC_MAX_BYTES) return RES_INVALID_ARG;
    if (m_config.QpskDemodA)
        return m_config.QpskDemodA->SendDiseqcMessage((UCHAR)record->RepeatCount, 0, record->Length,
                                                      record->Message);
    if (m_config.QpskDemodB)
        return m_config.QpskDemodB->SendDiseqcMessage((UCHAR)record->RepeatCount, 0, record->Length,
                                                      record->Message);
    if (m_config.DigitalDemod) {
        DiseqcMessageRecord copy = *record;
        return m_config.DigitalDemod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &copy, sizeof(copy));
    }
    return RES_NOT_SUPPORTED;
}

// --- power ------------------------------------------------------------------------------

RESULT CRqt3190::SetPowerState(ULONG state, ULONG partMask) {
    UNREFERENCED_PARAMETER(partMask);
    if (!m_bus) return RES_NULL_ARG;
    RESULT result = RES_OK;
    if (state == 0) {
        // The back end is brought up first because the tuner and, for most regulator kinds, the
        // supply are reached through its gate.
        if (m_config.QpskDemodA)
            result = m_config.QpskDemodA->SetPowerState(0);
        else if (m_config.QpskDemodB)
            result = m_config.QpskDemodB->Initialize();
        else if (m_config.DigitalDemod)
            result = m_config.DigitalDemod->Reset();
        if (result != RES_OK) return result;
        // Depending on the regulator kind this may just prepare the copy, and the LNB then gets
        // its supply at the first voltage write of a tune.
        result = SetLnbPower(true);
        if (result != RES_OK) return result;
        return Initialize(true);
    }
    if (state > 3) return RES_OK;
    // B has no standby: it is left running.
    if (m_config.QpskDemodA)
        result = m_config.QpskDemodA->SetPowerState(state);
    else if (!m_config.QpskDemodB && m_config.DigitalDemod)
        result = m_config.DigitalDemod->SetPowerState(false);
    if (result != RES_OK) return result;
    result = SetLnbPower(false);
    if (result != RES_OK) return result;
    return Initialize(false);
}
