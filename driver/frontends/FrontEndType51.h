// Front end of boards whose only tuning hardware is an analog television
// tuner with a classic four-byte PLL and a separate analog IF demodulator,
// both programmed directly over the tuner's serial bus. NTSC-M (or NTSC-M-J)
// between 55 and 805 MHz in 62.5 kHz steps; the picture is blanked around
// every PLL write; the last frequency survives driver restarts in the
// setting "ENG_LastFreq".
//
// Option byte 0 of the configuration names the board: 1 NTSC-M, 0 NTSC-M-J.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class CRegistrySettings;
class CVideoDecoderAdapter;
struct FrontEndServices;

enum : ULONG {
    TYPE51_MIN_FREQUENCY = 55000000,
    TYPE51_MAX_FREQUENCY = 805000000,
    TYPE51_STEP = 62500,
    TYPE51_SETTLING_MS = 200,
    TYPE51_DEFAULT_FREQUENCY = 67250000,
    TYPE51_PICTURE_IF_NTSC_M = 45750000,
    TYPE51_PICTURE_IF_NTSC_M_J = 58750000,
    TYPE51_ADJUST_NORMAL = 12,
    TYPE51_ADJUST_FM_BAND = 8,   // between 82 and 96 MHz
};

enum : UCHAR {
    TYPE51_SYSTEM_NTSC_M_J = 0,
    TYPE51_SYSTEM_NTSC_M = 1,
};

#define TYPE51_LAST_FREQUENCY_SETTING "ENG_LastFreq"

class CFrontEndType51 : public CFrontEnd {
public:
    CFrontEndType51(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                    COsServicesBase* osServices, CRegistrySettings* registry,
                    CVideoDecoderAdapter* videoAdapter);
    // Saves the remembered frequency in "ENG_LastFreq".
    ~CFrontEndType51() override;

    // The factory's creator: the serial bus, GPIO, OS services, registry and
    // video adapter of the services.
    static CFrontEnd* Create(const FrontEndServices& services);

    TunerStandardMask GetSupportedStandards() override;
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    ULONG Status() const { return m_status; }
    const AnalogTuneRequest& RememberedRequest() const { return m_request; }

    // The AFC step of the IF demodulator's 4-bit AFC field: -2..2.
    static LONG AfcStep(UCHAR nibble);

private:
    bool IsNtscMBoard() const { return m_system == TYPE51_SYSTEM_NTSC_M; }
    // Writes the IF demodulator's programming record; the bus result.
    RESULT WriteIfRecord();
    // Range and video-standard checks, adjust value, PLL write with blanking.
    RESULT TuneAnalog(const AnalogTuneRequest& request);
    // Picks the adjust value for a frequency and reprograms the IF
    // demodulator when it changes.
    void ApplyAdjustValue(ULONG frequency);
    // Blank, the four PLL bytes, unblank: the unblank's result.
    RESULT WritePll(ULONG frequency);

    ULONG m_status;
    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_osServices;
    CRegistrySettings* m_registry;
    CVideoDecoderAdapter* m_videoAdapter;
    UCHAR m_tunerAddress;
    UCHAR m_ifDemodAddress;
    UCHAR m_system;
    UCHAR m_adjustNormal;
    UCHAR m_adjustFmBand;
    UCHAR m_adjustCurrent;
    AnalogTuneRequest m_request;
};
