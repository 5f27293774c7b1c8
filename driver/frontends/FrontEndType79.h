// Front-end type 79: the multi-standard front end with an RQT6022 tuner
// (CRqt6022W). Its ATSC tunes tell the demodulator the IF mode (parameter 6:
// 8 for 8-VSB, else 10) and write no tuner registers; parameters are not
// handed to the tuner driver.
#pragma once

#include "driver/frontends/MultiStandardFrontEnd.h"

class CRqt6022W;

class CFrontEndType79 : public CMultiStandardFrontEnd {
public:
    explicit CFrontEndType79(const FrontEndTypeServices& services);
    static CFrontEnd* Create(const FrontEndTypeServices& services);

    CRqt6022W* Tuner() const;

protected:
    CMultiStandardTunerDriver* CreateTuner(const FrontEndConfig* config,
                                           const TunerConfig* tunerConfig, CI2cAddressMux* mux,
                                           COsServicesBase* osServices,
                                           CRegistrySettings* registry) override;
    RESULT AtscIfStep(CDigitalDemod* demod, ULONG modulation) override;
};
