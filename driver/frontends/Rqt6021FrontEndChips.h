// How the RQT6021 front ends build their chip objects: the digital
// demodulator of their class, the analog IF demodulator (decoder-hosted or
// stand-alone) and the tuner driver. The driver's own classes are behind
// RQT6021_FRONT_END_CHIPS; tests hand a front end creators of their own.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/demods/DemodBoardConfig.h"
#include "driver/tuners/TunerConfig.h"

class CDigitalDemod;
class CAnalogIfDemod;
class CTunerBase;
class CSerialBus;
class CGpio;
class COsServicesBase;
class CRegistrySettings;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
struct HalBusFunctionTable;

// The digital demodulator classes of the RQT6021 front ends.
enum : UCHAR {
    RQT6021_FE_DEMOD_VSB_A = 0,     // CVsbDemodA
    RQT6021_FE_DEMOD_VSB_B = 1,     // CVsbDemodB
    RQT6021_FE_DEMOD_RQD4080 = 2,   // CRqd4080
};

// What a tuner driver is built with.
struct Rqt6021TunerArgs {
    const FrontEndConfig* Config;
    const TunerConfig* Tuner;
    CSerialBus* Bus;
    CGpio* Gpio;
    CAudioDecoderAdapter* Audio;
    CVideoDecoderAdapter* Video;
    COsServicesBase* OsServices;
    CRegistrySettings* Registry;
};

struct Rqt6021FrontEndChips {
    // A demodulator of the class, or null when it cannot be built.
    CDigitalDemod* (*CreateDigitalDemod)(UCHAR demodClass, const FrontEndConfig* config,
                                         const DemodBoardConfig* board, CSerialBus* bus,
                                         CGpio* gpio, COsServicesBase* osServices,
                                         CRegistrySettings* registry);
    // CI2cIfDemod over the path decoder chip's bus handle.
    CAnalogIfDemod* (*CreateDecoderIfDemod)(ULONG boardFlag, HalBusFunctionTable* decoderBus,
                                            COsServicesBase* osServices,
                                            CAudioDecoderAdapter* audio);
    // CI2cIfDemodB on the front end's serial bus.
    CAnalogIfDemod* (*CreateStandAloneIfDemod)(const FrontEndConfig* config, ULONG boardFlag,
                                               CSerialBus* bus, COsServicesBase* osServices,
                                               CAudioDecoderAdapter* audio, CGpio* gpio);
    // The RQT6021 driver: revision A; when that refuses the chip and
    // fallBack is set, the earlier revision's driver; null when none serves.
    CTunerBase* (*CreateTuner)(const Rqt6021TunerArgs& args, bool fallBack);
};

extern const Rqt6021FrontEndChips RQT6021_FRONT_END_CHIPS;

// The driver's RQT6021 tuner choice (the CreateTuner of the table above).
CTunerBase* Rqt6021_CreateTuner(const Rqt6021TunerArgs& args, bool fallBack);
