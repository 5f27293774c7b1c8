// Front end of the ISDB-T boards with a PLL tuner and an OFDM demodulator
// (type 54): it builds the two chip objects itself and holds no tuning
// logic beyond checks and state. The tuner tunes and waits for the
// demodulator's lock; the demodulator reports status.
//
// A front end without serial bus, OS services, configuration or delay
// object, or whose chip objects could not be allocated, stays empty: every
// slot that needs the tuner answers 17.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class COsServicesBase;
class COsDelay;
class CIsdbOfdmDemod;
class CIsdbPllTuner;
struct FrontEndServices;

class CFrontEndType54 : public CFrontEnd {
public:
    CFrontEndType54(const FrontEndConfig* config, CSerialBus* bus, COsServicesBase* osServices);
    // Frees the tuner, then the demodulator, then the delay.
    ~CFrontEndType54() override;

    // The factory's creator: the serial bus and OS services of the services.
    static CFrontEnd* Create(const FrontEndServices& services);

    TunerStandardMask GetSupportedStandards() override;
    RESULT Initialize() override;
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;

    bool IsSetUp() const { return m_tuner != nullptr; }
    bool Powered() const { return m_powered != 0; }
    CIsdbPllTuner* Tuner() const { return m_tuner; }

private:
    CSerialBus* m_bus;
    COsServicesBase* m_osServices;
    COsDelay* m_delay;
    CIsdbOfdmDemod* m_demod;
    CIsdbPllTuner* m_tuner;
    ULONG m_powered;
};
