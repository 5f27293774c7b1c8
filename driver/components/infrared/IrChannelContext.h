// What the infrared channels work with: the OS services, the bridge's on-chip
// memory and transfer channels, the transceiver's infrared control block and
// the GPIO (activity LED), with the reference clock of the edge counter.
#pragma once

#include "platform/nt.h"

class COsServicesBase;
class COnChipMemory;
class CTransferChannels;
class CInfraredControlRegisters;
class CGpio;

constexpr ULONG IR_CLOCK_WORKING_HZ = 54000000;
constexpr ULONG IR_CLOCK_SLEEP_HZ = 7714285;
constexpr ULONG IR_RING_BYTES = 6144;
constexpr ULONG IR_RING_BLOCK_BYTES = 2048;
constexpr ULONG IR_DESCRIPTORS = 3;
constexpr ULONG IR_DESCRIPTOR_BYTES = 16;

struct IrChannelContext {
    COsServicesBase* Os;
    COnChipMemory* Sram;
    CTransferChannels* Transfer;
    CInfraredControlRegisters* Control;
    CGpio* Gpio;
};

// The SRAM areas a channel works in.
struct IrRingArea {
    ULONG RingStart;
    ULONG DescriptorArea;
};

// The channel roles (the transfer unit gets a channel group for each).
enum : ULONG {
    IR_CHANNEL_RECEIVE = 2,
    IR_CHANNEL_TRANSMIT_0 = 3,
    IR_CHANNEL_TRANSMIT_1 = 4,
};
