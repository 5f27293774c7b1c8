// The RQT6022 driver of the multi-standard front end (type 79). The front
// end drives its demodulators, the analog IF demodulator, the picture and
// the sound itself and runs the analog scan; it asks this driver only for
// the chip programming and calls it directly (there is no CTunerBase part).
// The chip logic is CRqt6022Chip's, with no I2C gate and every wait of 5 ms
// or more held on the processor (Tuner_DelayMs; the start-up's ready poll
// steps are 100 stalls of 50 us). Nothing sets the abort flag.
//
// Two tunes tell the digital demodulator the IF themselves (parameter 6):
// DVB-C and DMB-TH, which fail with 40 without a bound demodulator.
//
// Settings under "Parameters", read once at construction:
// "ATSCColumnSelection" (0, written back), "DCABLEColumnSelection" (1,
// written back), "RQT6021_IFVoltageDevider" (1, written back; not used
// here) and "RQT6022_DbgEnable" (0).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEndTypes.h"
#include "driver/tuners/ChannelMap.h"
#include "driver/tuners/Rqt6022Chip.h"
#include "driver/tuners/TunerConfig.h"

class CSerialBus;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;

class CRqt6022W : public CChannelMap, public CRqt6022Chip {
public:
    // Never fails: Constructed() tells whether the chip answered with the
    // RQT6022's identity and the services and delay object are there.
    CRqt6022W(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
              COsServicesBase* osServices, CRegistrySettings* registry);
    ~CRqt6022W() override;

    // The start-up from RF 500 MHz and IF 6.75 MHz.
    RESULT Initialize();
    // By standard and exact request size (ATSC 8, DVB-T, DMB-TH and ISDB-T
    // 44, DVB-C 36, FM and analog TV 16): 40 without a delay object or with
    // a null request, 9 for another size, 19 for another standard. The busy
    // word is 1 around the digital tunes; a failed RF programming gives 17
    // (8VSB/QAM passes it up unchanged).
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard);
    RESULT TuneAnalogTv(TuneRequest* request);
    RESULT TuneFmRadio(TuneRequest* request);
    RESULT TuneDvbt(TuneRequest* request);
    RESULT TuneVsbQam(TuneRequest* request);
    // ATSC, DVB-T, DVB-C and DMB-TH answer 15 to a 4-byte query (9 to any
    // other size); FM and analog TV the shared records (the 32-byte one with
    // 75 ms); ISDB-T and other standards 9.
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record);
    // States 1 to 3 standby; 0 re-tunes a remembered FM or analog TV request
    // when the mask names the analog part (1 or all) and forgets the other
    // standards but ISDB-T and DMB-TH; others 19.
    RESULT SetPowerState(ULONG state, ULONG partMask);

    bool Constructed() const { return m_constructed != 0; }
    CSerialBus* Bus() const { return m_tunerBus; }
    bool Busy() const { return ReadAcquire(const_cast<LONG volatile*>(&m_busy)) == 1; }
    ULONG RememberedStandard() const { return m_rememberedStandard; }

protected:
    // CRqt6022Chip: no gate; waits through Tuner_DelayMs, the ready poll's
    // 5 ms as 100 stalls of 50 us.
    RESULT SetI2cGate(bool open) override;
    void WaitMs(ULONG ms) override;
    void WaitReadyStep() override;

private:
    // The mode's IF to the demodulator (DVB-C and DMB-TH), then the RF.
    RESULT TuneWithDemodIf(ULONG mode, TuneRequest* request, ULONG standard);

    CSerialBus* m_tunerBus;
    COsServicesBase* m_osServices;
    CRegistrySettings* m_registry;
    COsDelay* m_delay;
    TunerConfig m_tunerConfig;
    AnalogTuneRequest m_analogRequest;
    AnalogTuneRequest m_fmRequest;
    OfdmTuneRequest m_dvbtRequest;
    OfdmTuneRequest m_dmbthRequest;
    CableTuneRequest m_dvbcRequest;
    AtscTuneRequest m_atscRequest;
    OfdmTuneRequest m_isdbRequest;
    ULONG m_rememberedStandard;
    ULONG m_constructed;
    ULONG m_debug;
    LONG volatile m_busy;
    UCHAR m_atscColumn;
    UCHAR m_cableColumn;
};
