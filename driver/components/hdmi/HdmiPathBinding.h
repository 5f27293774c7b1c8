// The block of HDMI component pointers inside a path record that the HDMI
// receiver's Start and the HDMI event source's Open receive by address: four
// consecutive pointers, read while the component is open.
#pragma once

#include "platform/nt.h"

struct HdmiReceiverOps;
struct HdmiEventSourceOps;
struct ComponentRegistryOps;
struct HdmiSourceOps;

struct HdmiPathBinding {
    HdmiReceiverOps* receiver;
    HdmiEventSourceOps* eventSource;
    ComponentRegistryOps* registryOps;
    HdmiSourceOps* sourceOps;
};

static_assert(sizeof(HdmiPathBinding) == 4 * sizeof(PVOID), "four consecutive pointers");
