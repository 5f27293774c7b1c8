// The RQT6021 tuner driver of the chip's revision A. What it shares with the
// earlier revision's driver (the tunes, search, status, capabilities,
// settings and power) is CRqt6021Tuner's; the chip logic is CRqt6021Chip's.
//
// Construction never fails: Constructed() tells whether the object came up
// (services present, a revision-A chip id, the calibration bands and the
// delay object made). A front end deletes an object that did not and may
// build the revision-B driver instead.
#pragma once

#include "driver/tuners/Rqt6021Chip.h"
#include "driver/tuners/Rqt6021Tuner.h"

constexpr ULONG RQT6021_SCAN_SETTLING_MS = 75;

class CRqt6021A : public CRqt6021Tuner, public CRqt6021Chip {
public:
    CRqt6021A(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
              CGpio* gpio, CAudioDecoderAdapter* audio, CVideoDecoderAdapter* video,
              COsServicesBase* osServices, CRegistrySettings* registry);
    ~CRqt6021A() override;

    // CTunerBase
    RESULT Initialize() override;
    void AbortTuning() override;

    bool Constructed() const { return m_constructed != 0; }

protected:
    // CRqt6021Chip: the gate as the tuner record says; waits sleep through
    // the delay object (none: no wait).
    RESULT SetI2cGate(bool open) override;
    void WaitMs(ULONG ms) override;

    // CRqt6021Tuner: the chip steps of this revision.
    RESULT ApplyTuneStandard(ULONG code) override { return ApplyStandardRegisters(code); }
    // The IF demodulator's NCO word, bandwidth and filters of the standard's
    // row, then the row's standard code.
    RESULT ApplyAnalogStandard(ULONG videoStandard) override;
    RESULT SelectStandard(ULONG code) override { return SetStandard(code); }
    RESULT ApplyTuneIfLevel(ULONG level) override { return ApplyIfLevel(level); }
    RESULT ProgramRfFrequency(ULONG frequencyHz) override { return SetRfFrequency(frequencyHz); }
    RESULT EnterPowerMode(ULONG mode) override { return SetPowerMode(mode); }
    RESULT ReadBackRegisters() override { return ReadStatusRegisters(); }
    ULONG CurrentIfFrequency() const override { return IfFrequency(); }

private:
    ULONG m_constructed;
};
