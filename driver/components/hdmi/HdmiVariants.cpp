#include "driver/components/hdmi/HdmiVariants.h"

namespace {

// One entry per model; the creators are filled in as the models' code arrives.
const HdmiReceiverVariant kReceivers[] = {
    {1, nullptr}, // RQH7790
    {2, nullptr},
    {3, nullptr}, // RQH7611
    {4, nullptr},
};

const HdmiEventSourceVariant kEventSources[] = {
    {0, nullptr}, // the first event source, also for sub-type 1
    {2, nullptr},
    {3, nullptr},
    {4, nullptr},
};

} // namespace

const HdmiReceiverVariant* HdmiReceiverVariant_Find(ULONG subType) {
    for (const HdmiReceiverVariant& entry : kReceivers)
        if (entry.SubType == subType) return &entry;
    return nullptr;
}

const HdmiEventSourceVariant* HdmiEventSourceVariant_Find(ULONG subType) {
    if (subType == 1) subType = 0;
    for (const HdmiEventSourceVariant& entry : kEventSources)
        if (entry.SubType == subType) return &entry;
    return nullptr;
}
