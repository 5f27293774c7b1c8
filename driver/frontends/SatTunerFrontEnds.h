// The two thin DVB-S front ends around the RQT3190 satellite tuner driver:
// type 28 over QPSK demodulator A and type 45 over QPSK demodulator B. The
// tuner driver does the satellite work (LNB supply, tone, DiSEqC, PLL, lock
// loop) through the demodulator; the front end builds both from the path's
// FrontEndConfig and forwards its slots to the tuner.
//
// Option bytes (used when the count is 1 to 254):
//   0: bits 1-2 the LNB regulator kind, bit 0 regulator flag A, bit 4 flag B;
//   1: the regulator's I2C address when non-zero (else 0x10);
//   2: the demodulator's reset line (bits 0-6 GPIO pin, 127 none; bit 7 the
//      level), 0xFF when absent.
// Without bus, GPIO, OS services or registry the front end stays empty: its
// slots answer RES_NOT_INITIALIZED (SetAntennaPower RES_NOT_SUPPORTED).
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/tuners/Rqt3190.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class CRegistrySettings;
class CQpskDemod;
struct FrontEndServices;

// What the option bytes of a satellite-tuner path say.
struct SatTunerOptions {
    ULONG RegulatorKind;
    ULONG FlagA;
    ULONG FlagB;
    UCHAR RegulatorAddress;
    UCHAR ResetLine;
};
SatTunerOptions DecodeSatTunerOptions(const FrontEndConfig* config);

class CSatTunerFrontEnd : public CFrontEnd {
public:
    // Switches the LNB supply off, then frees the tuner and the demodulator.
    ~CSatTunerFrontEnd() override;

    TunerStandardMask GetSupportedStandards() override { return TUNER_STANDARD_DVBS; }
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    CRqt3190* Tuner() const { return m_tuner; }
    CQpskDemod* Demod() const { return m_demod; }

protected:
    CSatTunerFrontEnd() = default;
    // The tuner over the demodulator built by the derived class.
    void CreateTuner(const FrontEndConfig* config, const SatTunerOptions& options, CSerialBus* bus,
                     COsServicesBase* osServices, CRegistrySettings* registry, CQpskDemodA* demodA,
                     CQpskDemodB* demodB, ULONG pllOptions);

    CQpskDemod* m_demod = nullptr;
    CRqt3190* m_tuner = nullptr;
    // The tuner (and its LNB supply) was last switched on, not off.
    bool m_tunerPowered = false;
};

class CFrontEndType28 : public CSatTunerFrontEnd {
public:
    CFrontEndType28(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                    COsServicesBase* osServices, CRegistrySettings* registry);
    static CFrontEnd* Create(const FrontEndServices& services);
    // Mode 1 switches demodulator A's supply line on, 2 off; the mode is
    // kept in the tuner whatever the answer.
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;
};

class CFrontEndType45 : public CSatTunerFrontEnd {
public:
    // Powers the tuner on at construction.
    CFrontEndType45(const FrontEndConfig* config, CSerialBus* bus, CGpio* gpio,
                    COsServicesBase* osServices, CRegistrySettings* registry);
    static CFrontEnd* Create(const FrontEndServices& services);
};
