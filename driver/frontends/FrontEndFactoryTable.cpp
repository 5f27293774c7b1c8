// The registration table of the front-end types. A front-end class joins by
// filling its row's creator; rows without a creator are designs whose class
// is not part of the driver yet.
#include "driver/frontends/FrontEndFactory.h"

#include "driver/frontends/FrontEndType41.h"
#include "driver/frontends/FrontEndType44.h"
#include "driver/frontends/FrontEndType46.h"
#include "driver/frontends/FrontEndType50.h"
#include "driver/frontends/FrontEndType51.h"
#include "driver/frontends/FrontEndType52.h"
#include "driver/frontends/FrontEndType54.h"
#include "driver/frontends/FrontEndType67.h"
#include "driver/frontends/FrontEndType68.h"
#include "driver/frontends/FrontEndType72.h"
#include "driver/frontends/FrontEndType79.h"
#include "driver/frontends/Rqt6021FrontEnds.h"
#include "driver/frontends/Rqt6021OnChipFrontEnds.h"
#include "driver/frontends/SatLibraryFrontEnds.h"
#include "driver/frontends/SatTerrestrialFrontEnds.h"
#include "driver/frontends/SatTunerFrontEnds.h"

namespace {
constexpr FrontEndFactoryEntry ByConfig(USHORT type, FrontEndCreateFromConfig create) {
    return {type, FRONT_END_BUILT_BY_CONFIG, create, nullptr};
}
constexpr FrontEndFactoryEntry ByType(USHORT type, FrontEndCreateFromType create) {
    return {type, FRONT_END_BUILT_BY_TYPE, nullptr, create};
}
} // namespace

const FrontEndFactoryEntry FRONT_END_FACTORY_TABLE[FRONT_END_TYPE_COUNT] = {
    // Built from the path's tuner configuration.
    ByConfig(28, &CFrontEndType28::Create),
    ByConfig(41, &CFrontEndType41::Create),
    ByConfig(44, &CFrontEndType44::Create),
    ByConfig(45, &CFrontEndType45::Create),
    ByConfig(46, &CFrontEndType46::Create),
    ByConfig(48, &CFrontEndType48::Create),
    ByConfig(50, &CFrontEndType50::Create),
    ByConfig(51, &CFrontEndType51::Create),
    ByConfig(52, &CFrontEndType52::Create),
    ByConfig(54, &CFrontEndType54::Create),
    ByConfig(55, &CFrontEndType55::Create),
    ByConfig(62, &CFrontEndType62::Create),
    ByConfig(63, &CFrontEndType64::Create63),
    ByConfig(64, &CFrontEndType64::Create),
    ByConfig(68, &CFrontEndType68::Create),
    ByConfig(69, &CFrontEndType69::Create),
    // Built from the type code; they find their parts in the board configuration.
    ByType(65, &CFrontEndType65::Create),
    ByType(67, &CFrontEndType67::Create),
    ByType(70, &CFrontEndType70::Create),
    ByType(71, &CFrontEndType71::Create),
    ByType(72, &CFrontEndType72::Create),
    ByType(73, &CFrontEndType73::Create),
    ByType(74, &CFrontEndType74::Create),
    ByType(75, &CFrontEndType75::Create),
    ByType(76, &CFrontEndType76::Create),
    ByType(78, &CFrontEndType78::Create),
    ByType(79, &CFrontEndType79::Create),
};
