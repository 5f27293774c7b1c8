// The gate-less multi-standard tuner drivers (CRqt6021W of front end type
// 72, CRqt6022W of type 79) as their front end calls them, and what they do
// alike around their chips: the requests they remember, the tune frame (request and size checks, the busy word
// around the digital tunes, the dispatch by standard), the power states
// (standby, or the wake that re-tunes a remembered analog request) and the
// ATSC channel lookup by the configured table columns. The chips differ, so
// each standard's tune and the standby step are the derived driver's.
//
// The derived driver creates m_delay, reads the column settings and sets
// m_constructed while it builds itself; the delay object is deleted here.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/tuners/ChannelMap.h"

class COsServicesBase;
class COsDelay;
class CSerialBus;
class CRegistrySettings;

class CMultiStandardTunerDriver : public CChannelMap {
public:
    // Deletes the delay object.
    ~CMultiStandardTunerDriver() override;

    // The start-up programming the front end asks for at power-up.
    virtual RESULT Initialize() = 0;
    virtual RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) = 0;
    // The IF the chip is programmed for (Hz).
    virtual ULONG IfFrequency() const = 0;
    // The bus the chip hangs on; null for none.
    virtual CSerialBus* Bus() const = 0;

    // By standard and exact request size (ATSC 8, DVB-T, DMB-TH and ISDB-T
    // 44, DVB-C 36, FM and analog TV 16): RES_NULL_ARG without a delay object or with
    // a null request, RES_INVALID_ARG for another size, RES_NOT_SUPPORTED for another standard. The busy
    // word is 1 around the digital tunes.
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard);
    // Each standard's tune; a success remembers the standard and request.
    virtual RESULT TuneAnalogTv(TuneRequest* request) = 0;
    virtual RESULT TuneFmRadio(TuneRequest* request) = 0;
    virtual RESULT TuneDvbt(TuneRequest* request) = 0;
    virtual RESULT TuneDmbth(TuneRequest* request) = 0;
    virtual RESULT TuneDvbc(TuneRequest* request) = 0;
    virtual RESULT TuneIsdbT(TuneRequest* request) = 0;
    virtual RESULT TuneVsbQam(TuneRequest* request) = 0;

    // States 1 to 3 put the chip in standby; 0 re-tunes a remembered FM or
    // analog TV request when the mask names the analog part (1 or all), and
    // forgets ATSC, DVB-T and DVB-C (the chip is not initialised here: the
    // front end does that); ISDB-T and DMB-TH stay remembered; others 19.
    RESULT SetPowerState(ULONG state, ULONG partMask);

    bool Constructed() const { return m_constructed != 0; }
    bool Busy() const { return ReadAcquire(const_cast<LONG volatile*>(&m_busy)) == 1; }
    ULONG RememberedStandard() const { return m_rememberedStandard; }

protected:
    CMultiStandardTunerDriver(COsServicesBase* osServices, CRegistrySettings* registry);

    // The chip's standby power mode.
    virtual void EnterStandby() = 0;

    // "ATSCColumnSelection" (0) and "DCABLEColumnSelection" (1), both
    // written back when missing.
    void ReadColumnSettings();
    // The centre of the ATSC or cable channel of an 8VSB/QAM request, read
    // in the column its modulation was configured with; RES_INVALID_ARG when the frequency
    // is no channel's.
    RESULT AtscChannelFrequency(const AtscTuneRequest& atsc, ULONG* channelHz);
    static bool IsVsb(const AtscTuneRequest& atsc);
    // A tune that worked: its standard and the standard's part of the
    // request are what a wake re-tunes or forgets.
    void Remember(ULONG standard, const TuneRequest* request);
    // Whether the remembered analog TV request is Japan's NTSC (its FM band
    // is Japan's).
    bool FmBandOfJapan() const;

    COsServicesBase* m_osServices;
    CRegistrySettings* m_registry;
    COsDelay* m_delay;
    ULONG m_constructed;
    ULONG m_debug;

private:
    AnalogTuneRequest m_analogRequest;
    AnalogTuneRequest m_fmRequest;
    OfdmTuneRequest m_dvbtRequest;
    OfdmTuneRequest m_dmbthRequest;
    CableTuneRequest m_dvbcRequest;
    AtscTuneRequest m_atscRequest;
    OfdmTuneRequest m_isdbRequest;
    ULONG m_rememberedStandard;
    LONG volatile m_busy;
    UCHAR m_atscColumn;
    UCHAR m_cableColumn;
};
