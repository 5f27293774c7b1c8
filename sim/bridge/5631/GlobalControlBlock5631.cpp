/*
 * Builds the register map of the block, giving each offset its kind and reset value. Beyond that
 * it has no behaviour of its own: writes are just kept for readers of Value and Domain.
 */
#include "sim/bridge/5631/GlobalControlBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

GlobalControlBlock5631::GlobalControlBlock5631() : RegisterMapBlock("global-control-5631") {
    const uint32_t readOnly[] = {0x000, 0x004, 0x008, 0x00C, 0x018, 0x01C, 0x02C, 0x03C, 0x044,
                                 0xD00, 0xD04, 0xFC8, 0xFCC, 0xFE0, 0xFE4};
    for (uint32_t offset : readOnly) {
        Add<ReadOnlyRegister>(offset);
    }
    const uint32_t stored[] = {0x014, 0x020, 0x024, 0x028, 0x030, 0x034, 0x038, 0x040,
                               0xFC0, 0xFC4, 0xFD0, 0xFD4, 0xFD8, 0xFDC, 0xFE8, 0xFEC, 0xFF4, 0xFF8};
    for (uint32_t offset : stored) {
        Add<StorageRegister>(offset);
    }
    for (uint32_t offset = 0x048; offset <= 0x0C0; offset += 4) {
        // Clock domains come up gated at divider 7.
        const bool domain = (offset >= 0x058 && offset <= 0x090) || offset >= 0x0B4;
        // 0x81D sets bit 11, the divider bits 2-4 to 7 and the gate bit 0, so DomainGated is true
        // for all 19 domains at reset.
        Add<StorageRegister>(offset, domain ? 0x81Du : 0u);
    }
    for (uint32_t offset = 0xD08; offset <= 0xD34; offset += 4) {
        Add<StorageRegister>(offset);
    }
    Add<ReadOnlyRegister>(kModuleId, 0xA1800100u);
}

} // namespace ocq::sim
