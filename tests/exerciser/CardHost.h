// The driver loaded into the platform with cards of named board profiles
// plugged in and started: what the exerciser and the stress runs act on.
//
// The registry is seeded as the simulator seeds it (Windows 7 with Media
// Center). Leaks are judged from the pool blocks allocated after the host
// was made and the clock's registered threads, once the driver is unloaded.
#pragma once

#include "platform/device/PnpManager.h"
#include "sim/board/BoardProfile.h"
#include "sim/pci/PlatformPciFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ocq::exerciser {

struct HostedCard {
    std::string profile;
    std::unique_ptr<sim::BoardProfile> board;
    std::unique_ptr<sim::PlatformPciFunction> function;
    platform::PnpDevice* device = nullptr; // null once removed
};

class CardHost {
public:
    // Seeds the registry and loads the driver (LoadStatus tells how it went).
    CardHost();
    // Removes what is still plugged in and unloads the driver.
    ~CardHost();
    CardHost(const CardHost&) = delete;
    CardHost& operator=(const CardHost&) = delete;

    NTSTATUS LoadStatus() const { return loaded_; }
    platform::PnpManager& Pnp() { return *pnp_; }

    // Plugs a card of the profile in and starts it; null for an unknown
    // profile. *status gets the add or start status.
    HostedCard* Plug(const std::string& profile, NTSTATUS* status);
    // Starts a plugged card again after a stop.
    NTSTATUS Start(HostedCard* card);
    NTSTATUS Stop(HostedCard* card);
    // Removes the card; its models go with it.
    NTSTATUS Remove(HostedCard* card);
    // The card goes away under the driver (all-ones reads, surprise
    // removal); Remove follows once the applications closed their handles.
    NTSTATUS SurpriseRemove(HostedCard* card);
    // D0 -> D3 -> D0.
    NTSTATUS SleepAndResume(HostedCard* card);

    // Unloads the driver (after removing what is left). Then:
    NTSTATUS Unload();
    // pool blocks allocated since the host was made and still live, as text
    // lines (empty: none), and
    std::vector<std::string> LeftoverBlocks() const;
    // clock-registered threads beyond those there were when the host was made.
    long ExtraThreads() const;

private:
    static size_t OwnThreads();
    uint64_t poolBaseline_ = 0;
    size_t threadBaseline_ = 0;
    NTSTATUS loaded_ = STATUS_UNSUCCESSFUL;
    bool unloaded_ = false;
    // Cards are declared before the manager: the manager goes first, as the
    // PCI adapters must outlive it.
    std::vector<std::unique_ptr<HostedCard>> cards_;
    std::unique_ptr<platform::PnpManager> pnp_;
};

// Whether start-up built the card (the framework's start answers success
// even when the card did not start).
bool CardStarted(platform::PnpDevice* device);

} // namespace ocq::exerciser
