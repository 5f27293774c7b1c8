#include "driver/streaming/CrossbarFactory.h"

// Filled in when the crossbar's code arrives.
const CrossbarCreate CROSSBAR_CREATOR = nullptr;

CCrossbar* Crossbar_Create(const ComponentBlockHeader* block) {
    if (!CROSSBAR_CREATOR) return nullptr;
    return CROSSBAR_CREATOR(block);
}
