// The variant-1 chip's audio register page (0x0600..0x06FF), reached through
// a mailbox with handshake: a read sends a command word to 0x07A0 and takes
// the register's word from 0x07A4 once the chip says the data is ready; a
// write goes to the register directly once the chip is ready for a command.
// Status bits in 0x0780: 0 ready for a command, 1 read data ready, 3 error;
// an error is cleared by a recovery through 0x0784.
//
// These run inside the serialised bus handle's lock, on the chip's own bus.
// Waits are polls (the lock raises to DISPATCH_LEVEL), at most
// MAILBOX_POLLS reads each.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;
struct DecoderAudioPage;

constexpr ULONG MAILBOX_POLLS = 2000;
constexpr ULONG MAILBOX_ATTEMPTS = 2;

enum DecoderMailboxWait : ULONG {
    MAILBOX_WAIT_COMMAND = 0, // bit 0
    MAILBOX_WAIT_DATA = 1,    // bit 1
};

// One ready wait: 0 when the bit came; RES_NO_RESOURCE when the error bit is set; 31
// after MAILBOX_POLLS reads; a bus failure's own code.
RESULT DecoderMailbox_WaitReady(HalBusFunctionTable* bus, DecoderMailboxWait kind);
// Clears an error: ORs 0x30200 (0x30000 when the status holds the error bit
// without bit 1) into 0x0784, then waits until the status shows ready
// without error: 0; RES_BUS_FAILURE when it does not; a bus failure's own code.
RESULT DecoderMailbox_Recover(HalBusFunctionTable* bus);

// Reads 1 to 4 bytes of an audio-page register: RES_BUS_FAILURE when the chip was not
// ready within both attempts (nothing delivered); RES_NOT_SUPPORTED for a length above 4
// (after the waits); else the bus result.
RESULT DecoderMailbox_Read(HalBusFunctionTable* bus, ULONG reg, PVOID data, ULONG length);
// Writes an audio-page register once the chip is ready for a command: 31
// when it was not within both attempts (nothing written); else the write's
// result (a last ready wait follows a successful write; its result is not
// used).
RESULT DecoderMailbox_Write(HalBusFunctionTable* bus, ULONG reg, PCVOID data, ULONG length);

// The variant-1 audio page for the serialised bus handle.
extern const DecoderAudioPage DECODER_MAILBOX_AUDIO_PAGE;
