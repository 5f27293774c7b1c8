// The RQT3190 satellite tuner section of a DVB-S path: the PLL tuner that
// brings the first satellite IF to the channel demodulator, the LNB supply
// regulator beside it and, through the channel demodulator (the back end),
// the 22 kHz tone, DiSEqC messages and EN 50494 single-cable commands.
//
// A plain class: the satellite front ends construct it (allocated zeroed),
// call it directly and delete it after SetLnbPower(false); it owns its
// delay object. The bound back end is the first set of QpskDemodA,
// QpskDemodB and DigitalDemod. The tuner and most regulators are written
// with the back end's I2C repeater open.
//
// Results: any non-zero bus transfer or back-end result stops the running
// sequence and is returned unchanged. No lock:
// calls on one object must not overlap. Sleeps: passive level only.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/tuning/TuningTypes.h"

class CSerialBus;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;
class CQpskDemodA;
class CQpskDemodB;
class CDigitalDemod;

#define RQT3190_SETTINGS_SUBKEY "Parameters"

// Filled by the front end, copied by the constructor.
struct SatTunerConfig {
    UCHAR RegulatorAddress;     // the front ends use 0x10 unless the board says otherwise
    ULONG RegulatorKind;        // 0 to 3; any other value behaves as kind 1
    ULONG LnbOptionA;           // 1: option A of kinds 0 and 2
    ULONG LnbOptionB;           // 1: option B of kinds 0 and 2
    CQpskDemodA* QpskDemodA;
    CQpskDemodB* QpskDemodB;
    CDigitalDemod* DigitalDemod;
    ULONG PllOptionA;           // zero: PLL register 0 bit 4 set
    ULONG PllOptionB;           // zero: PLL register 0 bit 5 set
};

constexpr ULONG RQT3190_PLL_REGISTERS = 10;
constexpr UCHAR RQT3190_DEFAULT_REGULATOR_ADDRESS = 0x10;
// Register 0 bits: always 1; the standby form; the two PLL options.
constexpr UCHAR RQT3190_R0_BASE = 0x01;
constexpr UCHAR RQT3190_R0_STANDBY = 0xCC;
constexpr UCHAR RQT3190_R0_OPTION_A = 0x10;
constexpr UCHAR RQT3190_R0_OPTION_B = 0x20;
constexpr UCHAR RQT3190_R5_ATTENUATOR = 0x01;
// PLL step codes (register 1 bits 5-7): 2 MHz, 1 MHz, 500, 250, 125 kHz.
constexpr ULONG RQT3190_STEP_CODES = 5;
extern const ULONG RQT3190_STEP_HZ[RQT3190_STEP_CODES];
// The band code of a synthesised frequency v in units of 30 MHz: the first
// row whose upper bound is at least v; 26 above the last row.
struct Rqt3190BandRow {
    UCHAR UpToUnits;
    UCHAR Code;
};
constexpr ULONG RQT3190_BAND_ROWS = 26;
extern const Rqt3190BandRow RQT3190_BAND_TABLE[RQT3190_BAND_ROWS];
constexpr UCHAR RQT3190_BAND_CODE_ABOVE = 26;
UCHAR Rqt3190BandCode(ULONG units);

// The single-cable command byte in bits 16-23 of Range.
constexpr ULONG RQT3190_SINGLE_CABLE_COMMAND = 0x5A;
constexpr ULONG RQT3190_SINGLE_CABLE_SENDS = 5;
constexpr ULONG RQT3190_LOCK_TESTS = 2;
constexpr ULONG RQT3190_LOCK_POLL_MS = 50;
constexpr ULONG RQT3190_PLL_SETTLE_MS = 100;

class CRqt3190 : public CPoolObject {
public:
    CRqt3190(const FrontEndConfig* frontEnd, const SatTunerConfig* config, CSerialBus* bus,
             COsServicesBase* osServices, CRegistrySettings* registry);
    // Deletes the delay object (the front end switches the LNB off first).
    ~CRqt3190() override;

    RESULT ReadSetting(PCSTR name, ULONG* out, ULONG def);
    RESULT Initialize(bool active);
    RESULT Tune(SatelliteTuneRequest* request, ULONG size, ULONG standard);
    RESULT TuneSatellite(SatelliteTuneRequest* request);
    RESULT GetStatus(ULONG kind, ULONG* out);
    RESULT SetPowerState(ULONG state, ULONG partMask);
    RESULT DiseqcCommand(ULONG id, PVOID record, ULONG size);
    RESULT SetLnbPower(bool on);
    RESULT SetLnbVoltage(bool high);
    RESULT SendSwitchCommand(ULONG repeats, ULONG polarisation, bool highBand, ULONG position,
                             ULONG option, ULONG burst);
    RESULT ProgramPll(ULONG ifKhz, ULONG symbolRateKsps);
    RESULT SetI2cGate(bool open);

    CQpskDemodA* QpskDemodA() const { return m_config.QpskDemodA; }
    CQpskDemodB* QpskDemodB() const { return m_config.QpskDemodB; }
    CDigitalDemod* DigitalDemod() const { return m_config.DigitalDemod; }
    const UCHAR* PllRegisters() const { return m_pll; }
    UCHAR PllStatus() const { return m_pllStatus; }
    const UCHAR* RegulatorRegisters() const { return m_lnb; }
    const SatTunerConfig& Config() const { return m_config; }
    UCHAR DiseqcRepeatCount() const { return m_repeatCount; }

    // The antenna-power mode the front end last asked for (type 28 keeps it
    // here).
    ULONG AntennaPower = 0;

private:
    bool HasBackEnd() const {
        return m_config.QpskDemodA || m_config.QpskDemodB || m_config.DigitalDemod;
    }
    void Sleep(ULONG ms);
    RESULT WritePllBlock();
    RESULT ReadPllStatus();
    RESULT WriteRegulator(UCHAR value, bool gated);
    RESULT WriteRegulatorC(bool gated);
    RESULT EnableOutput();
    RESULT SetTone(bool on);
    RESULT SetSpectralInversion(ULONG mode);
    RESULT SetCodeRate(ULONG rate);
    RESULT SetSymbolRate(ULONG ksps);
    void RestartAcquisition();
    bool Locked();
    bool PollLock();
    RESULT SendSingleCable(ULONG range, ULONG ifKhz, ULONG* pllIfKhz);
    RESULT ModifyBRegister(UCHAR reg, UCHAR clear, UCHAR set);
    ULONG RegulatorKind() const { return m_config.RegulatorKind <= 3 ? m_config.RegulatorKind : 1; }
    ULONG HighPower() const { return m_lnbHighPower & 1; }

    SatTunerConfig m_config;
    CSerialBus* m_bus;
    [[maybe_unused]] COsServicesBase* m_os;
    COsDelay* m_delay;
    CRegistrySettings* m_registry;
    UCHAR m_tunerAddress;
    UCHAR m_pll[RQT3190_PLL_REGISTERS];
    UCHAR m_pllStatus;
    UCHAR m_lnb[3];
    UCHAR m_regulatorAddress;
    UCHAR m_demodAddress;
    UCHAR m_attenuatorMode;
    UCHAR m_attenuatorThreshold;
    UCHAR m_defaultStep;
    ULONG m_fixedStep;
    ULONG m_lnbHighPower;
    UCHAR m_repeatCount;
    UCHAR m_manualOffsetMhz;
    ULONG m_pllOptionA;
    ULONG m_pllOptionB;
};
