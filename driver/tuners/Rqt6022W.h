// The RQT6022 driver of the multi-standard front end (type 79). The front
// end drives its demodulators, the analog IF demodulator, the picture and
// the sound itself and runs the analog scan; it asks this driver only for
// the chip programming and calls it directly (there is no CTunerBase part).
// The chip logic is CRqt6022Chip's, with no I2C gate and every wait of 5 ms
// or more held on the processor (Tuner_DelayMs; the start-up's ready poll
// steps are 100 stalls of 50 us). Nothing sets the abort flag.
//
// Two tunes tell the digital demodulator the IF themselves (parameter 6):
// DVB-C and DMB-TH, which fail with RES_NULL_ARG without a bound demodulator.
//
// Settings under "Parameters", read once at construction:
// "ATSCColumnSelection" (0, written back), "DCABLEColumnSelection" (1,
// written back), "RQT6021_IFVoltageDevider" (1, written back; not used
// here) and "RQT6022_DbgEnable" (0).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/tuners/MultiStandardTunerDriver.h"
#include "driver/tuners/Rqt6022Chip.h"
#include "driver/tuners/TunerConfig.h"

class CSerialBus;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;

class CRqt6022W : public CMultiStandardTunerDriver, public CRqt6022Chip {
public:
    // Never fails: Constructed() tells whether the chip answered with the
    // RQT6022's identity and the services and delay object are there.
    CRqt6022W(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
              COsServicesBase* osServices, CRegistrySettings* registry);
    ~CRqt6022W() override;

    // The start-up from RF 500 MHz and IF 6.75 MHz.
    RESULT Initialize() override;
    // The tunes (Tune dispatches to them): the standard's mode, then the RF
    // programming (RES_NOT_INITIALIZED when it fails; 8VSB/QAM passes it up unchanged).
    RESULT TuneAnalogTv(TuneRequest* request) override;
    RESULT TuneFmRadio(TuneRequest* request) override;
    RESULT TuneDvbt(TuneRequest* request) override;
    RESULT TuneDmbth(TuneRequest* request) override;
    RESULT TuneDvbc(TuneRequest* request) override;
    RESULT TuneIsdbT(TuneRequest* request) override;
    RESULT TuneVsbQam(TuneRequest* request) override;
    // ATSC, DVB-T, DVB-C and DMB-TH answer 15 to a 4-byte query (9 to any
    // other size); FM and analog TV the shared records (the 32-byte one with
    // 75 ms); ISDB-T and other standards 9.
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;

    CSerialBus* Bus() const override { return m_tunerBus; }
    ULONG IfFrequency() const override { return CRqt6022Chip::IfFrequency(); }

protected:
    // CRqt6022Chip: no gate; waits through Tuner_DelayMs, the ready poll's
    // 5 ms as 100 stalls of 50 us.
    RESULT SetI2cGate(bool open) override;
    void WaitMs(ULONG ms) override;
    void WaitReadyStep() override;
    // The optioned standby with the tuner record's option bits and no
    // option flag, else the plain one.
    void EnterStandby() override;

private:
    // The mode's IF to the demodulator (DVB-C and DMB-TH), then the RF.
    RESULT TuneWithDemodIf(ULONG mode, TuneRequest* request, ULONG standard);
    // The mode and the RF programming (RES_NOT_INITIALIZED when it fails); then the standard
    // and the request are remembered.
    RESULT ProgramMode(ULONG mode, ULONG frequencyHz, ULONG standard, const TuneRequest* request);

    CSerialBus* m_tunerBus;
    TunerConfig m_tunerConfig;
};
