#include "driver/frontends/SatTerrestrialFrontEnds.h"

#include "driver/frontends/Rqt6021FrontEndChips.h"
#include "driver/tuners/Rqt6022.h"

namespace {

// Revision A, else the earlier revision's driver.
CTunerBase* CreateRqt6021(const Rqt6021TunerArgs& args) { return Rqt6021_CreateTuner(args, true); }

// Kept whether or not the chip answered with its identity: an object that
// did not come up answers RES_NULL_ARG to every tune.
CTunerBase* CreateRqt6022(const Rqt6021TunerArgs& args) {
    return new CRqt6022(args.Config, args.Tuner, args.Bus, args.Gpio, args.Audio, args.Video,
                        args.OsServices, args.Registry);
}

} // namespace

const SatTerrestrialClass SAT_TERRESTRIAL_TYPE65 = {65, TUNER_ANALOG_DEMOD_ON_CHIP, &CreateRqt6021};
const SatTerrestrialClass SAT_TERRESTRIAL_TYPE78 = {78, TUNER_ANALOG_DEMOD_KIND1, &CreateRqt6022};

CFrontEnd* CFrontEndType65::Create(const FrontEndTypeServices& services) {
    return new CFrontEndType65(services);
}

CFrontEnd* CFrontEndType78::Create(const FrontEndTypeServices& services) {
    return new CFrontEndType78(services);
}
