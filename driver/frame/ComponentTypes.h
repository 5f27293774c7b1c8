// COMPONENT_* type bits: the one vocabulary of component kinds, used in board
// records, a path's component mask, the component directory and as the types
// of component nodes.
#pragma once

#include "platform/nt.h"

enum : ULONG {
    COMPONENT_DECODER_CHIP = 0x1,
    COMPONENT_BRIDGE_PATH = 0x2,
    COMPONENT_VIDEO_DECODER = 0x4,
    COMPONENT_AUDIO_DECODER = 0x8,
    COMPONENT_EVENT_SOURCE = 0x10,
    COMPONENT_CROSSBAR = 0x20,
    COMPONENT_TUNER = 0x40,
    COMPONENT_ANALOG_DEMOD = 0x80,
    COMPONENT_DIGITAL_DEMOD = 0x100,
    COMPONENT_TYPE_0200 = 0x200,
    COMPONENT_ENCODER = 0x400,
    COMPONENT_IR = 0x800,
    COMPONENT_EEPROM = 0x1000,
    COMPONENT_TYPE_2000 = 0x2000,
    COMPONENT_CI = 0x4000,
    COMPONENT_UNSUPPORTED = 0x8000,
    COMPONENT_BRIDGE = 0x10000,
    COMPONENT_HDMI_RECEIVER = 0x80000,
    COMPONENT_NODE_40000000 = 0x40000000,
    // Directory only: the device object's node over the PCI configuration
    // bus. Entries with this bit belong to the device object, not the
    // component tear-down.
    COMPONENT_PCI_CONFIG_NODE = 0x80000000u,
};
