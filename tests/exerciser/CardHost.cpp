/*
 * Loads the driver against a seeded registry and carries modelled PCI cards through plugging,
 * power changes and removal. The constructor takes the pool and thread baselines, seeds the
 * registry and loads the driver; cards plugged later are kept in cards_ until the host is
 * destroyed. Unload removes the remaining devices before it unloads the driver and destroys the
 * manager, so card operations must come before it. The leak queries compare against the baselines
 * and are meant for after Unload.
 */
#include "tests/exerciser/CardHost.h"

#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "platform/ks.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/PoolHooks.h"
#include "sim/board/BoardProfiles.h"
#include "tools/ocqsim/SimOptions.h"

// The registry hooks (platform/testing/RegistryHooks.h), declared here: that
// header has a comment line ending in a backslash, which the warnings-as-errors
// test build refuses.
namespace ocq::platform {
void RegistryReset();
bool RegistryLoadText(const std::string& text, std::string* error);
} // namespace ocq::platform

namespace ocq::exerciser {

bool CardStarted(platform::PnpDevice* device) {
    if (!device || !device->TopOfStack()) return false;
    PKSDEVICE ksDevice = KsGetDeviceForDeviceObject(device->TopOfStack());
    if (!ksDevice || !ksDevice->Context) return false;
    // Context is an untyped pointer, so it is cast first to the base class and then down; a direct
    // cast would skip any base offset.
    const auto* card = static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ksDevice->Context));
    if (!card->bridge || !card->boardConfig || !card->pathManager) return false;
    const PathRecord* first = card->paths.Get(0);
    return first && first->bridge == card->bridge;
}

CardHost::CardHost() {
    // Both baselines precede the driver load, so whatever the load allocates or starts counts as
    // the host's own.
    poolBaseline_ = platform::PoolLastSequence();
    threadBaseline_ = OwnThreads();
    platform::RegistryReset();
    std::string error;
    // On a seeding failure pnp_ stays null and loaded_ keeps STATUS_UNSUCCESSFUL; Plug then
    // returns null.
    if (!platform::RegistryLoadText(tools::kDefaultSeedText, &error)) return;
    pnp_ = std::make_unique<platform::PnpManager>();
    loaded_ = pnp_->LoadDriver(DriverEntry);
}

CardHost::~CardHost() { Unload(); }

HostedCard* CardHost::Plug(const std::string& profile, NTSTATUS* status) {
    *status = STATUS_NO_SUCH_DEVICE;
    auto card = std::make_unique<HostedCard>();
    card->profile = profile;
    card->board = sim::MakeBoardProfile(profile);
    if (!card->board || !pnp_) return nullptr;
    // Removed cards keep their entry in cards_, so the number taken from its size (0, then 1) is
    // never reused.
    card->function = std::make_unique<sim::PlatformPciFunction>(card->board->Function(), 3,
                                                                static_cast<unsigned>(cards_.size()), 0);
    *status = pnp_->AddDevice(*card->function, &card->device);
    if (NT_SUCCESS(*status)) *status = pnp_->StartDevice(card->device);
    // The card is kept even when adding or starting failed, so callers must check *status as well
    // as the pointer.
    cards_.push_back(std::move(card));
    return cards_.back().get();
}

NTSTATUS CardHost::Start(HostedCard* card) { return pnp_->StartDevice(card->device); }
NTSTATUS CardHost::Stop(HostedCard* card) { return pnp_->StopDevice(card->device); }

NTSTATUS CardHost::Remove(HostedCard* card) {
    if (!card->device) return STATUS_NO_SUCH_DEVICE;
    const NTSTATUS status = pnp_->RemoveDevice(card->device);
    card->device = nullptr;
    // The unplugged card's models go too: their sources would keep
    // scheduling clock events for a card nobody reads.
    card->function.reset();
    // The board goes last because the function adapter was built on the board's function.
    card->board.reset();
    return status;
}

NTSTATUS CardHost::SurpriseRemove(HostedCard* card) {
    if (!card->device) return STATUS_NO_SUCH_DEVICE;
    // The device pointer stays set, so a later Remove can finish the job.
    return pnp_->SurpriseRemoveDevice(card->device);
}

NTSTATUS CardHost::SleepAndResume(HostedCard* card) {
    const NTSTATUS sleep = pnp_->SetDevicePower(card->device, PowerDeviceD3);
    // Power-up is tried even if sleeping failed; the first failure is what gets returned.
    const NTSTATUS wake = pnp_->SetDevicePower(card->device, PowerDeviceD0);
    return NT_SUCCESS(sleep) ? wake : sleep;
}

NTSTATUS CardHost::Unload() {
    if (unloaded_ || !pnp_) return STATUS_SUCCESS;
    // Set up front so the destructor's call after an explicit Unload does nothing and returns
    // success.
    unloaded_ = true;
    for (auto& card : cards_)
        if (card->device && card->device->State() != platform::PnpState::Removed) Remove(card.get());
    const NTSTATUS status = pnp_->UnloadDriver();
    pnp_.reset();
    platform::RegistryReset();
    return status;
}

std::vector<std::string> CardHost::LeftoverBlocks() const {
    std::vector<std::string> lines;
    for (const platform::PoolBlockInfo& block : platform::PoolOutstandingBlocks()) {
        // With a baseline of 500, block 500 is skipped and block 501 is reported.
        if (block.sequence <= poolBaseline_) continue;
        lines.push_back("tag '" + platform::PoolTagText(block.tag) + "' " + std::to_string(block.bytes) +
                        " bytes, allocation " + std::to_string(block.sequence));
    }
    return lines;
}

// Registered threads other than the platform's own services (the DPC thread
// starts with the first DPC and stays for the process).
size_t CardHost::OwnThreads() {
    const std::string text = platform::ClockTestDescribeThreads();
    size_t count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then passes the size and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line.find("(service)") == std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

long CardHost::ExtraThreads() const {
    // Signed arithmetic lets the result go negative: 3 threads now against 4 before gives -1.
    return static_cast<long>(OwnThreads()) - static_cast<long>(threadBaseline_);
}

} // namespace ocq::exerciser
