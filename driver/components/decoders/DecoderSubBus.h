// Buses behind the variant-1 chip's own I2C master (chip table slots 5 and
// 6): a HalBusFunctionTable-shaped handle per device, whose transfers the
// chip's master carries out. Kinds 5 and 6 are the master's two bus kinds
// (kind 5 sets register 0x0523 to 1 around each transfer).
//
// A transfer writes one message into the master's registers, ending at
// 0x0535 (which starts it): the data bytes (write) or room for them (read),
// the device's register address bytes, the device address OR the direction,
// and the lengths (data | address << 4); read data comes back just below
// 0x0534. Transfers go to the chip's own bus under one lock that every
// variant-1 sub-bus shares; the lock exists while any sub-bus does.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;

enum : ULONG {
    DECODER_SUBBUS_KIND_5 = 5,
    DECODER_SUBBUS_KIND_6 = 6,
};

// Address and data bytes of one transfer together.
constexpr ULONG DECODER_SUBBUS_MAX_BYTES = 15;
// Status reads while the master is busy before a transfer gives up.
constexpr ULONG DECODER_SUBBUS_BUSY_POLLS = 2000;
// The master's configuration written when a sub-bus opens.
constexpr UCHAR DECODER_SUBBUS_MASTER_CONFIG = 5;
// A failure the master reported (its code is in the first data byte).
constexpr RESULT DECODER_SUBBUS_DEVICE_FAILED = 66;

struct DecoderSubBusContext {
    ULONG Kind;
    UCHAR* DeviceAddress; // points at DeviceAddressCopy
    ULONG AddressLength;
    ULONG Mode;
    HalBusFunctionTable* ChipBus;
    UCHAR DeviceAddressCopy[4];
};

// Opens a sub-bus: RES_NULL_ARG for a null chip bus, address or output, or a zero
// argument; 12 out of memory (nothing kept); RES_NOT_SUPPORTED for kinds other than 5 and
// 6 (output null); the master's status failure (21 busy, 24 error) or a bus
// failure's own code (nothing kept); 0 with the handle after writing the
// master's configuration. The device address bytes are copied.
RESULT DecoderSubBus_Open(HalBusFunctionTable* chipBus, ULONG kind, const UCHAR* address,
                          ULONG addressLength, PVOID argument, HalBusFunctionTable** out);
// Releases the handle (slot 0 of the handle does the same): RES_NULL_ARG for null.
RESULT DecoderSubBus_Close(HalBusFunctionTable* handle);

// The handle's Write and Read: RES_NULL_ARG for a null handle, or null address or
// data bytes with a non-zero length; RES_INVALID_ARG when address and data bytes exceed
// 15; RES_TIMEOUT when the master is busy (at the start, or still after
// DECODER_SUBBUS_BUSY_POLLS status reads); RES_WRITE_FAILED when it reports an error at
// the start; 66 when it reports a failure (its code stored in the first
// byte of a read's buffer); 27 when the lock cannot be released; else the
// chip bus's failure code or 0.
RESULT DecoderSubBus_Write(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                           PCVOID data, ULONG dataLength);
RESULT DecoderSubBus_Read(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                          PVOID data, ULONG dataLength);

// Number of sub-buses holding the shared lock (tests).
ULONG DecoderSubBus_LockUsers();
