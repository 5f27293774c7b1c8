// Front end of the North-American hybrid boards with a four-byte PLL tuner,
// a separate analog IF demodulator and demodulator D (type 44): ATSC 8-VSB
// and QAM cable through demodulator D, which writes the PLL itself, and
// analog NTSC through the IF demodulator and, on boards that have it, an
// audio chip at 0xBE, both programmed here directly.
//
// Option bytes: byte 2 the first GPIO pin (bits 0-6; 32 or more: none) that
// switches the board between analog (0) and digital (1), inverted with bit 7;
// byte 3 the second pin (the same), pulsed before the audio chip is
// programmed, with its polarity in bit 7; a second pin below 32 also means
// the audio chip is there. No status word: each operation checks the
// services it needs.
#pragma once

#include "platform/nt.h"
#include "driver/demods/VsbDemodD.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class COsDelay;
struct FrontEndServices;

constexpr UCHAR TYPE44_AUDIO_CHIP_ADDRESS = 0xBE;
constexpr UCHAR TYPE44_NO_AUDIO_CHIP = 255;
constexpr UCHAR TYPE44_NO_PIN = 255;
constexpr ULONG TYPE44_PICTURE_IF_HZ = 45750000;
constexpr ULONG TYPE44_STANDARD_NONE = 0xFFFFFFFF;
constexpr ULONG TYPE44_SUPPORTED =
    TUNER_STANDARD_ATSC | TUNER_STANDARD_ANALOG_TV | TUNER_STANDARD_ATSC_DC;

// The IF demodulator's three data bytes (after sub-address 0).
constexpr UCHAR TYPE44_IF_DATA[3] = {0x17, 0x30, 0x44};

class CFrontEndType44 : public CFrontEnd {
public:
    // Runs the first initialisation (its result is not kept).
    CFrontEndType44(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                    COsServicesBase* osServices);
    // Deletes the delay object; the embedded demodulator deletes its own.
    ~CFrontEndType44() override;

    // The factory's creator.
    static CFrontEnd* Create(const FrontEndServices& services);

    TunerStandardMask GetSupportedStandards() override { return TYPE44_SUPPORTED; }
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    // FE_PARAM_TS_OUTPUT wakes (1) or sleeps demodulator D.
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    ULONG CurrentStandard() const { return m_standard; }
    UCHAR AudioChipAddress() const { return m_audioAddress; }
    CVsbDemodD& Demod() { return m_demod; }

private:
    // The first pin to analog (0) or digital (1); RES_NO_RESOURCE without GPIO or delay
    // object or when the pin fails; 0 when there is no pin.
    RESULT SetFirstPin(ULONG mode);
    // The second pin's pulse before the audio chip is programmed.
    RESULT PulseSecondPin();
    RESULT WriteIfDemod();
    RESULT WriteAudioChip(ULONG videoStandard);
    RESULT TuneAnalog(const AnalogTuneRequest& request);
    RESULT TuneDigital(const TuneRequest* request, ULONG standard);
    RESULT AnalogStatus(ULONG kind, ULONG* out);

    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_osServices;
    COsDelay* m_delay;
    UCHAR m_tunerAddress;
    UCHAR m_ifDemodAddress;
    UCHAR m_demodAddress;
    UCHAR m_audioAddress;
    UCHAR m_firstPin;
    UCHAR m_firstPinInverted;
    UCHAR m_secondPin;
    UCHAR m_secondPinPolarity;
    CVsbDemodD m_demod;
    ULONG m_standard;
    AnalogTuneRequest m_analogRequest;
    AtscTuneRequest m_atscRequest;
    CableTuneRequest m_cableRequest;
    UCHAR m_ifData[3];
    [[maybe_unused]] ULONG m_pictureIfHz;
};
