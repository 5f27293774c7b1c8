#include "sim/bridge/550x/TsInputBlock550x.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/device/Clock.h"
#include "sim/reg/BitActionRegister.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StatusW1cRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

TsInputBlock550x::TsInputBlock550x(unsigned index, PortDma550x::Raise raise, BufferAddressBlock550x& sets,
                                   PageTableBlock550x& tables)
    : RegisterMapBlock("ts-input-" + std::to_string(index)),
      source_((uint16_t)(0x100 + index)),
      dma_(kFirstPort + index, sets, tables, std::move(raise)) {
    for (uint32_t offset : {0x00u, 0x04u, 0x08u, 0x0Cu, 0x10u, 0x14u, 0x20u, 0x24u, 0x28u, 0x2Cu}) {
        Add<StorageRegister>(offset);
    }
    Add<ReadOnlyRegister>(0x18);
    Add<ReadOnlyRegister>(0x1C);
    auto& status = Add<StatusW1cRegister>(0xFE0);
    Add<StorageRegister>(0xFE4);
    Add<BitActionRegister>(0xFE8, status, BitActionRegister::Action::ClearBits);
    for (uint32_t offset : {0xFECu, 0xFF0u, 0xFF4u}) Add<StorageRegister>(offset);
    Add<ReadOnlyRegister>(0xFF8);
    Add<ReadOnlyRegister>(0xFFC, kModuleId);
}

TsInputBlock550x::~TsInputBlock550x() {
    std::lock_guard lock(mutex_);
    running_ = false;
    moving_ = false;
    ++generation_;
}

bool TsInputBlock550x::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void TsInputBlock550x::SetBitRate(uint64_t bitsPerSecond) {
    std::lock_guard lock(mutex_);
    bitRate_ = std::max<uint64_t>(bitsPerSecond, 1);
}

void TsInputBlock550x::SetFeed(StreamFeed* feed) {
    std::lock_guard lock(mutex_);
    feed_ = feed;
}

void TsInputBlock550x::RaiseStatus(uint32_t bits) { Reg(0xFE0).SetBits(bits); }

void TsInputBlock550x::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    if (offset != 0x00) return;
    controlLog_.Append({platform::ClockNowNs(), value});
    const bool run = (value & kRunBits) != 0;
    const bool moves = run && (value & kModeBits) == kStreamMode && Reg(0x0C).Value() != 0 && Reg(0x10).Value() != 0;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        running_ = run;
        if (moves == moving_) return;
        moving_ = moves;
        generation = ++generation_;
    }
    if (moves) Schedule(generation);
}

// Called without the block's lock: the clock's event thread takes that lock
// in FillBuffer, so it is never held across a call into the clock.
void TsInputBlock550x::Schedule(uint64_t generation) {
    uint64_t bitRate = 0;
    StreamFeed* feed = nullptr;
    {
        std::lock_guard lock(mutex_);
        bitRate = bitRate_;
        feed = feed_;
    }
    // The feed is asked without the block's lock: it reaches into the chip
    // model behind it.
    if (feed && feed->BitRate()) bitRate = feed->BitRate();
    const uint64_t packets = std::max<uint32_t>(Reg(0x0C).Value(), 1);
    const uint64_t bytes = std::max<uint32_t>(Reg(0x10).Value(), 1);
    const uint64_t periodNs = packets * bytes * 8 * 1'000'000'000ull / bitRate;
    work_.After(std::max<uint64_t>(periodNs, 1000), [this, generation] { FillBuffer(generation); });
}

void TsInputBlock550x::FillBuffer(uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (!moving_ || generation != generation_) return;
    }
    {
        const uint32_t packets = Reg(0x0C).Value();
        const uint32_t lineBytes = Reg(0x10).Value();
        const uint32_t pitch = Reg(0x14).Value();
        const uint32_t base = Reg(0x04).Value();
        std::vector<uint8_t> data;
        if (Fetch(packets, lineBytes, data)) {
            for (uint32_t n = 0; n < packets; ++n) dma_.Write(base, n * pitch, data.data() + (size_t)n * lineBytes, lineBytes);
            dma_.Complete();
        }
    }
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        again = moving_ && generation == generation_;
    }
    if (again) Schedule(generation);
}

bool TsInputBlock550x::Fetch(uint32_t lines, uint32_t lineBytes, std::vector<uint8_t>& data) {
    StreamFeed* feed = nullptr;
    {
        std::lock_guard lock(mutex_);
        feed = feed_;
    }
    if (feed) return feed->Produce((size_t)lines * lineBytes, data);
    // The packet source: each line holds one packet (cut or padded to the line).
    std::vector<uint8_t> packets;
    source_.Produce(lines, packets);
    data.assign((size_t)lines * lineBytes, 0);
    for (uint32_t n = 0; n < lines; ++n)
        std::copy_n(packets.begin() + (size_t)n * TsPacketSource::kPacketSize,
                    std::min<size_t>(lineBytes, TsPacketSource::kPacketSize), data.begin() + (size_t)n * lineBytes);
    return true;
}

} // namespace ocq::sim
