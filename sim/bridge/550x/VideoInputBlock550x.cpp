/*
 * Builds one input block's register map and reacts to driver accesses. A control write may first
 * clear the block, and the resulting control word then goes to the two path observers, so after a
 * reset they see 0.
 */
#include "sim/bridge/550x/VideoInputBlock550x.h"

#include <string>

#include "sim/reg/BitActionRegister.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StatusW1cRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

VideoInputBlock550x::VideoInputBlock550x(unsigned index) : RegisterMapBlock("video-input-" + std::to_string(index)) {
    storage_ = {0x000, 0x020, 0x024, 0x040, 0x100, 0x104, 0x140, 0x144, 0x160, 0x164, 0x180, 0x184,
                0x284, 0x300, 0x304, 0x340, 0x344, 0x348, 0x34C, 0x350, 0x354, 0x358, 0x35C, 0x380,
                0x390, 0x394, 0xFE4, 0xFF4};
    for (uint32_t offset : storage_) Add<StorageRegister>(offset);
    auto& status = Add<StatusW1cRegister>(kStatus);
    Add<BitActionRegister>(kStatusClear, status, BitActionRegister::Action::ClearBits);
    Add<BitActionRegister>(kStatusSet, status, BitActionRegister::Action::SetBits);
    Add<ReadOnlyRegister>(kModuleIdRegister, kModuleId);
}

void VideoInputBlock550x::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    if (offset != kControl) return;
    // The whole value must match, so 0x10000 combined with other bits is an ordinary control
    // write.
    if (value == kReset) {
        ++resets_;
        for (uint32_t o : storage_) Reg(o).Set(0);
        // Status is not in storage_ and needs its own clear; the module identification keeps its
        // value.
        Reg(kStatus).Set(0);
    }
    for (const auto& observer : controlObservers_) {
        if (observer) observer(Reg(kControl).Value());
    }
}

void VideoInputBlock550x::OnRead(uint32_t offset, uint32_t) {
    if (offset == readHookOffset_ && readHook_) readHook_();
}

} // namespace ocq::sim
