// The RQT6022 tuner driver of the front ends that drive their tuner through
// CTunerBase. What it shares with the RQT6021 drivers (dispatch, tunes with
// the demodulators behind the tuner, analog search, status, capabilities and
// power) is CRqt6021Tuner's; the chip logic is CRqt6022Chip's. The RQT6021
// tunes speak in that chip's standard codes: this driver programs the mode
// row of each code instead (Rqt6022_ModeOfCode).
//
// Construction never fails: Constructed() tells whether the object came up
// (services present, the RQT6022's identity, its calibration table and the
// delay object made). An object that did not answers RES_NULL_ARG to every operation
// that would program the chip; the front end keeps it either way.
//
// Settings under "Parameters", read once at construction and never written:
// "RQT6022_BlankVideo" (1), "RQT6022_DbgEnable" (0).
#pragma once

#include "driver/tuners/Rqt6021Tuner.h"
#include "driver/tuners/Rqt6022Chip.h"

// The mode row that stands for an RQT6021 standard code.
ULONG Rqt6022_ModeOfCode(ULONG code);

class CRqt6022 : public CRqt6021Tuner, public CRqt6022Chip {
public:
    CRqt6022(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
             CGpio* gpio, CAudioDecoderAdapter* audio, CVideoDecoderAdapter* video,
             COsServicesBase* osServices, CRegistrySettings* registry);
    ~CRqt6022() override;

    // CTunerBase
    RESULT Initialize() override { return InitializeChip(); }
    void AbortTuning() override { RequestAbort(); }

    bool Constructed() const { return Programmable(); }

protected:
    // CRqt6022Chip: the gate as the tuner record says (no gate for mode 3);
    // waits sleep through the delay object.
    RESULT SetI2cGate(bool open) override;
    void WaitMs(ULONG ms) override;

    // CRqt6021Tuner: the chip steps as mode rows.
    RESULT ApplyTuneStandard(ULONG code) override;
    // The IF demodulator's NCO word, bandwidth and filters of the standard's
    // row, then the row's mode.
    RESULT ApplyAnalogStandard(ULONG videoStandard) override;
    RESULT SelectStandard(ULONG code) override { return ApplyTuneStandard(code); }
    // The RQT6022 has no IF level setting.
    RESULT ApplyTuneIfLevel(ULONG) override { return RES_OK; }
    RESULT ProgramRfFrequency(ULONG frequencyHz) override { return SetRfFrequency(frequencyHz); }
    RESULT EnterPowerMode(ULONG mode) override { return SetPowerMode(mode); }
    RESULT ReadBackRegisters() override { return ReadAllRegisters(); }
    ULONG CurrentIfFrequency() const override { return IfFrequency(); }
    // 8VSB by the modulation (23), QAM otherwise.
    ULONG VsbQamCode(ULONG modulation, ULONG ifCode) const override;
};
