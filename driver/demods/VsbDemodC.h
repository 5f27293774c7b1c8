// 8VSB/QAM demodulator C: a channel demodulator for ATSC terrestrial (8VSB)
// and North American cable (64QAM and 256QAM, chosen by the caller) with
// 8-bit registers behind 16-bit register addresses, a reset line and a
// power-down line on the bridge's GPIO.
//
// Register access: a write is one transfer {address bits 15-8, bits 7-0,
// value}; a read writes the two address bytes and reads one byte back.
// Setting or clearing bits reads the register, changes the bits and writes
// it back; a failed read skips the write. Reset drives only the GPIO lines:
// every tune configures the chip through SetParameter(FE_PARAM_MODULATION).
//
// Results: 0 success; 9 a standard other than ATSC (1) or ATSC-DC (64); 19
// a parameter id or modulation not taken; 40 a null pointer, no bus or no
// delay object; 62 a status kind not served. The mode read marks its
// failures with bit 4: 16 for the invalid mode bits 2, 56 without a bus, a
// bus code with bit 4 set for a failed read.
#pragma once

#include "driver/demods/DigitalDemod.h"

enum : USHORT {
    VSB_C_REG_MODE = 0x0000,            // bits 0-1: 0 64QAM, 1 256QAM, 3 8VSB
    VSB_C_REG_SOFT_RESET = 0x0002,      // bit 0: 0 holds the chip in reset, 1 runs it
    VSB_C_REG_VSB_STATUS = 0x0003,      // bit 3: 0 = 8VSB locked
    VSB_C_REG_SETUP_07 = 0x0007,        // bit 6 cleared by the common set-up
    VSB_C_REG_SETUP_0D = 0x000D,        // bits 6-7 cleared by the common set-up
    VSB_C_REG_MODE_SETUP_A = 0x0012,
    VSB_C_REG_MODE_SETUP_B = 0x0013,
    VSB_C_REG_COMMON_A = 0x0106,
    VSB_C_REG_COMMON_B = 0x0107,
    VSB_C_REG_COMMON_C = 0x0108,
    VSB_C_REG_COMMON_D = 0x0109,
    VSB_C_REG_VSB_SETUP_116 = 0x0116,   // bit 7 cleared in 8VSB
    VSB_C_REG_QAM_ERROR_HIGH = 0x011B,  // the 256QAM error word
    VSB_C_REG_QAM_ERROR_LOW = 0x011C,
    VSB_C_REG_VSB_SETUP_126 = 0x0126,   // bit 7 set in 8VSB
    VSB_C_REG_MODE_SETUP_308 = 0x0308,
    VSB_C_REG_MODE_SETUP_309 = 0x0309,
    VSB_C_REG_MODE_SETUP_30C = 0x030C,
    VSB_C_REG_MODE_SETUP_314 = 0x0314,
    VSB_C_REG_VSB_ERROR_HIGH = 0x0417,  // bits 0-3: bits 16-19 of the 8VSB error word
    VSB_C_REG_VSB_ERROR_MID = 0x0418,
    VSB_C_REG_VSB_ERROR_LOW = 0x0419,
    VSB_C_REG_MODE_SETUP_43F = 0x043F,
    VSB_C_REG_QAM_SETUP_504 = 0x0504,   // bits 1 and 3
    VSB_C_REG_QAM_STATUS = 0x050A,      // bits 0, 2 and 3 all set = QAM locked
    VSB_C_REG_TS_OUTPUT = 0x050E,       // bit 5: transport-stream output mode
};

constexpr UCHAR VSB_C_MODE_MASK = 0x03;
constexpr UCHAR VSB_C_MODE_64QAM = 0;
constexpr UCHAR VSB_C_MODE_256QAM = 1;
constexpr UCHAR VSB_C_MODE_INVALID = 2;
constexpr UCHAR VSB_C_MODE_8VSB = 3;
// The mark of the mode read's failures.
constexpr RESULT VSB_C_MODE_READ_FAILED = 16;

constexpr LONG VSB_C_POWER_DOWN_LOW_MS = 500;
constexpr LONG VSB_C_RESET_LOW_MS = 100;
constexpr LONG VSB_C_SOFT_RESET_MS = 20;

// D(n): 10 x log10(n) to the nearest integer as the chip driver computes it
// without floating point (Q15 series of ln(1/n); 178 gives 22 and 224 gives
// 23 where the true value rounds up). n of 1 or more; 0 for n = 0.
ULONG VsbDemodC_TenLog10(ULONG n);
// The readings and their ladders: the 8VSB error word (20 bits) and the
// 256QAM error word (16 bits) to a quality percentage; 0 for a word of 0 or
// all ones.
ULONG VsbDemodC_VsbQuality(ULONG errorWord);
ULONG VsbDemodC_QamQuality(ULONG errorWord);

class CVsbDemodC : public CDigitalDemodBase {
public:
    // Reads the reset and power-down pins and the option flag of the board
    // block.
    CVsbDemodC(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
               CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);
    ~CVsbDemodC() override = default;

    // RES_NULL_ARG without a delay object. Power-down line 0 and 500 ms, reset line 0
    // for 100 ms; no register is written.
    RESULT Reset() override;
    // The soft reset; always 0.
    RESULT StartAcquisition() override;
    // Kinds 1 and 4 the lock flag, 2 the strength 100 - q, 8 the quality q,
    // both 0 without lock. A failed lock determination counts as no lock.
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override;
    // FE_PARAM_MODULATION (23, 3 or 11: the mode's set-up and the common
    // set-up; else RES_NOT_SUPPORTED) and FE_PARAM_TS_OUTPUT (SetTsOutput with its first
    // byte); a size below 4 (below 1 for FE_PARAM_TS_OUTPUT) is ignored.
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override;
    // FE_PARAM_MODULATION the mode read (23, 3, 11), FE_PARAM_IF 8 for 8VSB
    // and 0 for QAM; any other id 19 with out = 0.
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    // No repeater: 0 (RES_NULL_ARG without a delay object).
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    // Applies the board's output mode (option flag bit 0 sets bit 5 of
    // 0x050E, else it is cleared) and soft-resets; the argument is not used.
    // Always 0.
    RESULT SetTsOutput(bool on) override;
    // SetPowerState(on).
    RESULT EnableOutput(bool on) override;
    // StubReturnZero.
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;
    // A request for the stored state: 0. Off: the power-down line 1 when
    // there is one. On after a line power-down: power-down line 0, 500 ms,
    // reset line 0 for 100 ms and the 8VSB set-up (whose failure is returned
    // with the state unchanged); otherwise nothing to do.
    RESULT SetPowerState(bool on) override;

    // The modulation in register 0x0000: 23, 3 or 11.
    RESULT ReadMode(ULONG* modulation);
    bool PoweredOn() const { return m_poweredOn; }

private:
    RESULT WriteRegister(USHORT reg, UCHAR value);
    RESULT ReadRegister(USHORT reg, UCHAR* value);
    // (old AND NOT clear) OR set, written back.
    RESULT ModifyRegister(USHORT reg, UCHAR clear, UCHAR set);
    void SoftReset();
    RESULT VsbSetup();
    RESULT QamSetup(ULONG modulation);
    RESULT CommonSetup();
    RESULT ReadLock(ULONG* locked);
    RESULT ReadQuality(ULONG* quality);
    void PulseReset();

    bool m_poweredOn;
    bool m_lineDown;
};
