/*
 * Hands out a crossbar only once its constructor has reported RES_OK, and null otherwise, so a
 * caller need test nothing but the pointer.
 */
#include "driver/streaming/CrossbarFactory.h"

#include "driver/streaming/Crossbar.h"

namespace {

CCrossbar* CreateCrossbar(const ComponentBlockHeader* block) {
    auto* crossbar = new CCrossbar(block);
    if (crossbar && crossbar->GetStatus() != RES_OK) {
        delete crossbar;
        crossbar = nullptr;
    }
    return crossbar;
}

} // namespace

const CrossbarCreate CROSSBAR_CREATOR = CreateCrossbar;

CCrossbar* Crossbar_Create(const ComponentBlockHeader* block) { return CROSSBAR_CREATOR(block); }
