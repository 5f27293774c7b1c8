/*
 * Fills the register map in the constructor, where the revision flag decides only which bits of
 * the board word can be stored.
 */
#include "sim/bridge/550x/GlobalBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

GlobalBlock550x::GlobalBlock550x(bool lateRevision) : RegisterMapBlock("global-550x") {
    for (uint32_t offset = 0; offset <= 0x028; offset += 4) {
        const bool masked = offset == kBoardWord && !lateRevision;
        Add<StorageRegister>(offset, 0u, masked ? ~kLateRevisionBit : 0xFFFFFFFFu);
    }
    // With k = 14 the table ends at 0x064.
    for (uint32_t k = 0; k < 15; ++k) Add<StorageRegister>(0x02C + 4 * k);
    Add<StorageRegister>(0xFF0);
    Add<ReadOnlyRegister>(0xFFC, kModuleId);
}

} // namespace ocq::sim
