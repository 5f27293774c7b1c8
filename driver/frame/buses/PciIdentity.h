// The card's PCI identity, filled by the device object from the PCI
// configuration header and the translated memory resources. The bridge reads
// the IDs and the first memory range; the 5631 keeps a copy.
#pragma once

#include "platform/nt.h"

struct PciIdentity {
    ULONG DeviceId;
    ULONG VendorId;
    ULONG SubsystemId;
    ULONG SubsystemVendorId;
    ULONG RevisionId;
    ULONG Reserved20;
    // The bytes below the first memory range's address belong to the device object.
    PDEVICE_OBJECT FunctionalDeviceObject;
    ULONG Bar0Low;
    ULONG Bar0High;
    ULONG Bar1Low;
    ULONG Bar1High;
    UCHAR Reserved48[8];
};

static_assert(sizeof(PciIdentity) == 56, "PciIdentity is 56 bytes");
static_assert(offsetof(PciIdentity, RevisionId) == 16, "PciIdentity revision at 16");
static_assert(offsetof(PciIdentity, Bar0Low) == 32, "PciIdentity BAR0 at 32");

// PCI vendor of every bridge model.
constexpr ULONG BRIDGE_VENDOR_ID = 0x1C97;
