// The RQT6021 tuner driver of the chip's revision A, as the front ends that
// configure it from their tuner record drive it through CTunerBase: every
// standard's tune with the demodulators behind the tuner (analog TV with
// the IF demodulator's gain search, FM, DVB-T and DMB-TH, ISDB-T, 8VSB and
// QAM on the channel maps), the analog station search, status, capability
// answers and the power states with the re-tune of the remembered request.
// The chip logic itself is CRqt6021Chip's.
//
// Construction never fails: Constructed() tells whether the object came up
// (services present, a revision-A chip id, the calibration bands and the
// delay object made). A front end deletes an object that did not and may
// build the revision-B driver instead.
//
// Settings under "Parameters", read once at construction (written back with
// the default where marked): "RQT6021_BlankVideo" (1, written back),
// "ATSCColumnSelection" (0, written back), "DCABLEColumnSelection" (1,
// written back), "EnableAutoOffset" (0), "RQT6021_IFVoltageDevider" (1 with
// IF demodulator kinds 3, 4 and 8, else 0; written back), the IF levels
// "RQT6021_IFLevel_TV", "_FM", "_DVBT" (1), "_ATSC" (6), "_DCABLE" (1),
// "_ISDB" (6), each used when it is 0..7, and "RQT6021_DbgEnable" (0).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEndTypes.h"
#include "driver/tuners/ChannelMap.h"
#include "driver/tuners/Rqt6021Chip.h"
#include "driver/tuners/TunerBase.h"
#include "driver/tuners/TunerConfig.h"

class CGpio;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;

#define RQT6021_SETTINGS_SUBKEY "Parameters"

constexpr ULONG RQT6021_DEFAULT_TV_FREQUENCY = 60000000;
constexpr ULONG RQT6021_DEFAULT_FM_FREQUENCY = 89400000;
constexpr ULONG RQT6021_STANDARD_NONE = 0xFFFFFFFF;

// The analog TV and FM capability answers.
constexpr ULONG RQT6021_ANALOG_MIN_HZ = 43000000;
constexpr ULONG RQT6021_ANALOG_MAX_HZ = 865000000;
constexpr ULONG RQT6021_ANALOG_STEP_HZ = 125000;
constexpr ULONG RQT6021_ANALOG_SETTLING_MS = 150;
constexpr ULONG RQT6021_SCAN_SETTLING_MS = 75;
constexpr ULONG RQT6021_ANALOG_STANDARDS = 0x1DF7F3;
constexpr ULONG RQT6021_SCAN_STEP_HZ = 1000000;
constexpr ULONG RQT6021_FINE_STEP_HZ = 250000;

class CRqt6021A : public CChannelMap, public CTunerBase, public CRqt6021Chip {
public:
    CRqt6021A(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
              CGpio* gpio, CAudioDecoderAdapter* audio, CVideoDecoderAdapter* video,
              COsServicesBase* osServices, CRegistrySettings* registry);
    // Deletes the delay object; the calibration bands go with the chip logic.
    ~CRqt6021A() override;

    // CTunerBase
    RESULT Initialize() override;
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
    void AbortTuning() override;
    RESULT TuneIsdbT(TuneRequest* request) override;
    void SetScanFrequency(ULONG frequencyHz) override;

    // One DWORD under "Parameters": *value is the default whenever the read
    // fails; then, with writeBack, the default is written (24 when that
    // fails), without it the answer is 23. 40 for a null name, output or
    // registry object.
    RESULT ReadSetting(PCSTR name, ULONG def, bool writeBack, ULONG* value);
    // The analog search between two frequencies through TuneAnalogTv.
    RESULT SearchAnalogChannel(ULONG start, ULONG end, ULONG videoStandard, ULONG* stop);

    bool Constructed() const { return m_constructed != 0; }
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
    // CRqt6021Chip: the gate as the tuner record says; waits sleep through
    // the delay object (none: no wait).
    RESULT SetI2cGate(bool open) override;
    void WaitMs(ULONG ms) override;

private:
    void ReadSettings();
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
    ULONG m_constructed;
    LONG volatile m_busy;
    Settings m_settings;
};
