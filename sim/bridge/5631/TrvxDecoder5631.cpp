/*
 * Bus accesses to the decoder's pages arrive here and are routed by address to the register group
 * that owns them. Each page forwards to Read or Write, which take the one mutex shared by all
 * groups, bring the simulated firmware up to the current clock time and then touch the group.
 * Writes to the control and acquisition registers are also passed on to the firmware as events.
 * The capture side enters through PortCarrier, which takes the same mutex.
 */
#include "sim/bridge/5631/TrvxDecoder5631.h"

#include "platform/device/Clock.h"

namespace ocq::sim {

// One 4 KB page of the block in the window: 32-bit accesses with their
// bridge address go to the decoder.
class TrvxDecoder5631::Page : public RegisterBlock {
public:
    Page(TrvxDecoder5631& decoder, uint32_t base)
        : RegisterBlock("trvx-" + std::to_string(base)), decoder_(decoder), base_(base) {}
    uint32_t Base() const { return base_; }

protected:
    uint32_t Read32(uint32_t offset) override { return decoder_.Read(base_ + offset); }
    // A narrow write becomes a full one by filling the unselected lanes from a decoder read. With
    // laneMask 0x2, bytes is 0x0000FF00, so only bits 8-15 come from value.
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override {
        uint32_t merged = value;
        if (laneMask != 0xF) {
            uint32_t bytes = 0;
            for (unsigned lane = 0; lane < 4; ++lane)
                if (laneMask & (1u << lane)) bytes |= 0xFFu << (8 * lane);
            merged = (decoder_.Read(base_ + alignedOffset) & ~bytes) | (value & bytes);
        }
        decoder_.Write(base_ + alignedOffset, merged);
    }

private:
    TrvxDecoder5631& decoder_;
    const uint32_t base_;
};

TrvxDecoder5631::TrvxDecoder5631() {
    std::vector<uint32_t> bases = {TrvxControl5631::kLoadPage,     TrvxControl5631::kControlPage,
                                   TrvxClockRouting5631::kClockPage, TrvxClockRouting5631::kRoutingPage,
                                   TrvxDiseqc5631::kPage,          TrvxTimers5631::kDvbtPage,
                                   TrvxTimers5631::kDvbsPage};
    for (uint32_t base : TrvxDvbt5631::kPages) bases.push_back(base);
    for (uint32_t base : TrvxDvbs5631::kPages) bases.push_back(base);
    // The 128 KiB firmware window takes 32 pages of 4 KB, all served by the one memory group.
    for (uint32_t base = TrvxFirmwareMemory5631::kWindow;
         base < TrvxFirmwareMemory5631::kWindow + TrvxFirmwareMemory5631::kWindowSize; base += RegisterBlock::kSize)
        bases.push_back(base);
    for (uint32_t base : bases) pages_.push_back(std::make_unique<Page>(*this, base));
}

// Defined here because destroying pages_ needs the complete Page type, which the header only
// declares.
TrvxDecoder5631::~TrvxDecoder5631() = default;

void TrvxDecoder5631::MapInto(BlockDecoder& window) {
    for (auto& page : pages_) window.Map(page->Base(), *page);
}

void TrvxDecoder5631::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    std::lock_guard lock(mutex_);
    rf_.scene = scene;
    rf_.tuner = tuner;
}

void TrvxDecoder5631::SetSatelliteInput(const RfScene* scene, const RfTunerOutput* tuner) {
    std::lock_guard lock(mutex_);
    rf_.satelliteScene = scene;
    rf_.satelliteTuner = tuner;
}

void TrvxDecoder5631::SetInputRouter(const InputRouter5631* router) {
    std::lock_guard lock(mutex_);
    router_ = router;
}

std::optional<Transmitter> TrvxDecoder5631::PortCarrier(unsigned port) {
    std::lock_guard lock(mutex_);
    // Port 0, the routing value of an unrouted core, is never enabled, so it stops here and cannot
    // match a core below.
    if (!clocks_.PortEnabled(port)) return std::nullopt;
    const auto routed = [this](unsigned channel, uint32_t source) {
        return !router_ || router_->Passes(channel, source);
    };
    if (clocks_.DvbtPort() == port && clocks_.DvbtPowered()) {
        // The firmware advances only when it is run, so its lock must be refreshed before it is
        // asked. The DVB-S core works out its lock from the clock on each call. If both cores are
        // routed to this port, the DVB-T stream wins when it is locked and passed.
        firmware_.Run();
        if (firmware_.Locked() && routed(kDvbtRouterChannel, kDvbtRouterSource)) return firmware_.Receive().carrier;
    }
    if (clocks_.DvbsPort() == port && dvbs_.Locked() && routed(kDvbsRouterChannel, kDvbsRouterSource))
        return dvbs_.Receive().carrier;
    return std::nullopt;
}

TrvxRegisterGroup5631* TrvxDecoder5631::GroupAt(uint32_t address) {
    const uint32_t page = address & ~(RegisterBlock::kSize - 1);
    if (page == TrvxControl5631::kLoadPage || page == TrvxControl5631::kControlPage) return &control_;
    if (page == TrvxClockRouting5631::kClockPage || page == TrvxClockRouting5631::kRoutingPage) return &clocks_;
    // The range also takes in 0x30A000, for which the constructor maps no page.
    if (page >= 0x308000 && page < 0x30C000) return &dvbt_;
    if (page >= 0x30C000 && page < 0x30E000) return &dvbs_;
    if (page == TrvxDiseqc5631::kPage) return &diseqc_;
    if (page == TrvxTimers5631::kDvbtPage || page == TrvxTimers5631::kDvbsPage) return &timers_;
    if (page >= TrvxFirmwareMemory5631::kWindow && page < kEnd) return &memory_;
    return nullptr;
}

uint32_t TrvxDecoder5631::Read(uint32_t address) {
    std::lock_guard lock(mutex_);
    TrvxRegisterGroup5631* group = GroupAt(address);
    if (!group) return 0;
    firmware_.Run();
    return group->Read(address);
}

void TrvxDecoder5631::Write(uint32_t address, uint32_t value) {
    // Logged before the address is looked up, so a write that no group decodes still appears in
    // the log.
    writes_.Append({platform::ClockNowNs(), address, value});
    std::lock_guard lock(mutex_);
    TrvxRegisterGroup5631* group = GroupAt(address);
    if (!group) return;
    // The firmware first catches up under the old register values. The effect of this write shows
    // at the next access, which runs it again.
    firmware_.Run();
    group->Write(address, value);
    // Called on each control write; OnHold itself ignores an unchanged level. The pulse below has
    // no such filter, so each write with either bit set restarts the search.
    if (address == TrvxControl5631::kControl) firmware_.OnHold((value & TrvxControl5631::kHold) != 0);
    if (address == TrvxControl5631::kAcquisitionPulse && (value & TrvxControl5631::kPulseBits))
        firmware_.OnAcquisitionPulse();
}

} // namespace ocq::sim
