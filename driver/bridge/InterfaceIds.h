// Interface identifiers: the keys under which the bridge and the component
// nodes hand out their sub-objects (HasInterface, GetInterface, SetInterface).
#pragma once

#include "platform/nt.h"

enum : ULONG {
    INTERFACE_ID_DEVICE = 1,
    INTERFACE_ID_GPIO = 2,
    INTERFACE_ID_CLOCK = 3,
    INTERFACE_ID_VIDEO_DECODER = 4,
    INTERFACE_ID_AUDIO_DECODER = 8,
    INTERFACE_ID_INTERRUPT = 16,
    INTERFACE_ID_IR_HARDWARE = 0x800,
    INTERFACE_ID_BRIDGE = 0x10000,
    INTERFACE_ID_INPUT_ROUTER = 0x20000,
    INTERFACE_ID_PORT_CONTROL = 0x40000,
    INTERFACE_ID_INDIRECT_REGISTERS = 0x80000001u,
};
