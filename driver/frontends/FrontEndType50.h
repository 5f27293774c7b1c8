// Front end of the ATSC and QAM cable boards with a four-byte PLL tuner and
// demodulator D (type 50): the front end writes the PLL itself (the
// oscillator 44 MHz above the channel centre) and sets demodulator D up with
// its extended set-ups on its 4 MHz IF.
//
// Option byte 2 bit 1 also advertises ATSC-DC (the filter of digital cable
// tunes with the ATSC bit). Status RES_NOT_INITIALIZED until the demodulator, the delay object
// and the services are there and an initialisation has worked.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class COsDelay;
class CRegistrySettings;
class CVideoDecoderAdapter;
class CVsbDemodD;
struct FrontEndServices;

constexpr ULONG TYPE50_PLL_IF_HZ = 44000000;
constexpr ULONG TYPE50_STANDARD_NONE = 0xFFFFFFFF;

class CFrontEndType50 : public CFrontEnd {
public:
    CFrontEndType50(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                    COsServicesBase* osServices, CRegistrySettings* registry,
                    CVideoDecoderAdapter* videoAdapter);
    // Deletes the demodulator (with its delay object) and the delay object.
    ~CFrontEndType50() override;

    // The factory's creator.
    static CFrontEnd* Create(const FrontEndServices& services);

    TunerStandardMask GetSupportedStandards() override { return m_supported; }
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    RESULT Status() const { return m_status; }
    ULONG CurrentStandard() const { return m_standard; }
    CVsbDemodD* Demod() const { return m_demod; }

private:
    // The PLL word of the channel, the demodulator's set-up and soft reset:
    // RES_BUS_FAILURE when any of it fails.
    RESULT TuneDigital(ULONG frequency, ULONG modulation);

    CSerialBus* m_bus;
    CGpio* m_gpio;
    [[maybe_unused]] COsServicesBase* m_osServices;
    [[maybe_unused]] CRegistrySettings* m_registry;
    UCHAR m_tunerAddress;
    UCHAR m_demodAddress;
    CVsbDemodD* m_demod;
    ULONG m_standard;
    AtscTuneRequest m_atscRequest;
    CableTuneRequest m_cableRequest;
    // The channel the PLL and the demodulator were last set up for in full
    // (frequency 0: none); a tune of it while locked does nothing.
    AtscTuneRequest m_tuned;
    ULONG m_supported;
    ULONG m_pllIfHz;
    COsDelay* m_delay;
    RESULT m_status;
};
