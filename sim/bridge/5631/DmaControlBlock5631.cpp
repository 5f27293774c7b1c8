/*
 * Lays out the block's register map in the constructor: configuration words keep what is written,
 * state words are read-only. Value() lets other models look up a stored setting by offset.
 */
#include "sim/bridge/5631/DmaControlBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

DmaControlBlock5631::DmaControlBlock5631() : RegisterMapBlock("dma-control-5631") {
    Add<StorageRegister>(0x000);
    Add<StorageRegister>(0x004);
    // The end offset is included here and in the loops below: 0x080 to 0x0B0 gives 13 registers.
    for (uint32_t offset = kSelect; offset <= 0x0B0; offset += 4) Add<StorageRegister>(offset);
    for (uint32_t offset = 0x100; offset <= 0x10C; offset += 4) Add<StorageRegister>(offset);
    for (uint32_t offset = 0x110; offset <= 0x12C; offset += 4) Add<ReadOnlyRegister>(offset);
    for (uint32_t offset = 0x180; offset <= 0x18C; offset += 4) Add<StorageRegister>(offset);
    for (uint32_t offset = 0x190; offset <= 0x1AC; offset += 4) Add<ReadOnlyRegister>(offset);
    for (uint32_t offset = kStreamConfig; offset <= 0x210; offset += 4) Add<StorageRegister>(offset);
    Add<ReadOnlyRegister>(0x400);
    Add<StorageRegister>(0x800);
}

uint32_t DmaControlBlock5631::Value(uint32_t offset) const {
    // At() gives null where the map has no register, which reads as 0 here.
    Register* reg = At(offset);
    return reg ? reg->Value() : 0;
}

} // namespace ocq::sim
