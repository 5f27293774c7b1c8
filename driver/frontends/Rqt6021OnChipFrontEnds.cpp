// What each 5631 RQT6021 front-end type builds, how it reads its options and
// how its tunes route the bridge's inputs.
#include "driver/frontends/Rqt6021OnChipFrontEnds.h"

#include "driver/frontends/FrontEndFactory.h"

namespace {

// These are bit masks: a row ORs them into sets, while the first field of a route names a single
// standard.
constexpr ULONG ATSC = TUNER_STANDARD_ATSC;
constexpr ULONG DVBT = TUNER_STANDARD_DVBT;
constexpr ULONG FM = TUNER_STANDARD_FM;
constexpr ULONG TV = TUNER_STANDARD_ANALOG_TV;
constexpr ULONG ISDBT = TUNER_STANDARD_ISDBT;
constexpr ULONG DMBTH = TUNER_STANDARD_DMBTH;

// Input router channels and sources.
constexpr UCHAR ANALOG_INPUT = 0, STREAM_INPUT = 1;
constexpr ULONG OFF = 0, ANALOG_TV_SOURCE = 5, FM_SOURCE = 1, DEMOD_STREAM = 0x100;
// The channel value 0xFF is what makes this no step; a zeroed step would instead name channel 0
// with source 0, which is the analog input off.
constexpr Rqt6021OnChipRouteStep NO_STEP = {RQT6021_OC_NO_CHANNEL, 0};

constexpr ULONG FM_LOCK_LEVEL = 300000;
constexpr ULONG DMBTH_FM_LOCK_LEVEL = 500000;

// DemodBoardConfig: kind, flag, output mode, reserved, fifth word, bandwidth,
// reset pin, second pin, record byte, option flag, power-down pin.
constexpr DemodBoardConfig BOARD_70 = {0, 1, 12, 0, 1, 0, 0, 255, 0, 0, 255};
constexpr DemodBoardConfig BOARD_74 = {0, 0, 8, 0, 1, 0, 0, 255, 0, 1, 0};
constexpr DemodBoardConfig BOARD_71 = {0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255};
constexpr DemodBoardConfig BOARD_73 = {0, 0, 0, 0, 1, 0, 0, 255, 0, 0, 255};

template <typename T>
CFrontEnd* Make(const FrontEndTypeServices& services) {
    return new T(services);
}

} // namespace

// The initialisers are positional, so a new field must go into every row at the same place.
// Example: from TV to ATSC, channel 0 first goes to 0, then channel 1 to 0x100 and the pin to
// level 1. From TV to FM the first step is skipped, because channel 1 is already off.
const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE70 = {
    70, ATSC | TV, RQT6021_OC_STANDARDS_ATSC, ATSC, RQT6021_OC_DEMOD_VSB_A,
    TUNER_DIGITAL_DEMOD_VSB_AB, RQT6021_OC_PINS_SPLIT, {0, 1, 1}, BOARD_70, FM_LOCK_LEVEL,
    false, true, true, false, 0,
    {
        {ATSC, FM | TV, {ANALOG_INPUT, OFF}, {STREAM_INPUT, DEMOD_STREAM}, RQT6021_OC_PIN_DIGITAL},
        {TV, ATSC, {STREAM_INPUT, OFF}, {ANALOG_INPUT, ANALOG_TV_SOURCE}, RQT6021_OC_PIN_TV},
        {FM, ATSC, {STREAM_INPUT, OFF}, {ANALOG_INPUT, FM_SOURCE}, RQT6021_OC_PIN_FM},
        {},
    },
};

// Analog TV and FM drive the inverse of the digital level, not their own entries: with the default
// digital level 0 an FM tune drives 1, although the FM entry is 0.
const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE74 = {
    74, ATSC | TV, RQT6021_OC_STANDARDS_ATSC, ATSC, RQT6021_OC_DEMOD_VSB_C,
    TUNER_DIGITAL_DEMOD_VSB_C, RQT6021_OC_PINS_DIGITAL, {0, 1, 0}, BOARD_74, FM_LOCK_LEVEL,
    false, true, true, false, 0,
    {
        {ATSC, FM | TV, {ANALOG_INPUT, OFF}, {STREAM_INPUT, DEMOD_STREAM}, RQT6021_OC_PIN_DIGITAL},
        {TV, ATSC, {STREAM_INPUT, OFF}, {ANALOG_INPUT, ANALOG_TV_SOURCE},
         RQT6021_OC_PIN_NOT_DIGITAL},
        {FM, ATSC, {STREAM_INPUT, OFF}, {ANALOG_INPUT, FM_SOURCE}, RQT6021_OC_PIN_NOT_DIGITAL},
        {},
    },
};

// The routes touch only channel 0 and no tune drives the pin. Leaving ISDB-T needs no first step,
// since no route here switches channel 1 on.
const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE71 = {
    71, ISDBT | TV, RQT6021_OC_STANDARDS_ISDBT, ISDBT, RQT6021_OC_DEMOD_RQD8620S,
    TUNER_DIGITAL_DEMOD_OTHER, RQT6021_OC_PINS_NONE, {0, 1, 1}, BOARD_71, FM_LOCK_LEVEL,
    false, true, false, false, ISDBT,
    {
        {ISDBT, FM | TV, {ANALOG_INPUT, OFF}, NO_STEP, RQT6021_OC_PIN_NONE},
        {TV, 0, NO_STEP, {ANALOG_INPUT, ANALOG_TV_SOURCE}, RQT6021_OC_PIN_NONE},
        {FM, 0, NO_STEP, {ANALOG_INPUT, FM_SOURCE}, RQT6021_OC_PIN_NONE},
        {},
    },
};

// DVB-T is served but is not among the default standards, so only option byte 0 can enable it. Its
// route leaves the switch pin at the level it last had.
const Rqt6021OnChipClass RQT6021_ON_CHIP_TYPE73 = {
    73, DMBTH | TV, RQT6021_OC_STANDARDS_DMBTH, DVBT | DMBTH, RQT6021_OC_DEMOD_TRVX_OR_DMBTH,
    TUNER_DIGITAL_DEMOD_OTHER, RQT6021_OC_PINS_SPLIT, {0, 1, 1}, BOARD_73, DMBTH_FM_LOCK_LEVEL,
    true, false, true, true, 0,
    {
        {DVBT, FM | TV, {ANALOG_INPUT, OFF}, {STREAM_INPUT, DEMOD_STREAM}, RQT6021_OC_PIN_NONE},
        {DMBTH, FM | TV, {ANALOG_INPUT, OFF}, NO_STEP, RQT6021_OC_PIN_DIGITAL},
        {TV, DVBT, {STREAM_INPUT, OFF}, {ANALOG_INPUT, ANALOG_TV_SOURCE}, RQT6021_OC_PIN_TV},
        {FM, DVBT, {STREAM_INPUT, OFF}, {ANALOG_INPUT, FM_SOURCE}, RQT6021_OC_PIN_FM},
    },
};

CFrontEnd* CFrontEndType70::Create(const FrontEndTypeServices& s) { return Make<CFrontEndType70>(s); }
CFrontEnd* CFrontEndType74::Create(const FrontEndTypeServices& s) { return Make<CFrontEndType74>(s); }
CFrontEnd* CFrontEndType71::Create(const FrontEndTypeServices& s) { return Make<CFrontEndType71>(s); }
CFrontEnd* CFrontEndType73::Create(const FrontEndTypeServices& s) { return Make<CFrontEndType73>(s); }
