// Front-end type 41: the RQT3340A hybrid tuner with the RQD4060 DVB-T
// demodulator (through whose repeater the tuner is reached) and, for analog
// TV and FM, the I2C analog IF demodulator in the path's decoder chip. Two
// such tuners may share one antenna as master and slave (option byte 2
// bits 2-3); the role reaches the tuner driver and the IF demodulator.
//
// Option bytes (used when the count is 1 to 254; a non-zero registry value
// "ForceTunerConfig" replaces byte 0):
//   0  bit 5 analog TV, bit 4 FM, bit 1 DVB-T (default 0x22); bit 7 analog
//      variant 2, else bit 6 variant 1;
//   1  bits 0-5 the switch pin (32-63 none); with a pin: bit 7 levels FM 1,
//      TV 0, DVB-T 0 and start level 0; bit 6 DVB-T and FM tunes drive it;
//   2  bits 2-3 role (1 master, 2 slave); bit 0 the IF demodulator's set-up
//      variant; bit 4 the pin also serves as second pin with levels 0/0/1,
//      driven on every standard change;
//   3  the RQD4060's reset line (default 28, not used without this byte);
//   4  bits 0-3 bandwidth (1/6, 2/7, 8); bit 4 the RQD4060's output line
//      enable; bits 5-6 the tuner's LNA option;
//   5, 6  the tuner's LNA GPIO lines A and B (bits 0-6, 2 to 29, else none;
//      default 26 and 28), bit 7 their polarity.
// Settings under "Parameters": "ForceTunerConfig" (0), "FmLockLevel"
// (300000), "IgnoreGPIOSwitch" (0: non-zero leaves the switch pin alone).
//
// Power-up runs on a worker thread (CFrontEndWorker); operations that wait
// for it answer RES_TIMEOUT, touching nothing, when it does not end within 5 s. A
// front end that did not come up answers 17.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/Rqd4060.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frontends/FrontEndWorker.h"
#include "driver/tuners/TunerConfig.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CRegistrySettings;
class CRqt3340A;
class CI2cIfDemod;
struct FrontEndServices;

constexpr UCHAR FE41_NO_PIN = 255;
constexpr ULONG FE41_STANDARD_NONE = 0xFFFFFFFF;

enum : ULONG {
    FE41_LEVEL_FM = 0,
    FE41_LEVEL_ANALOG_TV = 1,
    FE41_LEVEL_DVBT = 2,
};

class CFrontEndType41 : public CFrontEnd {
public:
    static CFrontEnd* Create(const FrontEndServices& services);

    // Joins the worker, tears the tuner driver down (lock 0 published, its
    // tuning thread joined), then deletes the chips.
    ~CFrontEndType41() override;

    TunerStandardMask GetSupportedStandards() override { return m_standards; }
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                      ULONG* stop) override;
    RESULT ResetTuningState(ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    // What the tests look at.
    ULONG Status() const { return m_status; }
    ULONG CurrentStandard() const { return m_currentStandard; }
    UCHAR SwitchPin() const { return m_switchPin; }
    UCHAR SecondPin() const { return m_secondPin; }
    UCHAR PinLevel(ULONG which) const { return m_pinLevels[which]; }
    UCHAR StartLevel() const { return m_startLevel; }
    UCHAR Role() const { return m_role; }
    UCHAR AnalogVariant() const { return m_analogVariant; }
    ULONG FmLockLevel() const { return m_fmLockLevel; }
    const TunerConfig& TunerRecord() const { return m_tunerConfig; }
    const Rqd4060BoardConfig& KeptBoard() const { return m_keptBoard; }
    CRqt3340A* Tuner() const { return m_tuner; }
    CRqd4060* Demod() const { return m_demod; }
    CI2cIfDemod* AnalogDemod() const { return m_analogDemod; }
    CFrontEndWorker& Worker() { return m_worker; }

private:
    explicit CFrontEndType41(const FrontEndServices& services);
    bool Construct(const FrontEndServices& services);
    void ApplyOptions(ULONG forced, Rqd4060BoardConfig* board);
    UCHAR TunerLine(UCHAR option, ULONG* polarity);
    bool AnalogStandards() const;
    // The switch lines on a change to a standard.
    void DriveSwitchLines(ULONG standard, ULONG level, bool drivePin);
    static VOID PowerUpWorker(PVOID context);

    CFrontEndWorker m_worker;
    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_osServices;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    CRegistrySettings* m_registry;
    CRqd4060* m_demod;
    CRqt3340A* m_tuner;
    CI2cIfDemod* m_analogDemod;
    ULONG m_currentStandard;
    ULONG m_standards;
    UCHAR m_switchPin;
    UCHAR m_startLevel;
    UCHAR m_analogVariant;
    ULONG m_tuneSwitching;
    ULONG m_ignoreGpioSwitch;
    ULONG m_secondPinFlag;
    UCHAR m_secondPin;
    ULONG m_bandwidth;
    ULONG m_fmLockLevel;
    Rqd4060BoardConfig m_keptBoard;
    UCHAR m_role;
    UCHAR m_pinLevels[3];
    ULONG m_partMask;
    ULONG m_status;
    UCHAR m_ifSetupVariant;
    FrontEndConfig m_config;
    TunerConfig m_tunerConfig;
};
