/*
 * Configures the shared InterruptBlock base with this chip's register offsets and adds word
 * registers for the routing tables.
 */
#include "sim/bridge/5631/InterruptBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

InterruptBlockLayout Layout5631() {
    InterruptBlockLayout l;
    l.groups = 4;
    l.vectors = 128;
    l.status = 0xF80;
    l.statusClear = 0xF90;
    l.statusSet = 0xFA0;
    l.enables = 0xFB0;
    l.enableClear = 0xFC0;
    l.enableSet = 0xFD0;
    l.moduleIdValue = InterruptBlock5631::kModuleId;
    return l;
}

} // namespace

InterruptBlock5631::InterruptBlock5631() : InterruptBlock("interrupt-5631", Layout5631()) {
    // Routing tables of the chip; stored, not interpreted by the model.
    for (uint32_t k = 0; k < 16; ++k) {
        // Each table is sixteen consecutive words: k = 15 puts the last of the first table at
        // 0x244, directly before the second begins at 0x248.
        Add<StorageRegister>(0x208 + 4 * k);
        Add<StorageRegister>(0x248 + 4 * k);
        Add<ReadOnlyRegister>(0x400 + 4 * k);
    }
    Add<StorageRegister>(0x500);
}

} // namespace ocq::sim
