// The RQT6021 tuner driver of the chip's earlier revision (chip id AND 0x7F
// below 4). The front ends build it with CRqt6021A's arguments when that
// driver refuses the chip; from then on they cannot tell the two apart: the
// tunes, search, status, capabilities and power are CRqt6021Tuner's, with
// this revision's differences (requests of at least the standard's size,
// ISDB-T exactly 44 bytes; no DMB-TH; 8VSB/QAM tuned at the requested
// frequency; a wake forgets an ATSC tune; 50 ms scan settling).
//
// The chip is programmed its own way: a 39-register start image sent whole,
// three calibration passes run only when the chip reports that it lost its
// set-up (register 0x03 bit 3 or 4 clear), an RF programming that repeats
// its calibration inside every tune, and its own mode table (codes 0-18,
// numbered as revision A's).
//
// Status rule: a transfer fails only with a status of 9 or more; 1 to 8
// count as success. A failed write closes the tuner's gate before it
// returns; a failed read leaves the shadow registers as they were.
//
// Settings besides CRqt6021Tuner's: "DCToDCSetting" (0, written back;
// register 0x0C bit 3: 0 forces 0, 1 forces 1, any other value takes the
// main-PLL row's bit) and "RQT6021_Freeze_AGC" (0, written back; 1 freezes
// the AGC for 1 s around the RF programming of mode codes 3-10).
//
// AbortTuning sets a flag that this revision does not read.
#pragma once

#include "driver/tuners/Rqt6021Tuner.h"
#include "driver/tuners/Rqt6021Registers.h"

class CRqt6021B : public CRqt6021Tuner {
public:
    CRqt6021B(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
              CGpio* gpio, CAudioDecoderAdapter* audio, CVideoDecoderAdapter* video,
              COsServicesBase* osServices, CRegistrySettings* registry);
    ~CRqt6021B() override;

    // CTunerBase
    RESULT Initialize() override;
    void AbortTuning() override;

    // --- the chip -----------------------------------------------------------
    // Shadow registers first..first+count-1 in one message after the
    // sub-address, between opening and closing the gate. 9 (no traffic)
    // when the range leaves the chip.
    RESULT WriteRegisters(ULONG first, ULONG count);
    // Reads the 39 registers; registers 0x00-0x0F of the shadow take them.
    RESULT ReadStatusRegisters();
    // The same read; only register 0x03 of the shadow takes it.
    RESULT ReadRegister();
    // The start image, the start sequences and, with full, the three
    // calibration passes; power on, mode 5, the AGC option; registers
    // 0x01-0x0F written last (that write's status).
    RESULT InitializeChip(bool full);
    RESULT SetPowerMode(ULONG mode);
    // A mode code's IF, reference width and filter bits, written.
    RESULT SetStandard(ULONG code);
    // Shadow only: registers 0x0C-0x0F for an oscillator frequency.
    RESULT ProgramMainSynthesizer(ULONG frequencyHz);
    RESULT SetRfFrequency(ULONG frequencyHz);

    UCHAR Register(ULONG index) const {
        return index < RQT6021_REGISTER_COUNT ? m_regs[index] : 0;
    }
    void SetRegister(ULONG index, UCHAR value) {
        if (index < RQT6021_REGISTER_COUNT) m_regs[index] = value;
    }
    ULONG ModeCode() const { return m_modeCode; }
    ULONG IfFrequency() const { return m_ifFrequency; }
    ULONG RfFrequency() const { return m_rfFrequency; }
    ULONG PowerMode() const { return m_powerMode; }
    ULONG IfLevel() const { return m_ifLevel; }
    ULONG DcToDcSetting() const { return m_dcToDc; }

protected:
    // The gate of gate modes 0 and 1 (others have none), then 5 ms.
    RESULT SetI2cGate(bool open);
    void WaitMs(ULONG ms) override;

    // CRqt6021Tuner: the chip steps of this revision.
    RESULT ApplyTuneStandard(ULONG code) override { return SetStandard(code); }
    // The mode code of the video standard.
    RESULT ApplyAnalogStandard(ULONG videoStandard) override;
    RESULT SelectStandard(ULONG code) override { return SetStandard(code); }
    RESULT ApplyTuneIfLevel(ULONG level) override;
    RESULT ProgramRfFrequency(ULONG frequencyHz) override { return SetRfFrequency(frequencyHz); }
    RESULT EnterPowerMode(ULONG mode) override { return SetPowerMode(mode); }
    RESULT ReadBackRegisters() override { return ReadStatusRegisters(); }
    ULONG CurrentIfFrequency() const override { return m_ifFrequency; }

private:
    // The one transfer of both reads.
    RESULT ReadAll(UCHAR* buffer);
    RESULT WriteRegister(ULONG reg) { return WriteRegisters(reg, 1); }
    void ProgramCalSynthesizer(ULONG frequencyHz);
    RESULT RunCalibrationPasses();

    LONG volatile m_abort;
    UCHAR m_address;
    UCHAR m_secondAddress;
    UCHAR m_regs[RQT6021_REGISTER_COUNT];
    ULONG m_powerMode;
    ULONG m_modeCode;
    ULONG m_rfFrequency;
    ULONG m_ifFrequency;
    ULONG m_referenceWidth;
    ULONG m_agcOption;
    ULONG m_ifLevel;
    ULONG m_dcToDc;
    ULONG m_freezeAgc;
};
