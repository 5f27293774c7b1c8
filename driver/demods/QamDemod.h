// The DVB-C channel demodulator of the multi-standard boards: 8-bit
// registers behind an 8-bit sub-address on I2C. A write is {register,
// value}, a read the register number followed by a one-byte read; the rate
// word and the IF word go out as one transfer from their first register.
//
// Reset runs a register script (read-modify-write entries and pauses); a
// tune stores its parameters, programs the modulation row, the inversion,
// the symbol-rate set-up (decimation, filter, ratio and rate word from the
// chip's sample clock) and the IF word, and StartAcquisition pulses register
// 0x00 bit 0. Lock, a bit-error count and a level come back as status.
//
// Results: 0 success; 9 a standard other than DVB-C, or a symbol rate of 0
// or above the sample clock; 17 Reset without a bus object, or a symbol rate
// before the first Reset (no sample clock yet); 19 a parameter id not
// served; 40 a null pointer or no delay object at GetStatus, or no bus for a
// register access; 62 a status kind not served; bus results pass up.
#pragma once

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cRegisterAccess.h"

// Registers by role.
enum : UCHAR {
    QAM_REG_CONTROL = 0x00,         // bit 0 acquisition start, bits 2-4 the modulation
    QAM_REG_DECIMATION = 0x03,      // bits 6-7 the decimation
    QAM_REG_INVERSION = 0x04,       // bits 5-6 the spectral inversion code
    QAM_REG_MOD_05 = 0x05,          // modulation row settings
    QAM_REG_MOD_08 = 0x08,
    QAM_REG_MOD_09 = 0x09,
    QAM_REG_RATE_WORD = 0x0A,       // 0x0A-0x0C the rate word (low byte first), 0x0D the ratio
    QAM_REG_LOCK = 0x11,            // bits 0-3 all set: locked
    QAM_REG_ERROR_COUNT = 0x14,     // 0x14-0x16, low byte first
    QAM_REG_LEVEL_17 = 0x17,
    QAM_REG_LEVEL = 0x18,           // 100 - strength
    QAM_REG_TS_OUTPUT = 0x2C,       // bit 1 set: transport stream off
    QAM_REG_OUTPUT = 0x2E,          // bit 7 set: outputs released
    QAM_REG_LEVEL_2F = 0x2F,
    QAM_REG_IF_WORD = 0x37,         // 0x37-0x38, low byte first
    QAM_REG_FILTER = 0x3D,          // bit 7 the filter bit
    QAM_REG_MOD_B4 = 0xB4,
    QAM_REG_MOD_B6 = 0xB6,
};

constexpr UCHAR QAM_LOCK_BITS = 0x0F;
constexpr UCHAR QAM_TS_OFF = 0x02;
constexpr UCHAR QAM_OUTPUT_OFF = 0x80;
constexpr UCHAR QAM_START = 0x01;
constexpr UCHAR QAM_MODULATION_MASK = 0x1C;
constexpr UCHAR QAM_INVERSION_MASK = 0x60;
constexpr UCHAR QAM_DECIMATION_MASK = 0xC0;
constexpr UCHAR QAM_FILTER_BIT = 0x80;
constexpr ULONG QAM_SAMPLE_CLOCK_HZ = 58666666;
constexpr UCHAR QAM_SCRIPT_PAUSE = 0xFF;
constexpr ULONG QAM_SCRIPT_ENTRIES = 41;

// One entry of the reset script: register, mask and value. Register 0xFF is
// a pause of mask milliseconds; any other entry writes (old AND NOT mask) OR
// value (the value ORed in whole, also beyond the mask).
struct QamScriptEntry {
    UCHAR Register;
    UCHAR Mask;
    UCHAR Value;
};
extern const QamScriptEntry QAM_RESET_SCRIPT[QAM_SCRIPT_ENTRIES];

// A modulation row: the bits of register 0x00 and the values of 0x05,
// 0x08, 0x09, 0xB4 and 0xB6.
struct QamModulationRow {
    ULONG Modulation;               // BDA ModulationType
    UCHAR ControlBits;
    UCHAR Values[5];
};
constexpr ULONG QAM_MODULATION_ROWS = 5;
extern const QamModulationRow QAM_MODULATION_TABLE[QAM_MODULATION_ROWS];
// The row of a BDA modulation value; any value without a row gets 64QAM's.
const QamModulationRow& QamDemod_ModulationRow(ULONG modulation);

// The IF word of the chip's IF mixer for a tuner IF in Hz.
USHORT QamDemod_IfWord(ULONG ifHz);

// The symbol-rate set-up of a rate (symbol/s) at a sample clock.
struct QamRateSetup {
    UCHAR Decimation;               // D, register 0x03 bits 6-7
    UCHAR Filter;                   // F, register 0x3D bit 7
    UCHAR Ratio;                    // R, register 0x0D
    ULONG Word;                     // W, registers 0x0A-0x0C
};
// false for a rate of 0 or one above the clock (its word would not fit).
bool QamDemod_RateSetup(ULONGLONG rate, ULONG sampleHz, QamRateSetup* setup);

class CQamDemod : public CDigitalDemodBase {
public:
    // Copies the board block whatever the services (initial IF and
    // bandwidth come from it).
    CQamDemod(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
              CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);

    // The register script: RES_NOT_INITIALIZED without a bus, else the first failure or the
    // last write's result; the pauses are skipped without a delay object.
    RESULT Reset() override;
    // Register 0x00 bit 0 cleared, then set.
    RESULT StartAcquisition() override;
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override;
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    // Register 0x2C bit 1 cleared (on) or set.
    RESULT SetTsOutput(bool on) override;
    // Register 0x2E bit 7 cleared (on) or set.
    RESULT EnableOutput(bool on) override;
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;
    // On: the reset line pulsed (when the board has one); on and off alike
    // re-run Reset, whose result it returns.
    RESULT SetPowerState(bool on) override;

    // State for tests and the bench.
    ULONG SampleClock() const { return m_sampleClock; }
    ULONG SymbolRate() const { return m_symbolRate; }
    ULONG Bandwidth() const { return m_bandwidth; }
    ULONG IfFrequency() const { return m_if; }
    ULONG Frequency() const { return m_frequency; }
    ULONG Modulation() const { return m_modulation; }
    ULONG SpectralInversion() const { return m_inversion; }

private:
    I2cChipAddress Chip() const { return {m_bus, m_address}; }
    RESULT SetModulation(ULONG modulation);
    RESULT SetSymbolRate(ULONGLONG rate);
    RESULT SetIf(ULONG ifHz);
    ULONG ChooseBandwidth(ULONG value) const;

    ULONG m_sampleClock;
    ULONG m_symbolRate;
    ULONG m_bandwidth;
    ULONG m_if;
    ULONG m_frequency;
    ULONG m_modulation;
    ULONG m_inversion;
};
