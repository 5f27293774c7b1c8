/*
 * Supplies the default table of creators through which an RQT6021 front end obtains its chip
 * objects. The front end calls through the function pointers, so a different table swaps the chips
 * without touching its logic. Each creator returns a new object that the receiver has to delete;
 * an unlisted demodulator class gives null. The tuner creator alone makes a choice, building one
 * driver and, if allowed, replacing it with another.
 */
#include "driver/frontends/Rqt6021FrontEndChips.h"

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cIfDemod.h"
#include "driver/demods/I2cIfDemodB.h"
#include "driver/demods/Rqd4080.h"
#include "driver/demods/VsbDemodA.h"
#include "driver/demods/VsbDemodB.h"
#include "driver/tuners/Rqt6021A.h"
#include "driver/tuners/Rqt6021B.h"

namespace {

CDigitalDemod* CreateDigitalDemod(UCHAR demodClass, const FrontEndConfig* config,
                                  const DemodBoardConfig* board, CSerialBus* bus, CGpio* gpio,
                                  COsServicesBase* osServices, CRegistrySettings* registry) {
    switch (demodClass) {
    case RQT6021_FE_DEMOD_VSB_A:
        return new CVsbDemodA(config, board, bus, gpio, osServices, registry);
    case RQT6021_FE_DEMOD_VSB_B:
        return new CVsbDemodB(config, board, bus, gpio, osServices, registry);
    case RQT6021_FE_DEMOD_RQD4080:
        return new CRqd4080(config, board, bus, gpio, osServices, registry);
    default:
        return nullptr;
    }
}

CAnalogIfDemod* CreateDecoderIfDemod(ULONG boardFlag, HalBusFunctionTable* decoderBus,
                                     COsServicesBase* osServices, CAudioDecoderAdapter* audio) {
    return new CI2cIfDemod(boardFlag, 0, decoderBus, osServices, audio);
}

CAnalogIfDemod* CreateStandAloneIfDemod(const FrontEndConfig* config, ULONG boardFlag,
                                        CSerialBus* bus, COsServicesBase* osServices,
                                        CAudioDecoderAdapter* audio, CGpio* gpio) {
    return new CI2cIfDemodB(config, boardFlag, bus, osServices, audio, gpio);
}

} // namespace

CTunerBase* Rqt6021_CreateTuner(const Rqt6021TunerArgs& args, bool fallBack) {
    CRqt6021A* revisionA = new CRqt6021A(args.Config, args.Tuner, args.Bus, args.Gpio, args.Audio,
                                         args.Video, args.OsServices, args.Registry);
    if (!revisionA) return nullptr;
    // With fallBack false, a driver whose Constructed() is false is still returned, so a non-null
    // result does not prove a working tuner. With fallBack true, it is deleted before its
    // successor is built, so the two never exist together.
    if (revisionA->Constructed() || !fallBack) return revisionA;
    // A chip of the earlier revision (or a service missing): the earlier
    // revision's driver with the same arguments.
    delete revisionA;
    return new CRqt6021B(args.Config, args.Tuner, args.Bus, args.Gpio, args.Audio, args.Video,
                         args.OsServices, args.Registry);
}

// The entries are positional and must stay in the member order of Rqt6021FrontEndChips.
const Rqt6021FrontEndChips RQT6021_FRONT_END_CHIPS = {
    &CreateDigitalDemod,
    &CreateDecoderIfDemod,
    &CreateStandAloneIfDemod,
    &Rqt6021_CreateTuner,
};
