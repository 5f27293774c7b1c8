/*
 * Polls the chip's mailbox status ahead of a transfer and turns audio-page accesses into
 * register-level bus calls. Both access functions begin with WaitWithAttempts, which combines the
 * single ready wait with the recovery. A read then posts a command, waits again and fetches one
 * word, while a write goes straight to its register. Nothing is stored between calls, so the steps
 * of one access must run undisturbed under the caller's lock.
 */
#include "driver/components/decoders/DecoderMailbox.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/components/decoders/DecoderSerialBus.h"

namespace {

// Sits two bits high on purpose: the command is shifted right by 2 after this is ORed in, so it
// arrives as 0x10000, bit 0 of the third command byte.
constexpr ULONG MAILBOX_READ_FLAG = 0x40000;
constexpr ULONG RECOVERY_BITS = 0x30000;
constexpr ULONG RECOVERY_BIT_9 = 0x200;
constexpr ULONG READY_WITHOUT_ERROR_MASK = MAILBOX_COMMAND_READY | MAILBOX_ERROR;
constexpr ULONG MAILBOX_WORD = 4;

// The ready wait with its attempts: each timed-out wait, and each error
// followed by a recovery that ended (well or timed out), uses one attempt.
// 0 once ready; RES_BUS_FAILURE when both attempts are used up; any other failure as it
// came.
RESULT WaitWithAttempts(HalBusFunctionTable* bus, DecoderMailboxWait kind, bool recover) {
    // An error on attempt 0, a recovery and a ready bit on attempt 1 give RES_OK. A recovery alone
    // never counts as ready; only a wait that sees the bit does.
    for (ULONG attempt = 0; attempt < MAILBOX_ATTEMPTS; ++attempt) {
        RESULT result = DecoderMailbox_WaitReady(bus, kind);
        if (result == RES_OK) return RES_OK;
        if (result == RES_NO_RESOURCE && recover) {
            result = DecoderMailbox_Recover(bus);
            if (result != RES_OK && result != RES_BUS_FAILURE) return result;
            continue;
        }
        // Only RES_BUS_FAILURE leads to another attempt. With recover false the error bit's
        // RES_NO_RESOURCE also leaves here at once.
        if (result != RES_BUS_FAILURE) return result;
    }
    return RES_BUS_FAILURE;
}

} // namespace

RESULT DecoderMailbox_WaitReady(HalBusFunctionTable* bus, DecoderMailboxWait kind) {
    const ULONG ready = kind == MAILBOX_WAIT_DATA ? MAILBOX_DATA_READY : MAILBOX_COMMAND_READY;
    for (ULONG poll = 0; poll < MAILBOX_POLLS; ++poll) {
        ULONG status = 0;
        RESULT result = DecoderIo_ReadU16(bus, DECODER_REG_MAILBOX_STATUS, &status);
        if (result != RES_OK) return result;
        // Tested before the ready bit, so a status showing both counts as an error.
        if (status & MAILBOX_ERROR) return RES_NO_RESOURCE;
        if (status & ready) return RES_OK;
    }
    return RES_BUS_FAILURE;
}

RESULT DecoderMailbox_Recover(HalBusFunctionTable* bus) {
    ULONG status = 0;
    RESULT result = DecoderIo_ReadU16(bus, DECODER_REG_MAILBOX_STATUS, &status);
    if (result != RES_OK) return result;
    ULONG control = 0;
    result = DecoderIo_ReadU32(bus, DECODER_REG_MAILBOX_CONTROL, &control);
    if (result != RES_OK) return result;
    // Bit 0 plays no part in the choice: status 0x09 masks to 0x08 and ORs in 0x30000, while 0x0A
    // keeps bit 1 and ORs in 0x30200. The control value was read first so that its other bits
    // survive the write.
    const bool errorAlone = (status & (MAILBOX_DATA_READY | MAILBOX_ERROR)) == MAILBOX_ERROR;
    control |= errorAlone ? RECOVERY_BITS : (RECOVERY_BITS | RECOVERY_BIT_9);
    result = DecoderIo_WriteU32(bus, DECODER_REG_MAILBOX_CONTROL, control);
    if (result != RES_OK) return result;
    for (ULONG poll = 0; poll < MAILBOX_POLLS; ++poll) {
        result = DecoderIo_ReadU16(bus, DECODER_REG_MAILBOX_STATUS, &status);
        if (result != RES_OK) return result;
        if ((status & READY_WITHOUT_ERROR_MASK) == MAILBOX_COMMAND_READY) return RES_OK;
    }
    return RES_BUS_FAILURE;
}

RESULT DecoderMailbox_Read(HalBusFunctionTable* bus, ULONG reg, PVOID data, ULONG length) {
    RESULT result = WaitWithAttempts(bus, MAILBOX_WAIT_COMMAND, true);
    if (result != RES_OK) return result;
    // For register 0x0610 this is (0x10 | 0x40000) >> 2 = 0x10004, sent as bytes 04 00 01. The
    // shift drops the two low address bits, so the command counts in four-byte words.
    const ULONG command = ((reg - DECODER_REG_AUDIO_PAGE_FIRST) | MAILBOX_READ_FLAG) >> 2;
    const UCHAR commandBytes[3] = {(UCHAR)command, (UCHAR)(command >> 8), (UCHAR)(command >> 16)};
    result = DecoderIo_Write(bus, DECODER_REG_MAILBOX_COMMAND, commandBytes, sizeof(commandBytes));
    if (result != RES_OK) return result;
    // No recovery once the command is posted: an error bit ends the read, and a timed-out wait is
    // repeated without sending the command again.
    result = WaitWithAttempts(bus, MAILBOX_WAIT_DATA, false);
    if (result != RES_OK) return result;
    if (length > MAILBOX_WORD) return RES_NOT_SUPPORTED;
    UCHAR word[MAILBOX_WORD] = {};
    // The whole word is fetched whatever the length; the caller gets its first bytes. The length
    // check above keeps the copy inside the word.
    result = DecoderIo_Read(bus, DECODER_REG_MAILBOX_DATA, word, sizeof(word));
    if (result != RES_OK) return result;
    RtlCopyMemory(data, word, length);
    return RES_OK;
}

RESULT DecoderMailbox_Write(HalBusFunctionTable* bus, ULONG reg, PCVOID data, ULONG length) {
    RESULT result = WaitWithAttempts(bus, MAILBOX_WAIT_COMMAND, true);
    if (result != RES_OK) return result;
    result = DecoderIo_Write(bus, reg, data, length);
    // One pass without recovery; an error bit still set here is met by the first wait of the next
    // access.
    if (result == RES_OK) DecoderMailbox_WaitReady(bus, MAILBOX_WAIT_COMMAND);
    return result;
}

const DecoderAudioPage DECODER_MAILBOX_AUDIO_PAGE = {DecoderMailbox_Read, DecoderMailbox_Write};
