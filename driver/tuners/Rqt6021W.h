// The RQT6021 driver of the multi-standard front end (type 72). That front
// end drives its demodulators, the analog IF demodulator, the picture and
// the sound itself; it asks this driver only for the tuner's own
// programming and calls it directly (there is no CTunerBase part). The chip
// logic is CRqt6021Chip's, with these differences: no I2C gate, and every
// wait of 5 ms or more holds the processor (Tuner_DelayMs). Nothing sets the
// abort flag, so no access answers 38.
//
// The front end also reaches into the driver: it sets the standard code, the
// IF frequency and registers 0x05, 0x06, 0x0C and 0x25 for an ATSC tune and
// writes them with WriteRegisters, reads the IF frequency and the
// configured ATSC IF level, and waits on the busy word (1 while a digital
// tune runs) before its status queries.
//
// Settings under "Parameters", read once at construction: "ATSCColumnSelection"
// (0, written back), "DCABLEColumnSelection" (1, written back),
// "RQT6021_IFVoltageDevider" (1, written back), the IF levels
// "RQT6021_IFLevel_TV" and "_FM" (0 with a divider, else 2), "_DVBT" (1),
// "_DVBC" (0; a missing value is created holding 0xFFFFFFFF, which reads
// back as not set), "_ATSC" (6), "_DCABLE" (1), "_ISDB" (6), each used when
// it is 0..7, and "RQT6021_DbgEnable" (0).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/tuners/MultiStandardTunerDriver.h"
#include "driver/tuners/Rqt6021Chip.h"
#include "driver/tuners/TunerConfig.h"

class CSerialBus;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;

class CRqt6021W : public CMultiStandardTunerDriver, public CRqt6021Chip {
public:
    // Never fails: Constructed() tells whether the chip answered with a
    // revision-A id and the services, the delay object and the calibration
    // bands are there.
    CRqt6021W(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
              COsServicesBase* osServices, CRegistrySettings* registry);

    // The start-up programming; calibrate non-zero adds the RF calibration.
    // The front end's start-up is the one without.
    RESULT Initialize(ULONG calibrate);
    RESULT Initialize() override { return Initialize(0); }
    // The tunes (Tune dispatches to them): the standard code, the standard's
    // IF level and the RF frequency (RES_NOT_INITIALIZED when its programming fails); then
    // the standard and the request are remembered. None of them touches a
    // demodulator.
    RESULT TuneAnalogTv(TuneRequest* request) override;
    RESULT TuneFmRadio(TuneRequest* request) override;
    RESULT TuneDvbt(TuneRequest* request) override;
    RESULT TuneDmbth(TuneRequest* request) override;
    RESULT TuneDvbc(TuneRequest* request) override;
    RESULT TuneIsdbT(TuneRequest* request) override;
    // At the centre of the request's channel, with the code and IF the front
    // end set; the RF programming's failure passes up unchanged.
    RESULT TuneVsbQam(TuneRequest* request) override;
    // ATSC, DVB-T, DVB-C and DMB-TH answer 15 to a 4-byte query (9 to any
    // other size); FM and analog TV the shared records (the 32-byte one with
    // 50 ms); ISDB-T and other standards 9.
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    // FE_PARAM_IF only: the demodulator's IF code (7 5.38 MHz, 8 3.25 MHz,
    // other 4 MHz) programmed with the digital register step.
    RESULT SetParameter(ULONG id, PVOID data, ULONG size);
    RESULT ReadSetting(PCSTR name, ULONG def, bool writeBack, ULONG* value);

    CSerialBus* Bus() const override { return m_bus; }
    ULONG IfFrequency() const override { return CRqt6021Chip::IfFrequency(); }
    // The configured ATSC IF level (0..7).
    ULONG AtscIfLevel() const { return m_levels.Atsc; }
    void SetStandardCode(ULONG code) { m_standardCode = code; }
    void SetIfFrequency(ULONG frequencyHz) { m_ifFrequency = frequencyHz; }

    struct IfLevels {
        ULONG Tv;
        ULONG Fm;
        ULONG Dvbt;
        ULONG Dvbc;
        ULONG Atsc;
        ULONG Cable;
        ULONG Isdb;
    };
    const IfLevels& Levels() const { return m_levels; }

protected:
    // CRqt6021Chip: no gate; waits through Tuner_DelayMs.
    RESULT SetI2cGate(bool open) override;
    void WaitMs(ULONG ms) override;
    // Standby mode 2 with the tuner record's option bits and no option
    // flag, else 1.
    void EnterStandby() override;

private:
    void ReadSettings();
    ULONG IfLevelSetting(PCSTR name, ULONG def);
    // The standard register step (failures ignored), the IF level (its
    // failure returned) and the RF programming (17); then the standard and
    // the request are remembered.
    RESULT ProgramStandard(ULONG code, ULONG level, ULONG frequencyHz, ULONG standard,
                           const TuneRequest* request);
    // Code by bandwidth in MHz: 6, 7 and 8 as given, others by frequency.
    static ULONG CodeByBandwidth(ULONG mhz, ULONG frequencyHz, ULONG code8);

    ULONG m_divider;
    IfLevels m_levels;
};
