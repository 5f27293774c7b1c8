// Front-end type 72: the multi-standard front end with an RQT6021 tuner
// (CRqt6021W). Its ATSC tunes program the tuner's standard registers
// themselves from the demodulator's IF mode, and every parameter is also
// handed to the tuner driver.
#pragma once

#include "driver/frontends/MultiStandardFrontEnd.h"

class CRqt6021W;

class CFrontEndType72 : public CMultiStandardFrontEnd {
public:
    explicit CFrontEndType72(const FrontEndTypeServices& services);
    static CFrontEnd* Create(const FrontEndTypeServices& services);

    CRqt6021W* Tuner() const;

protected:
    CMultiStandardTunerDriver* CreateTuner(const FrontEndConfig* config,
                                           const TunerConfig* tunerConfig, CI2cAddressMux* mux,
                                           COsServicesBase* osServices,
                                           CRegistrySettings* registry) override;
    // The demodulator's IF mode (parameter 6) picks the tuner's standard
    // code and IF; registers 0x05/0x06, 0x0C and 0x25 are written.
    RESULT AtscIfStep(CDigitalDemod* demod, ULONG modulation) override;
    void TunerSetParameter(ULONG id, PVOID data, ULONG size) override;
};
