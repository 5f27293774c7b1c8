// What both RQT6021 drivers (CRqt6021A for the chip's revision A, CRqt6021B
// for the earlier revision) do alike, as the front ends drive them through
// CTunerBase: every standard's tune with the demodulators behind the tuner
// (analog TV with the IF demodulator's lock and gain search, FM, DVB-T,
// ISDB-T, 8VSB and QAM on the channel maps), the analog station search,
// status, capability answers, the settings and the power states with the
// re-tune of the remembered request.
//
// The register programming is each revision's own: a driver supplies the
// chip steps below (standard code, IF level, RF programming, power mode,
// read-back, wait) and a table of the few places where the revisions'
// tunes, answers and settings differ (Rqt6021Revision).
//
// Settings under "Parameters", read once at construction (written back with
// the default where marked): "RQT6021_BlankVideo" (1, written back),
// "ATSCColumnSelection" (0, written back), "DCABLEColumnSelection" (1,
// written back), "EnableAutoOffset" (0; written back on revision B),
// "RQT6021_IFVoltageDevider" (1 with IF demodulator kinds 3, 4 and 8, else
// 0; written back), the IF levels "RQT6021_IFLevel_TV", "_FM", "_DVBT" (1),
// "_ATSC" (6), "_DCABLE" (1), "_ISDB" (6), each used when it is 0..7, and
// "RQT6021_DbgEnable" (0).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/tuners/AnalogTunerCaps.h"
#include "driver/tuners/ChannelMap.h"
#include "driver/tuners/Rqt6021Registers.h"
#include "driver/tuners/TunerBase.h"
#include "driver/tuners/TunerConfig.h"

class CGpio;
class CSerialBus;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CAnalogIfDemod;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;

#define RQT6021_SETTINGS_SUBKEY "Parameters"

constexpr ULONG RQT6021_DEFAULT_TV_FREQUENCY = 60000000;
constexpr ULONG RQT6021_DEFAULT_FM_FREQUENCY = 89400000;
constexpr ULONG RQT6021_STANDARD_NONE = 0xFFFFFFFF;

// One DWORD under "Parameters": *value is the default whenever the read
// fails; then, with writeBack, the default is written (RES_WRITE_FAILED when that fails),
// without it the answer is 23. 40 for a null name, output or registry.
// Every RQT6021 and RQT6022 driver reads its settings through it.
RESULT Rqt6021_ReadSetting(CRegistrySettings* registry, PCSTR name, ULONG def, bool writeBack,
                           ULONG* value);

// Where the two revisions' drivers differ outside their register
// programming.
struct Rqt6021Revision {
    // Request sizes: exactly the standard's (false) or at least it, ISDB-T
    // exactly 44 bytes (true).
    bool MinimumRequestSizes;
    // DMB-TH tuned like DVB-T and answered in GetCapabilities (else RES_NOT_SUPPORTED).
    bool ServesDmbTh;
    // 8VSB/QAM tuned to the centre of the request's channel (else to the
    // requested frequency; the channel is only a check).
    bool TuneChannelCentre;
    // A wake re-tunes a remembered ATSC/QAM request (else forgets it).
    bool RetuneAtscOnWake;
    // GetCapabilities' answer for a standard it does not list.
    RESULT UnlistedCapabilities;
    // The settling time of the 32-byte analog TV answer.
    ULONG ScanSettlingMs;
    // "EnableAutoOffset" written back when missing.
    bool WriteBackAutoOffset;
    // The ATSC and cable IF level defaults are 0 with digital demodulator
    // kind 7 (else 6 and 1 whatever the kind).
    bool Kind7DigitalLevels;
    // The chip's power modes of standby: with the tuner record's option bits
    // and no option flag, and otherwise.
    ULONG StandbyModeWithOptions = RQT6021_POWER_STANDBY_2;
    ULONG StandbyMode = RQT6021_POWER_STANDBY_1;
    // A wake resets the digital demodulator although it was not on when the
    // analog IF demodulator is of this kind.
    ULONG WakeResetAnalogKind = TUNER_ANALOG_DEMOD_ON_CHIP;
    // Analog TV waits for the carrier lock only, whatever the IF
    // demodulator's kind (no video path step and no gain search).
    bool AnalogLockWaitOnly = false;
};

class CRqt6021Tuner : public CChannelMap, public CTunerBase {
public:
    // CTunerBase
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                      ULONG* stop) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetDigitalStatus(ULONG standard, ULONG kind, ULONG* out) override;
    RESULT GetAnalogStatus(ULONG kind, ULONG* out) override;
    RESULT GetAnalogQuality(ULONG kind, ULONG* out) override;
    RESULT TuneAnalogTv(TuneRequest* request) override;
    RESULT TuneFmRadio(TuneRequest* request) override;
    RESULT TuneDigitalOfdm(TuneRequest* request) override;
    RESULT TuneVsbQam(TuneRequest* request) override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT TuneIsdbT(TuneRequest* request) override;
    void SetScanFrequency(ULONG frequencyHz) override;

    // One DWORD under "Parameters": *value is the default whenever the read
    // fails; then, with writeBack, the default is written (RES_WRITE_FAILED when that
    // fails), without it the answer is 23. 40 for a null name, output or
    // registry object.
    RESULT ReadSetting(PCSTR name, ULONG def, bool writeBack, ULONG* value);
    // The analog search between two frequencies through TuneAnalogTv.
    RESULT SearchAnalogChannel(ULONG start, ULONG end, ULONG videoStandard, ULONG* stop);

    ULONG RememberedStandard() const { return m_rememberedStandard; }
    ULONG PartsOn() const { return m_partsOn; }
    ULONG ScanFrequency() const { return m_scanFrequency; }
    const AnalogTuneRequest& RememberedAnalogRequest() const { return m_analogRequest; }
    const AtscTuneRequest& RememberedAtscRequest() const { return m_atscRequest; }
    bool Busy() const { return ReadAcquire(const_cast<LONG volatile*>(&m_busy)) != 0; }

    // The settings as construction read them.
    struct Settings {
        ULONG BlankVideo;
        ULONG AutoOffset;
        ULONG VoltageDivider;
        ULONG Debug;
        UCHAR AtscColumn;
        UCHAR CableColumn;
        ULONG IfLevelTv;
        ULONG IfLevelFm;
        ULONG IfLevelDvbt;
        ULONG IfLevelAtsc;
        ULONG IfLevelCable;
        ULONG IfLevelIsdb;
    };
    const Settings& CurrentSettings() const { return m_settings; }

protected:
    CRqt6021Tuner(const Rqt6021Revision& revision, const TunerConfig* tunerConfig,
                  CSerialBus* bus, CGpio* gpio, CAudioDecoderAdapter* audio,
                  CVideoDecoderAdapter* video, COsServicesBase* osServices,
                  CRegistrySettings* registry);
    // Deletes the delay object.
    ~CRqt6021Tuner() override;

    // Creates the delay object; false when that fails.
    bool CreateDelay();
    // Reads the settings of the table above.
    void ReadSettings();
    // The powered mask of the bound demodulators.
    void MarkBoundPartsOn();

    // --- the revision's chip steps -------------------------------------------
    // The register step of a tune: the standard code's fields (register 0x05
    // standard bits, 0x06 with the current IF level, 0x0C bit 7, 0x25) and
    // their writes; stores the code and its IF. The first failing write.
    virtual RESULT ApplyTuneStandard(ULONG code) = 0;
    // The analog TV step after the IF demodulator took the video standard:
    // what the revision programs for it (at least ApplyTuneStandard).
    virtual RESULT ApplyAnalogStandard(ULONG videoStandard) = 0;
    // The chip's own standard routine (the FM tune's).
    virtual RESULT SelectStandard(ULONG code) = 0;
    // An IF level (0..7) into register 0x06 bits 2-4 and written.
    virtual RESULT ApplyTuneIfLevel(ULONG level) = 0;
    virtual RESULT ProgramRfFrequency(ULONG frequencyHz) = 0;
    virtual RESULT EnterPowerMode(ULONG mode) = 0;
    // The debug read-back around an analog TV tune.
    virtual RESULT ReadBackRegisters() = 0;
    // The IF of the current standard code.
    virtual ULONG CurrentIfFrequency() const = 0;
    virtual void WaitMs(ULONG ms) = 0;
    // The standard code of an 8VSB/QAM tune: by the demodulator's IF code.
    virtual ULONG VsbQamCode(ULONG modulation, ULONG ifCode) const;

    const TunerConfig& Config() const { return m_tunerConfig; }

    const Rqt6021Revision& m_revision;
    TunerConfig m_tunerConfig;
    CSerialBus* m_tunerBus;
    CGpio* m_gpio;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    COsServicesBase* m_osServices;
    COsDelay* m_delay;
    CRegistrySettings* m_registry;

    AnalogTuneRequest m_analogRequest;
    AnalogTuneRequest m_fmRequest;
    OfdmTuneRequest m_ofdmRequest;
    AtscTuneRequest m_atscRequest;
    OfdmTuneRequest m_isdbRequest;
    ULONG m_rememberedStandard;
    ULONG m_scanFrequency;
    ULONG m_partsOn;
    LONG volatile m_busy;
    Settings m_settings;

private:
    // An IF level setting: the value when it is 0..7, else the default.
    ULONG IfLevelSetting(PCSTR name, ULONG def);

    // Analog TV and FM: mute, wait, blank (when the setting says so), and
    // their release on every way out.
    void MuteAndBlank();
    void ReleaseMuteAndBlank();
    // The lock waits after an analog RF programming.
    void ShortLockWait();
    RESULT GainSearch(ULONG videoStandard);
    // Before a digital tune of another standard: the analog IF demodulator
    // off when it is bound and the analog part is on.
    void AnalogPartOff();
};
