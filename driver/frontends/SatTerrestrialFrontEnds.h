// The rows and classes of the combined satellite and terrestrial front ends:
// 65 (RQT6021, IF demodulator kind 8) and 78 (RQT6022, kind 1).
#pragma once

#include "driver/frontends/SatTerrestrialFrontEnd.h"

extern const SatTerrestrialClass SAT_TERRESTRIAL_TYPE65;
extern const SatTerrestrialClass SAT_TERRESTRIAL_TYPE78;

class CFrontEndType65 : public CSatTerrestrialFrontEnd {
public:
    explicit CFrontEndType65(const FrontEndTypeServices& services)
        : CSatTerrestrialFrontEnd(SAT_TERRESTRIAL_TYPE65, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};

class CFrontEndType78 : public CSatTerrestrialFrontEnd {
public:
    explicit CFrontEndType78(const FrontEndTypeServices& services)
        : CSatTerrestrialFrontEnd(SAT_TERRESTRIAL_TYPE78, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};
