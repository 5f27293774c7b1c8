// The RQT6021 front ends configured from the tuner record, one class per
// type (CRqt6021FrontEnd does the work; a class chooses its type's row):
//   69  ATSC + analog TV, CI2cIfDemod, 8VSB/QAM demodulator A;
//   55  ATSC + analog TV, CI2cIfDemod, 8VSB/QAM demodulator B;
//   64  ATSC + analog TV, CI2cIfDemodB, demodulator A (63: demodulator B);
//   48  DVB-T + analog TV, CI2cIfDemod, RQD4080 (powers up at construction);
//   62  DVB-T + analog TV, CI2cIfDemodB, RQD4080.
// Each takes the factory's services and, for tests, its own chip creators.
#pragma once

#include "driver/frontends/Rqt6021FrontEnd.h"

extern const Rqt6021FrontEndClass RQT6021_FRONT_END_TYPE69;
extern const Rqt6021FrontEndClass RQT6021_FRONT_END_TYPE55;
extern const Rqt6021FrontEndClass RQT6021_FRONT_END_TYPE64;
extern const Rqt6021FrontEndClass RQT6021_FRONT_END_TYPE63;
extern const Rqt6021FrontEndClass RQT6021_FRONT_END_TYPE48;
extern const Rqt6021FrontEndClass RQT6021_FRONT_END_TYPE62;

class CFrontEndType69 : public CRqt6021FrontEnd {
public:
    explicit CFrontEndType69(const FrontEndServices& services,
                             const Rqt6021FrontEndChips* chips = nullptr)
        : CRqt6021FrontEnd(RQT6021_FRONT_END_TYPE69, services, chips) {}
    static CFrontEnd* Create(const FrontEndServices& services);
};

class CFrontEndType55 : public CRqt6021FrontEnd {
public:
    explicit CFrontEndType55(const FrontEndServices& services,
                             const Rqt6021FrontEndChips* chips = nullptr)
        : CRqt6021FrontEnd(RQT6021_FRONT_END_TYPE55, services, chips) {}
    static CFrontEnd* Create(const FrontEndServices& services);
};

// Types 64 and 63: one class, built for either type code.
class CFrontEndType64 : public CRqt6021FrontEnd {
public:
    explicit CFrontEndType64(const FrontEndServices& services,
                             const Rqt6021FrontEndChips* chips = nullptr)
        : CRqt6021FrontEnd(RQT6021_FRONT_END_TYPE64, services, chips) {}
    // Type 63, with the 8VSB/QAM demodulator B.
    struct Type63 {};
    CFrontEndType64(Type63, const FrontEndServices& services,
                    const Rqt6021FrontEndChips* chips = nullptr)
        : CRqt6021FrontEnd(RQT6021_FRONT_END_TYPE63, services, chips) {}
    static CFrontEnd* Create(const FrontEndServices& services);
    static CFrontEnd* Create63(const FrontEndServices& services);
};

using CFrontEndType63 = CFrontEndType64;

class CFrontEndType48 : public CRqt6021FrontEnd {
public:
    explicit CFrontEndType48(const FrontEndServices& services,
                             const Rqt6021FrontEndChips* chips = nullptr)
        : CRqt6021FrontEnd(RQT6021_FRONT_END_TYPE48, services, chips) {}
    static CFrontEnd* Create(const FrontEndServices& services);
};

class CFrontEndType62 : public CRqt6021FrontEnd {
public:
    explicit CFrontEndType62(const FrontEndServices& services,
                             const Rqt6021FrontEndChips* chips = nullptr)
        : CRqt6021FrontEnd(RQT6021_FRONT_END_TYPE62, services, chips) {}
    static CFrontEnd* Create(const FrontEndServices& services);
};
