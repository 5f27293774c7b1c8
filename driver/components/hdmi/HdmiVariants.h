// The HDMI receiver models and HDMI event sources the board set-up can build,
// looked up by the settings' sub-type (models 1 to 4; event sources 0 to 4,
// where 0 and 1 share the first). An unknown sub-type is refused by the board
// set-up (19), after it has closed the bus tables it opened for it.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiEventSourceOps.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"

struct HalBusFunctionTable;

// Fills a zeroed table of 19 entries: (table, settings payload, payload
// length, the opened bus tables). 0 on success; on failure the caller frees
// the table and closes the bus tables.
typedef RESULT (*HdmiReceiverCreate)(HdmiReceiverOps* table, const UCHAR* payload,
                                     ULONG payloadLength, HalBusFunctionTable** buses);
// Fills a zeroed table of nine entries: (table, settings payload, length).
typedef RESULT (*HdmiEventSourceCreate)(HdmiEventSourceOps* table, const UCHAR* payload,
                                        ULONG payloadLength);

struct HdmiReceiverVariant {
    ULONG SubType;
    HdmiReceiverCreate Create;
};

struct HdmiEventSourceVariant {
    ULONG SubType;
    HdmiEventSourceCreate Create;
};

// The receiver model of a sub-type (1 to 4), null for any other.
const HdmiReceiverVariant* HdmiReceiverVariant_Find(ULONG subType);
// The event source of a sub-type (0 and 1 share the first), null for any other.
const HdmiEventSourceVariant* HdmiEventSourceVariant_Find(ULONG subType);
