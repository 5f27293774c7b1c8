// The infrared block of the variant-1 decoder chip (16-bit register
// addresses, reached with two sub-address bytes).
#pragma once

#include "platform/nt.h"

constexpr ULONG IR_REG_RX_CONFIG = 0x0540;  // 8 bytes: config byte, divider low/high, bit time, 3 x window, 4
constexpr ULONG IR_REG_RX_DATA = 0x0548;    // 16 bytes: sample count, 14 data bytes, receive status
constexpr ULONG IR_REG_RX_CONTROL = 0x0557; // 1 armed, 0 off (also the receive status byte: bit 1 error)
constexpr ULONG IR_REG_TX_CONFIG = 0x0558;  // 7 bytes: config byte, divider low/high, 3 x window, 0x64
constexpr ULONG IR_REG_TX_DATA = 0x055F;    // up to 16 bytes
constexpr ULONG IR_REG_TX_TRIGGER = 0x056F; // 1 starts sending

constexpr ULONG IR_RX_CONFIG_LENGTH = 8;
constexpr ULONG IR_RX_DATA_LENGTH = 16;
constexpr ULONG IR_TX_CONFIG_LENGTH = 7;
constexpr ULONG IR_TX_DATA_MAX = 16;
constexpr UCHAR IR_RX_STATUS_ERROR = 0x02;
