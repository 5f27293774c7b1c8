// The transfer channels a bridge lends to a component: channels that move
// words between chip registers and the bridge's on-chip memory along chains
// of links kept in that memory (the 5631's transfer unit is one). A client
// opens a channel with a descriptor (the channel group and the bits of the
// channel's control and configuration words, laid out as those of a
// PL080-style DMA controller), writes its chain, starts and stops it, and
// takes terminal-count and error events as the channel's interrupt handler.
#pragma once

#include "platform/nt.h"
#include "driver/bridge/InterruptController.h"

// Channel groups: the range of channels a client may get.
enum : ULONG {
    TRANSFER_GROUP_5_TO_7 = 0,
    TRANSFER_GROUP_2_TO_5 = 1,
    TRANSFER_GROUP_0_TO_5 = 2,
};

// Flow control values (configuration bits 11-13); below 4 the unit counts
// the transfer itself.
enum : ULONG {
    TRANSFER_FLOW_MEMORY_TO_MEMORY = 0,
    TRANSFER_FLOW_MEMORY_TO_PERIPHERAL = 1,
    TRANSFER_FLOW_PERIPHERAL_TO_MEMORY = 2,
};

// Transfer widths (control bits 18-20 and 21-23).
constexpr ULONG TRANSFER_WIDTH_32 = 2;

struct TransferChannelDescriptor {
    ULONG Group;
    ULONG FlowControl;
    ULONG RequestSelect; // the channel's byte of the request-select registers
    UCHAR Protection;
    UCHAR Unused13;
    UCHAR TerminalCountInterrupt;
    UCHAR ErrorInterrupt;
    UCHAR Lock;
    UCHAR Synchronise;
    UCHAR SourceMaster;
    UCHAR Unused19;
    ULONG Unused20;
    ULONG Unused24;
    UCHAR SourceIncrement;
    UCHAR DestinationMaster;
    UCHAR Unused30[2];
    ULONG Width;
    ULONG BurstSize;
    UCHAR DestinationIncrement;
    UCHAR Unused41[3];
    ULONG TransferCount;
};

static_assert(sizeof(TransferChannelDescriptor) == 48, "TransferChannelDescriptor is 48 bytes");
static_assert(offsetof(TransferChannelDescriptor, SourceIncrement) == 28, "source increment at 28");
static_assert(offsetof(TransferChannelDescriptor, Width) == 32, "width at 32");
static_assert(offsetof(TransferChannelDescriptor, DestinationIncrement) == 40, "destination increment at 40");
static_assert(offsetof(TransferChannelDescriptor, TransferCount) == 44, "transfer count at 44");

// One link of a channel's chain as it lies in on-chip memory (and as the
// first link goes to StartChannel): a next offset of 0 ends the chain.
struct TransferLink {
    ULONG Source;
    ULONG Destination;
    ULONG Next;
    ULONG Control;
};

// Control word bits that the clients touch in their chain links.
constexpr ULONG TRANSFER_CONTROL_COUNT_MASK = 0xFFF;
constexpr ULONG TRANSFER_CONTROL_TC_INTERRUPT = 0x80000000u;

// Client events: the client's Service gets a pointer to a ULONG (size 4)
// holding TransferEvent(channel) for a terminal count and
// TransferErrorEvent(channel) for an error.
constexpr ULONG TRANSFER_EVENT_ERROR = 0x80000000u;

constexpr ULONG TransferEvent(ULONG channel) { return channel; }
constexpr ULONG TransferErrorEvent(ULONG channel) { return TRANSFER_EVENT_ERROR | channel; }
constexpr bool TransferEventIsError(ULONG event) { return (event & TRANSFER_EVENT_ERROR) != 0; }
constexpr ULONG TransferEventChannel(ULONG event) { return event & ~TRANSFER_EVENT_ERROR; }

// The channels as a client sees them. As an interrupt controller it takes one
// client handler per channel (RegisterHandler with the channel number).
class CTransferChannels : public CInterruptController {
public:
    ~CTransferChannels() override = default;

    // Reserves the lowest free channel of the descriptor's group and computes
    // its words; nothing reaches the hardware. RES_INVALID_ARG null out or bad
    // group, RES_NO_MEMORY none free.
    virtual RESULT OpenChannel(const TransferChannelDescriptor* descriptor, ULONG* channel, ULONG* controlWord) = 0;
    // Frees the channel (does not stop it).
    virtual RESULT CloseChannel(ULONG channel) = 0;
    // Starts the channel on its first link.
    virtual RESULT StartChannel(ULONG channel, const TransferLink* first) = 0;
    virtual RESULT StopChannel(ULONG channel) = 0;
    // The channel's current source and destination addresses.
    virtual RESULT GetChannelStatus(ULONG channel, ULONG* source, ULONG* destination) = 0;
};
