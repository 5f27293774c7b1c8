/*
 * Maps a settings sub-type to the function that fills the matching operation table, by linear
 * search through two constant tables. The finders return a pointer to a static entry that the
 * caller must not free, or null for an unknown sub-type.
 */
#include "driver/components/hdmi/HdmiVariants.h"

#include "driver/components/hdmi/HdmiEventSource.h"
#include "driver/components/hdmi/HdmiReceiverModel4.h"
#include "driver/components/hdmi/Model2Receiver.h"
#include "driver/components/hdmi/Rqh7611Receiver.h"
#include "driver/components/hdmi/Rqh7790Receiver.h"

namespace {

const HdmiReceiverVariant kReceivers[] = {
    {1, HdmiReceiver_CreateRQH7790},
    {2, HdmiReceiver_CreateModel2},
    {3, HdmiReceiver_CreateRQH7611},
    {4, HdmiReceiver_CreateModel4},
};

const HdmiEventSourceVariant kEventSources[] = {
    {0, HdmiEventSource_Create1}, // also for sub-type 1
    {2, HdmiEventSource_Create2},
    {3, HdmiEventSource_Create3},
    {4, HdmiEventSource_Create4},
};

} // namespace

const HdmiReceiverVariant* HdmiReceiverVariant_Find(ULONG subType) {
    for (const HdmiReceiverVariant& entry : kReceivers)
        if (entry.SubType == subType) return &entry;
    return nullptr;
}

const HdmiEventSourceVariant* HdmiEventSourceVariant_Find(ULONG subType) {
    // Sub-type 1 has no entry of its own and is folded into 0 before the search.
    if (subType == 1) subType = 0;
    for (const HdmiEventSourceVariant& entry : kEventSources)
        if (entry.SubType == subType) return &entry;
    return nullptr;
}
