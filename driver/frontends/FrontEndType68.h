// Front end of the boards with a DMB-TH/analog tuner module (type 68): a
// PLL tuner, a DMB-TH channel demodulator and an analog IF demodulator behind
// one GPIO reset line, all programmed here register by register. DMB-TH is
// received with an automatic search over the demodulator's carrier modes;
// analog TV with AFC fine tuning and a stepped channel scan.
//
// The front end needs its serial bus, GPIO, OS services, both decoder
// adapters (it blanks and mutes around an analog tune), the registry and a
// delay object; without any of them it stays empty and every slot answers
// RES_NOT_INITIALIZED without touching hardware.
//
// Option bytes (used when there are 1 to 254): byte 0 the standards (bit 5
// analog TV, bit 4 FM, bit 1 DVB-T; 0 means analog TV and DMB-TH), byte 3
// the reset pin (above 31: pin 14), byte 4 bits 0-3 the DMB-TH bandwidth,
// byte 5 the band plan (15: plan 1, else plan 0; plan 1 without the byte).
#pragma once

#include "platform/nt.h"
#include "driver/demods/I2cRegisterAccess.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class COsDelay;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CRegistrySettings;
struct FrontEndServices;
struct Type68BandPlan;

enum : ULONG {
    TYPE68_DEMOD_IF_HZ = 36130000,
    TYPE68_DIGITAL_TUNER_IF_HZ = 36130000,
    TYPE68_ANALOG_TUNER_IF_HZ = 38900000,
    TYPE68_SECAM_L1_TUNER_IF_HZ = 33950000,
    TYPE68_DIGITAL_STEP_HZ = 166700,
    TYPE68_ANALOG_STEP_HZ = 62500,
    TYPE68_DIGITAL_DIVIDER_SPLIT_HZ = 614000000,   // +1 below, +2 at or above
    TYPE68_AFC_STEP_HZ = 62500,
    TYPE68_SCAN_STEP_HZ = 1000000,
    TYPE68_SCAN_SKIP_HZ = 8000000,
    TYPE68_DEFAULT_RESET_PIN = 14,
};

// The tuning mode of the PLL.
enum : ULONG {
    TYPE68_MODE_NONE = 0,
    TYPE68_MODE_DIGITAL = 2,
    TYPE68_MODE_ANALOG = 3,
};

constexpr ULONG TYPE68_STANDARD_NONE = 0xFFFFFFFF;

class CFrontEndType68 : public CFrontEnd {
public:
    CFrontEndType68(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                    COsServicesBase* osServices, CAudioDecoderAdapter* audioAdapter,
                    CVideoDecoderAdapter* videoAdapter, CRegistrySettings* registry);
    // Forgets the borrowed services and deletes the delay.
    ~CFrontEndType68() override;

    // The factory's creator: all services but the decoder-chip bus.
    static CFrontEnd* Create(const FrontEndServices& services);

    TunerStandardMask GetSupportedStandards() override;
    RESULT GetCurrentStandard(ULONG* standard) override;
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                      ULONG* stop) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    // The AFC step of the IF demodulator's 4-bit AFC field: -2..2.
    static LONG AfcStep(UCHAR field);

    // What the tests look at.
    ULONG Status() const { return m_status; }
    UCHAR ResetPin() const { return m_resetPin; }
    UCHAR Bandwidth() const { return m_bandwidth; }
    UCHAR BandPlan() const { return m_bandPlan; }
    ULONG CurrentStandard() const { return m_currentStandard; }
    ULONG CurrentAnalogFrequency() const { return m_currentAnalogFrequency; }
    UCHAR DetectedMode() const { return m_detectedMode; }
    bool Powered() const { return m_powered != 0; }

private:
    // Demodulator registers 0xC0 and up answer at its address plus 4.
    I2cChipAddress DemodChip(UCHAR reg) const;
    RESULT WriteDemod(UCHAR reg, UCHAR value);
    RESULT ReadDemod(UCHAR reg, UCHAR* value);
    // register = (register AND keep) OR set.
    RESULT ModifyDemod(UCHAR reg, UCHAR keep, UCHAR set);
    void ResetPulse();
    RESULT SoftReset();
    RESULT InitializeDemod();
    RESULT ReinitializeDemod();
    // The carrier-mode search: 0 locked (the 0xA2 read's result), 19 not.
    RESULT Acquire();
    // One try of a carrier mode; true when the search ends with it.
    enum class AttemptResult { NoSignal, NoFrame, Done, WriteFailed };
    AttemptResult TryCarrierMode(ULONG mode, RESULT* readResult);

    // The six-byte PLL write and the status read 50 ms later.
    RESULT ProgramPll(ULONG frequency);
    // Band and auxiliary byte of F in the board's plan: 40 outside it.
    RESULT ApplyBand(ULONGLONG f, bool digital);

    RESULT TuneDmbTh(const OfdmTuneRequest* request);
    RESULT TuneAnalog(AnalogTuneRequest* request);
    RESULT WriteIfStandard(ULONG videoStandard);
    // The IF demodulator's status byte; a failed read keeps the last one.
    RESULT ReadIfStatus();
    // Up to 10 reads for three in a row with the vision carrier flag.
    bool WaitIfLock();
    void ReleasePicture();

    RESULT ScanAnalogFrom(const AnalogScanRequest& request, ULONG* stop);
    RESULT GetAnalogStatus(ULONG kind, ULONG* out);
    RESULT GetDmbThStatus(ULONG kind, ULONG* out);

    ULONG m_status;
    COsDelay* m_delay;
    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_osServices;
    CAudioDecoderAdapter* m_audioAdapter;
    CVideoDecoderAdapter* m_videoAdapter;
    CRegistrySettings* m_registry;

    ULONG m_standards;
    ULONG m_powered;
    ULONG m_demodIfHz;
    UCHAR m_demodAddress;
    UCHAR m_tunerAddress;
    UCHAR m_ifDemodAddress;

    // PLL shadow bytes.
    UCHAR m_dividerHigh;
    UCHAR m_dividerLow;
    UCHAR m_c1;
    UCHAR m_band;
    UCHAR m_aux;

    UCHAR m_ifStatus;
    UCHAR m_modeShadow;     // register 0x04 as the search last wrote it
    UCHAR m_detectedMode;   // register 0xA2 after the last acquisition

    ULONG m_tuningMode;
    ULONG m_tunerIfHz;
    AnalogTuneRequest m_analogRequest;
    OfdmTuneRequest m_dmbThRequest;
    ULONG m_currentStandard;
    ULONG m_currentAnalogFrequency;
    UCHAR m_resetPin;
    UCHAR m_bandwidth;
    UCHAR m_bandPlan;
};
