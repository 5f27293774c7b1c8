// The PCI bus stand-in: the bus driver under every physical device object
// that the Plug and Play manager makes for a PCI function.
#pragma once

#include "platform/device/PciFunction.h"
#include "platform/device/PnpManager.h"
#include "platform/nt.h"

#include <atomic>
#include <string>

namespace ocq::platform {

// Bus data of one physical device object.
class PciPdo : public PciBusControl {
public:
    explicit PciPdo(PciFunction& function) : function_(function) {}

    void FailConfigRequests(NTSTATUS status) override { failStatus_.store(status); }
    void PendConfigRequests(uint64_t delayNs) override { pendNs_.store(delayNs); }
    uint64_t ConfigRequestCount() const override { return configRequests_.load(); }

    PciFunction& Function() const { return function_; }
    NTSTATUS FailStatus() const { return failStatus_.load(); }
    uint64_t PendNs() const { return pendNs_.load(); }
    void CountConfigRequest() { configRequests_++; }

    PDEVICE_OBJECT pdo = nullptr;
    std::u16string driverKeyName; // {class guid}\NNNN
    std::u16string description;
    std::u16string hardwareId;
    std::u16string objectName;

private:
    PciFunction& function_;
    std::atomic<NTSTATUS> failStatus_{STATUS_SUCCESS};
    std::atomic<uint64_t> pendNs_{0};
    std::atomic<uint64_t> configRequests_{0};
};

// Makes the physical device object of a function (not initialising, bus
// enumerated) bound to `data`, which must outlive it.
NTSTATUS PciCreatePdo(PciPdo* data, PDEVICE_OBJECT* pdo);
// Deletes it.
void PciDeletePdo(PciPdo* data);

} // namespace ocq::platform
