// The common part of 8VSB/QAM demodulators A and B, two models of one chip
// family for ATSC terrestrial (8VSB) and North American cable (64QAM and
// 256QAM, the order found by the chip). Their registers are 16 bits wide
// behind an 8-bit sub-address, written {reg, bits 15-8, bits 7-0} and read
// as two bytes, high byte first.
//
// The two share their status logic, the SNR conversion tables and the
// error-counter quality; what differs (register addresses, initialisation,
// modulation and IF writes) each model gives in its layout, and the GPIO,
// power and repeater handling in its own operations.
//
// Results: 0 success; 9 a standard other than ATSC (1) or ATSC-DC (64); 19 a
// parameter id or modulation not taken; 40 a null pointer, no bus or no
// delay object; 62 a status kind not served or a mode word the model does
// not list; bus results pass up unchanged. The first failing register access
// ends every sequence.
#pragma once

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cRegisterAccess.h"
#include "driver/demods/QualityTables.h"
#include "driver/demods/VsbSnrTables.h"

// Registers both models have at the same address.
enum : UCHAR {
    VSB_AB_REG_STATUS = 0xF0,       // A: bit 0 256QAM, bit 8 QAM lock; B: bits 0-7 equaliser
                                    // error, bit 8 256QAM, bit 13 QAM lock
    VSB_AB_REG_ORDER_CONTROL = 0x85,// B: QAM order detection
};

// The I2C port of a register: the configured address, or that address + 2
// (demodulator A's second register file).
enum : UCHAR {
    VSB_AB_PORT_BASE = 0,
    VSB_AB_PORT_SECOND = 2,
};

struct VsbAbWrite {
    UCHAR Port;         // VSB_AB_PORT_*
    UCHAR Register;
    USHORT Value;
    UCHAR IgnoreResult = 0; // 1: a failure of this write does not end the sequence
};

// The register writes of one modulation, followed by the soft reset and the
// IF words of IfCode.
struct VsbAbModulationSetup {
    const VsbAbWrite* Writes;
    ULONG Count;
    ULONG IfCode;
};

// The IF words of one IF code.
constexpr ULONG VSB_AB_IF_WORDS = 3;
struct VsbAbIfSetting {
    ULONG Code;
    VsbAbWrite Writes[VSB_AB_IF_WORDS];
};

// The IF codes that GetParameter(FE_PARAM_IF) answers: the tuner drivers
// use a 5.38 MHz IF for 7 and 4.0 MHz for 0.
enum : ULONG {
    VSB_IF_CODE_QAM = 0,
    VSB_IF_CODE_8VSB = 7,
};

// What tells the two models apart.
struct VsbAbLayout {
    UCHAR ModeRegister;         // A 0xF6 (0 8VSB, 1 QAM), B 0xF4 (0 8VSB, else QAM)
    UCHAR VsbLockRegister;      // bit 0: 8VSB lock
    USHORT QamLockBit;          // in the status register
    UCHAR SnrRegister;          // bit 15 SNR valid, bits 0-9 the 8VSB SNR code
    UCHAR EqualizerRegister;    // the QAM equaliser error
    USHORT EqualizerMask;
    UCHAR CounterSetupRegister; // written with VSB_AB_COUNTER_SETUP
    UCHAR CountRegister;        // the error count
    UCHAR SoftResetRegister;    // 0, then 1
    UCHAR PowerDownRegister;    // 1 standby, 0 run
    const VsbAbWrite* Init;     // the initialisation, before its soft reset
    ULONG InitCount;
    VsbAbModulationSetup Vsb;
    VsbAbModulationSetup Qam;
    const VsbAbIfSetting* IfSettings;
    ULONG IfSettingCount;
    RESULT UnknownIfCode;       // the result for a code without IF words
};

constexpr USHORT VSB_AB_COUNTER_SETUP = 0x1003;
constexpr USHORT VSB_AB_SNR_VALID = 0x8000;
constexpr USHORT VSB_AB_SNR_CODE_MASK = 0x03FF;
constexpr LONG VSB_AB_STRENGTH_BASE = 80;
constexpr LONG VSB_AB_RUN_SETTLE_MS = 100;

class CVsbDemodAB : public CDigitalDemodBase {
public:
    ~CVsbDemodAB() override = default;

    // StubReturnZero: the chip acquires on its own after the soft reset.
    RESULT StartAcquisition() override;
    // Kinds 1 and 4 the lock flag of the detected mode; 2 the strength
    // 80 - q (q the SNR quality, so -20 at best, as a signed value); 8 the
    // error-counter quality.
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override;
    // FE_PARAM_MODULATION: 23 8VSB, 3 and 11 QAM, else RES_NOT_SUPPORTED; FE_PARAM_IF
    // through SetIfCode; FE_PARAM_TS_OUTPUT (size of at least 1) through
    // SetTsOutput with its first byte. A size below 4 (below 1 for
    // FE_PARAM_TS_OUTPUT) is ignored.
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override;
    // FE_PARAM_MODULATION answers 23, 3 or 11 from the detected mode,
    // FE_PARAM_IF 7 for 8VSB and 0 for QAM.
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    // Both switch the chip's power: SetPowerState(on).
    RESULT SetTsOutput(bool on) override;
    RESULT EnableOutput(bool on) override;
    // StubReturnZero.
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;

    // The mode the chip detects (VSB_MODE_*): from the status, order
    // control and mode registers, read in that order.
    RESULT DetectMode(ULONG* mode);
    // The SNR quality q (0 to 100) of the ladders.
    RESULT SnrQuality(ULONG* quality);
    // The error-counter quality: set-up, count, VBER table.
    RESULT CounterQuality(ULONG* quality);

protected:
    CVsbDemodAB(const VsbAbLayout& layout, const FrontEndConfig* config,
                const DemodBoardConfig* board, CSerialBus* bus, CGpio* gpio,
                COsServicesBase* osServices, CRegistrySettings* registry);

    // FE_PARAM_IF: A writes the IF words of the code, B does not take it.
    virtual RESULT SetIfCode(ULONG code) = 0;
    // The detected mode from the three register words; RES_WRONG_STATE for a word the
    // model does not list.
    virtual RESULT DecodeMode(USHORT status, USHORT orderControl, USHORT mode, ULONG* out) = 0;

    RESULT WriteWord(UCHAR port, UCHAR reg, USHORT value);
    RESULT ReadWord(UCHAR port, UCHAR reg, USHORT* value);
    // The writes of a list in order; the first failure (of a write whose
    // result counts) ends it.
    RESULT RunWrites(const VsbAbWrite* writes, ULONG count);
    // The soft reset register: 0, then 1.
    RESULT SoftReset();
    // The initialisation list and the soft reset.
    RESULT Initialize();
    // Power-down register 0, soft reset, 100 ms: the chip runs.
    RESULT Run();
    // The IF words of a code; the layout's result for a code without words.
    RESULT ApplyIfCode(ULONG code);

    const VsbAbLayout& m_layout;
    // The error-counter quality table, this object's own copy.
    VberQualityRow16 m_vberTable[VBER_QUALITY_ROWS];

private:
    RESULT SetModulation(ULONG modulation);
    RESULT ReadLock(ULONG* locked);
};
