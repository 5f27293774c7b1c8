#include "driver/components/hdmi/HdmiVariants.h"

#include "driver/components/hdmi/HdmiReceiverModel4.h"
#include "driver/components/hdmi/Model2Receiver.h"
#include "driver/components/hdmi/Rqh7611Receiver.h"

namespace {

// One entry per model; the creators are filled in as the models' code arrives.
const HdmiReceiverVariant kReceivers[] = {
    {1, nullptr}, // RQH7790
    {2, HdmiReceiver_CreateModel2},
    {3, HdmiReceiver_CreateRQH7611},
    {4, HdmiReceiver_CreateModel4},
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
