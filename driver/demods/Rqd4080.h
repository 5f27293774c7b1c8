// The RQD4080: a DVB-T OFDM demodulator on the board's I2C bus, with an I2C
// repeater towards the tuner behind it and a DSP that runs a program booted
// from its own boot EEPROM (behind the repeater, at 0xA2) or downloaded by
// the host through a register port.
//
// Chip registers are 8 bits behind an 8-bit register number: a write is one
// {register, value} transfer, a read the register number followed by a
// one-byte read into the register's shadow. The driver changes a register by
// changing its shadow and writing the shadow; Reset refreshes the shadows of
// every register it uses from the chip.
//
// The firmware part (Rqd4080Firmware.cpp) decides how the DSP gets its
// program: a running DSP with a readable version keeps it; otherwise the
// chip boots from its EEPROM (rewritten from RQD4080_EEPROM_IMAGE first when
// its program is older than version 80) or, without a working EEPROM, the
// host downloads RQD4080_DSP_IMAGE. Both images are checked (size, boot
// header, magic, checksum) before their first byte leaves the driver: a bad
// image gives 80 with no bus traffic. The setting RQD4080_EEPROM_PRESENT
// remembers across loads whether the board's EEPROM boots; RQD4080_FLASH_EEPROM
// asks for a rewrite of the EEPROM when the object is destroyed.
//
// Results: 0 success; 9 a standard other than DVB-T; 17 DSP not running at
// StartAcquisition, or SetAntennaPower with a mode other than 1 and 2; 19 a
// parameter id not served, or SetAntennaPower for another standard; 31 no
// end of the search after 1,000 polls; 40 no delay, bus, registry or GPIO object, a null
// pointer, or a wrong chip identification at Reset; 62 a status kind not
// served; 80 a bad firmware image; bus results pass up unchanged.
#pragma once

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/DspBoot.h"
#include "driver/demods/QualityTables.h"

// Registers by role.
enum : UCHAR {
    RQD4080_REG_CHIP_ID = 0,            // 0x48
    RQD4080_REG_DOWNLOAD_START = 12,    // written 0 before a host download
    RQD4080_REG_DOWNLOAD_PORT = 14,     // DSP program download port
    RQD4080_REG_TPS_MODE = 16,          // bits 0-1 transmission mode, 2-3 guard interval
    RQD4080_REG_TPS_LP = 17,            // bits 0-2 outer code rate, 5-6 constellation
    RQD4080_REG_TPS_HP = 18,            // bits 0-2 inner code rate
    RQD4080_REG_RX_MODE = 20,           // received mode, guard, bits 4-6 offset class
    RQD4080_REG_RX_LP = 21,             // received outer rate and constellation
    RQD4080_REG_RX_HP = 22,             // received inner rate
    RQD4080_REG_ACQUISITION = 24,       // automatic bits, offset search, start
    RQD4080_REG_STATUS = 26,            // bit 4 locked, bit 6 DSP running
    RQD4080_REG_SEARCH_STATE = 28,      // 9 and above: search finished
    RQD4080_REG_CONTROL = 30,           // power, repeater, boot, speed
    RQD4080_REG_CONFIG_31 = 31,
    RQD4080_REG_VERSION_QUERY = 61,     // written 0x67
    RQD4080_REG_VERSION = 62,
    RQD4080_REG_VERSION_ECHO = 63,      // 0x67 while the version is valid
    RQD4080_REG_OUTPUT = 68,            // bit 0 download reset, 1-2 output disable, 6 TS off
    RQD4080_REG_BOOT_69 = 69,
    RQD4080_REG_BOOT_ACCESS = 70,       // bit 0 host access to the EEPROM
    RQD4080_REG_BOOT_76 = 76,
    RQD4080_REG_BOOT_77 = 77,
    RQD4080_REG_AGC_78 = 78,
    RQD4080_REG_CONFIG_80 = 80,
    RQD4080_REG_PLL_CONTROL = 81,
    RQD4080_REG_PLL_M = 82,
    RQD4080_REG_PLL_NP = 83,            // bits 0-4 N, bit 5 P, bit 6 set
    RQD4080_REG_POWER_84 = 84,
    RQD4080_REG_POWER_85 = 85,          // bit 4 power-down companion of register 30
    RQD4080_REG_CONFIG_96 = 96,
    RQD4080_REG_CONFIG_98 = 98,
    RQD4080_REG_CONFIG_112 = 112,
    RQD4080_REG_CONFIG_114 = 114,
    RQD4080_REG_CONFIG_115 = 115,
    RQD4080_REG_CONFIG_118 = 118,
    RQD4080_REG_CONFIG_120 = 120,
    RQD4080_REG_CONFIG_121 = 121,
    RQD4080_REG_CONFIG_122 = 122,
    RQD4080_REG_CONFIG_123 = 123,
    RQD4080_REG_IF_WORD = 134,          // 134-135, low byte first
    RQD4080_REG_BANDWIDTH_B = 136,      // 136-137, low byte first
    RQD4080_REG_BANDWIDTH_A = 138,      // 138-141, low byte first
    RQD4080_REG_LEVEL = 162,            // signal level
    RQD4080_REG_VBER_PERIOD = 194,      // bits 2-3 the measurement period
    RQD4080_REG_VBER_COUNT = 200,       // 200-202: a 20-bit count, low byte first
    RQD4080_REG_CONFIG_205 = 205,
    RQD4080_REG_VBER_STATUS = 214,      // bit 1 count valid
    RQD4080_REG_AGC_224 = 224,
    RQD4080_REG_CONFIG_225 = 225,
};

constexpr UCHAR RQD4080_CHIP_ID = 0x48;
constexpr UCHAR RQD4080_VERSION_KEY = 0x67;
constexpr UCHAR RQD4080_CURRENT_VERSION = 80;

// Register 30.
enum : UCHAR {
    RQD4080_CONTROL_POWER_DOWN = 0x01,
    RQD4080_CONTROL_REPEATER = 0x02,
    RQD4080_CONTROL_BOOT_EEPROM = 0x04,
    RQD4080_CONTROL_RUN = 0x08,
    RQD4080_CONTROL_CONFIG = 0x20,
};

// Register 26.
enum : UCHAR {
    RQD4080_STATUS_LOCKED = 0x10,
    RQD4080_STATUS_DSP_RUNNING = 0x40,
};

// Register 24.
enum : UCHAR {
    RQD4080_ACQ_AUTO_RATES = 0x01,
    RQD4080_ACQ_AUTO_GUARD = 0x02,
    RQD4080_ACQ_AUTO_MODE = 0x84,
    RQD4080_ACQ_AUTO_OFFSET = 0x10,
    RQD4080_ACQ_START = 0x40,
};

// Register 68.
enum : UCHAR {
    RQD4080_OUTPUT_DOWNLOAD_RESET = 0x01,
    RQD4080_OUTPUT_DISABLE = 0x06,
    RQD4080_OUTPUT_TS_OFF = 0x40,
};

constexpr UCHAR RQD4080_SEARCH_FINISHED = 9;
constexpr ULONG RQD4080_MAX_POLLS = 1000;
constexpr LONG RQD4080_POLL_MS = 10;
constexpr ULONG RQD4080_QUALITY_WAITS = 300;
constexpr ULONG RQD4080_DOWNLOAD_CHUNK = 200;
constexpr ULONG RQD4080_BOOT_POLLS = 10;
constexpr ULONG RQD4080_DOWNLOAD_POLLS = 26;
constexpr LONG RQD4080_RESET_LOW_MS = 100;

// The clock and IF configuration: crystal, PLL M, N, P, IF and AGC option.
struct Rqd4080Clock {
    ULONG CrystalHz;
    UCHAR PllM;
    UCHAR PllN;
    UCHAR PllP;
    ULONG IfHz;
    UCHAR AgcOption;
};

// One register write of the Reset script: the step it belongs to (1 to 25),
// the register, and how its new value is made (RQD4080_RESET_*; Set and
// Clear are the bits or the value of the rule).
struct Rqd4080ResetWrite {
    UCHAR Step;
    UCHAR Register;
    UCHAR Rule;
    UCHAR Set;
    UCHAR Clear;
};

enum : UCHAR {
    RQD4080_RESET_VALUE = 0,     // Set
    RQD4080_RESET_BITS = 1,      // (shadow AND NOT Clear) OR Set
    RQD4080_RESET_PLL_M = 2,
    RQD4080_RESET_PLL_NP = 3,
    RQD4080_RESET_IF_WORD = 4,   // byte Set of the IF rotation word (skipped while fs is 0)
    RQD4080_RESET_WORD_A = 5,    // byte Set of bandwidth word A (skipped while fs is 0)
    RQD4080_RESET_WORD_B = 6,    // byte Set of bandwidth word B
    RQD4080_RESET_AGC_78 = 7,
    RQD4080_RESET_AGC_224 = 8,
    RQD4080_RESET_TS = 9,        // bits 1-4 cleared, bit 6 the TS output off flag
    RQD4080_RESET_AGC_69 = 10,
};

constexpr ULONG RQD4080_RESET_WRITE_COUNT = 38;
extern const Rqd4080ResetWrite RQD4080_RESET_SCRIPT[RQD4080_RESET_WRITE_COUNT];

// The IF rotation word of an IF at a sample clock (two's complement below
// zero); the bandwidth words A and B of 6, 7 or (any other) 8 MHz.
LONG Rqd4080_IfWord(ULONG ifHz, ULONG sampleHz);
ULONG Rqd4080_BandwidthWordA(ULONG bandwidthMhz, ULONG sampleHz);
ULONG Rqd4080_BandwidthWordB(ULONG bandwidthMhz, ULONG sampleHz);

class CRqd4080 : public CDigitalDemodBase {
public:
    // Reads the six RQD4080_* settings (each created with its default when
    // missing) and powers the chip up, with the reset pulse when the board
    // block names a reset line.
    CRqd4080(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
             CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);
    // With the DSP running and RQD4080_FLASH_EEPROM set, rewrites the boot
    // EEPROM first.
    ~CRqd4080() override;

    // Power-up with the reset pulse, shadows from the chip, chip check, the
    // 25-step script, then the DSP boot unless the host boot is delayed.
    RESULT Reset() override;
    RESULT StartAcquisition() override;
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override;
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    // The counted repeater; 20 ms after every call.
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    RESULT SetTsOutput(bool on) override;
    RESULT EnableOutput(bool on) override;
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;
    RESULT SetPowerState(bool on) override;

    // The firmware operations (Rqd4080Firmware.cpp), reached from Reset,
    // StartAcquisition and the destructor.
    RESULT BootDsp();
    RESULT ReadVersion(UCHAR* version);
    RESULT SetBootAccess(bool hostAccess);
    RESULT WaitEepromBoot(ULONG* running);
    // rewrite (optional): whether the pages were written and the chip then
    // booted from them.
    RESULT UpdateEeprom(BootEepromRewrite* rewrite = nullptr);
    RESULT HostDownload(ULONG* running);

    // State for tests and the bench.
    ULONG Bandwidth() const { return m_bandwidth; }
    ULONG IfFrequency() const { return m_clock.IfHz; }
    ULONG SampleClock() const { return m_sampleHz; }
    ULONG DspRunning() const { return m_dspRunning; }
    ULONG EepromPresent() const { return m_eepromPresent; }
    ULONG FlashRequested() const { return m_flashRequest; }
    UCHAR FirmwareVersion() const { return m_version; }
    UCHAR RepeaterCount() const { return m_repeaterCount; }
    UCHAR QualityLockLevel() const { return m_qualityLockLevel; }
    UCHAR Shadow(UCHAR reg) const { return m_shadow[reg]; }

private:
    static const BootEepromRewriteOps kRewriteOps;
    RESULT WriteRegister(UCHAR reg);
    RESULT ReadRegister(UCHAR reg);
    RESULT SetRegister(UCHAR reg, UCHAR value);
    RESULT ModifyRegister(UCHAR reg, UCHAR set, UCHAR clear);
    void ModifyShadow(UCHAR reg, UCHAR set, UCHAR clear);
    // The value a script write gives its register.
    UCHAR ResetValue(const Rqd4080ResetWrite& write) const;
    void RefreshShadows();
    RESULT WriteIfWord(ULONG ifHz);
    RESULT SetBandwidth(ULONG bandwidthMhz);
    // FE_PARAM_BANDWIDTH's value as 6, 7 or 8 MHz.
    ULONG ChooseBandwidth(ULONG value) const;
    RESULT MapParameter(ULONG id, ULONG value);
    // The quality percentage from the VBER count; 0 after any failed read.
    ULONG Quality();
    // The update at destruction.
    void UpdateAtUnload();

    Rqd4080Clock m_clock;
    ULONG m_bandwidth;
    ULONG m_frequency;
    ULONG m_sampleHz;
    ULONG m_dspRunning;
    ULONG m_eepromPresent;
    ULONG m_flashRequest;
    ULONG m_autoUpdate;
    ULONG m_zapMode;
    UCHAR m_version;
    ULONG m_hostBootDelay;
    UCHAR m_repeaterCount;
    ULONG m_tsOutputOff;
    UCHAR m_qualityLockLevel;
    ULONG m_resetPending;
    UCHAR m_shadow[256];
    VberQualityRow m_vberTable[VBER_QUALITY_ROWS];
};
