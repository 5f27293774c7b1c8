// The driver-wide table in which the two CDualEncoder objects of one
// dual-channel chip find each other, keyed by the chip's reset pin. A record
// is taken by the first object of a chip and freed (busy flag and key
// cleared; the firmware version stays) when its last object goes.
//
// Records are taken and freed only while cards start and stop; the mailbox
// busy flag, the master-initialising flag and the firmware version are
// shared by the two objects' threads and change only through interlocked
// operations.
#pragma once

#include "platform/nt.h"

class CDualEncoder;

constexpr ULONG ENCODER_PAIR_COUNT = 10;
constexpr ULONG ENCODER_PAIR_NONE = ENCODER_PAIR_COUNT;
constexpr ULONG ENCODER_FIRMWARE_UNREAD = 0;
constexpr ULONG ENCODER_FIRMWARE_FAILED = 0xFFFF;

struct EncoderPairRecord {
    CDualEncoder* Master;       // channel 0
    CDualEncoder* Slave;        // channel 1
    ULONG Key;                  // the chip's reset pin
    LONG volatile FirmwareVersion;    // 16-bit version; 0xFFFF after a failed read
    LONG volatile MailboxBusy;        // 0 or 1
    LONG volatile MasterInitialising; // set while the master resets the chip and reads the version
};

extern EncoderPairRecord ENCODER_PAIR_TABLE[ENCODER_PAIR_COUNT];
// Whether the first CDualEncoder since the driver loaded has cleared the table.
extern LONG volatile EncoderPairTableCleared;

// Takes a record for an object of channel 0 (master) or 1 (slave) of the
// chip with this key: the first record whose slot for the channel is free
// and whose other slot is free or holds the same key. ENCODER_PAIR_NONE when
// none is free. The first call after a reset clears the table.
ULONG EncoderPairTable_Take(CDualEncoder* encoder, ULONG channel, ULONG key);
// Leaves the record; the last object out frees it.
void EncoderPairTable_Leave(ULONG index, CDualEncoder* encoder);
// The record of an index, null for ENCODER_PAIR_NONE.
EncoderPairRecord* EncoderPairTable_Get(ULONG index);
// Empties the table and forgets that it was cleared (driver unload, tests).
void EncoderPairTable_Reset();
