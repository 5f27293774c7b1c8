// The rows and classes of the 5631 RQT6021 front-end types: 70 (ATSC with
// 8VSB/QAM demodulator A, the default 5631 card's), 74 (ATSC with 8VSB/QAM
// demodulator C), 71 (ISDB-T with the RQD8620S) and 73 (DMB-TH with the
// microcode-loaded demodulator, or DVB-T with the TRVX channel decoder).
#pragma once

#include "driver/frontends/Rqt6021OnChipFrontEnd.h"

extern const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE70;
extern const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE74;
extern const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE71;
extern const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE73;

class CFrontEndType70 : public CRqt6021OnChipFrontEnd {
public:
    explicit CFrontEndType70(const FrontEndTypeServices& services)
        : CRqt6021OnChipFrontEnd(RQT6021_ON_CHIP_TYPE70, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};

class CFrontEndType74 : public CRqt6021OnChipFrontEnd {
public:
    explicit CFrontEndType74(const FrontEndTypeServices& services)
        : CRqt6021OnChipFrontEnd(RQT6021_ON_CHIP_TYPE74, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};

class CFrontEndType71 : public CRqt6021OnChipFrontEnd {
public:
    explicit CFrontEndType71(const FrontEndTypeServices& services)
        : CRqt6021OnChipFrontEnd(RQT6021_ON_CHIP_TYPE71, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};

class CFrontEndType73 : public CRqt6021OnChipFrontEnd {
public:
    explicit CFrontEndType73(const FrontEndTypeServices& services)
        : CRqt6021OnChipFrontEnd(RQT6021_ON_CHIP_TYPE73, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};
