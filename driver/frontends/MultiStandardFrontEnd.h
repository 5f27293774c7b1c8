// The multi-standard front ends of the 5631 boards (types 72 and 79): one
// silicon tuner for every standard, the bridge's on-chip analog IF
// demodulator and up to five digital demodulators, one per digital
// standard, each named by a COMPONENT_DIGITAL_DEMOD record of the path.
// The front end drives them all itself and asks its tuner driver
// (CRqt6021W for type 72, CRqt6022W for type 79, both reached through
// CMultiStandardTunerDriver) only for the chip programming; the two types
// differ in the tuner driver, the name of their blank setting and how an
// ATSC tune sets the IF.
//
// Board records: the path's tuner (address in body byte 0, option bytes in
// its kind-2 block; option byte 0 bits 2-3, 1, 4 and 5 go to the tuner
// record), its analog demodulator (a kind-2 block of at least 8 bytes:
// bytes 0-3 the standards it serves, bytes 4-7 the kind, which must be 4,
// both big-endian), its audio decoder (whose node gives the audio and video
// adapters), and digital demodulator instances 0 to 4 (a kind-3 block:
// byte 1 the TS port value, bytes 3-6 the standards, 7-10 the type code,
// both big-endian, then the option bytes; body byte 0 the address, 0
// refused). What a record builds and how its board block is filled is
// data (MultiStandardTables.h).
//
// When a tune changes the standard it switches the bridge's input router,
// the demodulators' outputs and the GPIO lines by the route table; analog
// TV and FM retunes are muted and (setting "RQT6021_BlankVideo" or
// "RQT6022_BlankVideo", default 1) blanked. After a power-up outside the
// analog standards the last digital request is tuned again when the
// transport-stream output is next switched on. A front end that did not
// come up answers RES_NOT_INITIALIZED to every operation that needs its chips.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/DemodBoardConfig.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frontends/FrontEndParts.h"
#include "driver/frontends/MultiStandardTables.h"
#include "driver/tuners/TunerConfig.h"

class CDigitalDemod;
class CAnalogIfDemod;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CInputRouter;
class CClockManager;
class CBusInterface;
class CDeviceInterface;
class CI2cAddressMux;
class CRegistrySettings;
class COsServicesBase;
class CBoardConfig;
class CComponentDirectory;
class CMultiStandardTunerDriver;
struct FrontEndTypeServices;

constexpr ULONG MULTI_STANDARD_NONE = 0xFFFFFFFF;
constexpr ULONG MULTI_ANALOG_RESET_HZ = 43000000;

class CMultiStandardFrontEnd : public CFrontEnd {
public:
    ~CMultiStandardFrontEnd() override;

    TunerStandardMask GetSupportedStandards() override { return m_standards; }
    RESULT GetCurrentStandard(ULONG* standard) override;
    RESULT Initialize() override { return RES_OK; }
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                      ULONG* stop) override;
    RESULT ResetTuningState(ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;
    RESULT GetTsPort(ULONG standards, ULONG* out, ULONG standard) override;

    // What the tests look at.
    bool Ready() const { return m_ready != 0; }
    ULONG CurrentStandard() const { return m_currentStandard; }
    ULONG PowerMask() const { return m_powerMask; }
    bool RetunePending() const { return m_retunePending != 0; }
    bool RoutesStale() const { return m_routesStale != 0; }
    ULONG AnalogFrequency() const { return m_analogFrequency; }
    CDigitalDemod* Demod(UCHAR slot) const { return slot < MULTI_SLOT_COUNT ? m_demods[slot] : nullptr; }
    const DemodBoardConfig& Board(UCHAR slot) const { return m_boards[slot]; }
    CAnalogIfDemod* AnalogDemod() const { return m_analogDemod; }
    CI2cAddressMux* AddressMux() const { return m_parts.AddressMux; }
    CInputRouter* InputRouter() const { return m_router; }
    const TunerConfig& TunerRecord() const { return m_tunerConfig; }

protected:
    CMultiStandardFrontEnd(PCSTR blankSetting, const FrontEndTypeServices& services);
    // The construction steps; a failing step leaves the front end not ready.
    void Construct();

    // --- what differs by type -------------------------------------------------------------
    // Makes the type's tuner driver (null when it cannot be made); one that
    // did not come up is deleted and the front end stays not ready.
    virtual CMultiStandardTunerDriver* CreateTuner(const FrontEndConfig* config,
                                                   const TunerConfig* tunerConfig,
                                                   CI2cAddressMux* mux,
                                                   COsServicesBase* osServices,
                                                   CRegistrySettings* registry) = 0;
    // The IF step of an ATSC tune after the modulation went to the
    // demodulator; an error ends the tune.
    virtual RESULT AtscIfStep(CDigitalDemod* demod, ULONG modulation) = 0;
    // Every SetParameter is also handed to the tuner driver (type 72).
    virtual void TunerSetParameter(ULONG id, PVOID data, ULONG size) {
        UNREFERENCED_PARAMETER(id);
        UNREFERENCED_PARAMETER(data);
        UNREFERENCED_PARAMETER(size);
    }

    // The tunes by standard.
    RESULT TuneAnalogTv(TuneRequest* request);
    RESULT TuneFmRadio(TuneRequest* request);
    RESULT TuneAtsc(TuneRequest* request);
    RESULT TuneDvbt(TuneRequest* request);
    RESULT TuneDvbc(TuneRequest* request);
    RESULT TuneIsdbT(TuneRequest* request);
    RESULT TuneDmbth(TuneRequest* request);

    // Waits ms through the front end's delay object.
    void Sleep(ULONG ms);
    bool TunerHasBus() const;

    ULONG m_type;
    PCSTR m_blankSetting;
    ULONG m_pathIndex;
    CBoardConfig* m_boardConfig;
    CComponentDirectory* m_directory;
    COsServicesBase* m_osServices;
    FrontEndParts m_parts;
    CInputRouter* m_router;
    CClockManager* m_clock;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    CBusInterface* m_secondAtscBus;   // the type-2 ATSC demodulator's second register file; owned
    CDigitalDemod* m_demods[MULTI_SLOT_COUNT];
    CAnalogIfDemod* m_analogDemod;
    CMultiStandardTunerDriver* m_tuner;   // owned
    ULONG m_analogFrequency;
    ULONG m_currentStandard;
    AnalogTuneRequest m_analogRequest;
    AnalogTuneRequest m_fmRequest;
    OfdmTuneRequest m_dvbtRequest;
    CableTuneRequest m_dvbcRequest;
    AtscTuneRequest m_atscRequest;
    OfdmTuneRequest m_dmbthRequest;
    OfdmTuneRequest m_isdbRequest;
    ULONG m_powerMask;
    TunerStandardMask m_standards;
    TunerConfig m_tunerConfig;
    FrontEndConfig m_config;
    DemodBoardConfig m_boards[MULTI_SLOT_COUNT];
    ULONG m_lastPartMask;
    ULONG m_ready;
    ULONG m_blankVideo;
    ULONG m_autoOffset;
    ULONG m_lastPowerState;
    ULONG m_tsClockWord;
    ULONG m_retunePending;
    // A power change switched the demodulators' outputs and the analog IF
    // demodulator: the next tune enters its standard again, even the current.
    ULONG m_routesStale;

private:
    friend struct MultiStandardFrontEndProbe;   // tests swap chips for recording ones

    bool FindRecord(ULONG typeBit, ULONG instance, ComponentRecord* record,
                    CDeviceInterface** node) const;
    void ApplyTunerOptions();
    // Builds the demodulators of the records; false when a record lies
    // outside the directory.
    bool BuildDigitalDemods();
    RESULT BuildDigitalDemod(const ComponentRecord& record, CDeviceInterface* node);
    bool BuildAnalogPart();
    // Switches router, outputs and pins for a new standard; RES_NOT_INITIALIZED when the
    // router refuses.
    RESULT EnterStandard(ULONG standard);
    // Whether a tune of the standard finds it entered: current, and no power
    // change since.
    bool Entered(ULONG standard) const { return m_currentStandard == standard && !m_routesStale; }
    // Entering analog TV or FM (nothing while it is current): the switch
    // above, then the IF demodulator active in the standard's mode.
    RESULT EnterAnalogStandard(ULONG standard);
    void DrivePin(UCHAR pinByte, ULONG level);
    // The DVB-T clock decision: false when the tune must not go ahead.
    RESULT DvbtClockDecision(bool* proceed);
    // The DVB-T and DMB-TH parameters: frequency, bandwidth, the not-set
    // rule of the three rates and the other words.
    void SendOfdmParameters(CDigitalDemod* demod, OfdmTuneRequest* request, OfdmTuneRequest* copy,
                            bool ratesFirst);
    // The lock wait of ATSC and DMB-TH: up to 15 polls 50 ms apart.
    RESULT DigitalLockWait(CDigitalDemod* demod, ULONG standard);
    // The analog lock wait: up to 7 polls 10 ms apart.
    void AnalogLockWait();
    // The demodulator of the current standard for parameters (ATSC for
    // 0x1 and 0x40, DVB-T, DVB-C, ISDB-T), or null; *served tells whether
    // the standard is one of those.
    CDigitalDemod* ParameterDemod(bool* served) const;
    RESULT RetuneAfterPowerUp();
    // continuing: analog TV was current before the scan (it may stand on a
    // station to skip).
    RESULT AnalogScan(ULONG start, ULONG end, ULONG videoStandard, ULONG* stop, bool continuing);
    RESULT TuneAnalogPath(ULONG frequency, ULONG videoStandard);
};
