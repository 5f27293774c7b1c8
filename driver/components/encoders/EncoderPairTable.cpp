/*
 * Matches objects with equal keys into one record of a fixed array, so that a pair can share its
 * flags and firmware version. The index returned on taking a record is the handle for everything
 * after: lookups go through it, and leaving needs it together with the same object pointer. Slots
 * and keys are plain writes without a lock, so taking, leaving and resetting must not overlap.
 */
#include "driver/components/encoders/EncoderPairTable.h"

EncoderPairRecord ENCODER_PAIR_TABLE[ENCODER_PAIR_COUNT];
LONG volatile EncoderPairTableCleared;

namespace {

void Clear(EncoderPairRecord& record) {
    record.Master = nullptr;
    record.Slave = nullptr;
    record.Key = 0;
    InterlockedExchange(&record.FirmwareVersion, ENCODER_FIRMWARE_UNREAD);
    InterlockedExchange(&record.MailboxBusy, 0);
    InterlockedExchange(&record.MasterInitialising, 0);
}

} // namespace

ULONG EncoderPairTable_Take(CDualEncoder* encoder, ULONG channel, ULONG key) {
    // The exchange returns the old value, so one caller alone sees 0 and clears.
    if (!InterlockedExchange(&EncoderPairTableCleared, 1))
        for (EncoderPairRecord& record : ENCODER_PAIR_TABLE) Clear(record);
    for (ULONG i = 0; i < ENCODER_PAIR_COUNT; ++i) {
        EncoderPairRecord& record = ENCODER_PAIR_TABLE[i];
        CDualEncoder*& own = channel == 0 ? record.Master : record.Slave;
        CDualEncoder* other = channel == 0 ? record.Slave : record.Master;
        // With master key 5 in record 0, a slave of key 5 joins it, while a slave of key 6 moves
        // on to record 1.
        if (own || (other && record.Key != key)) continue;
        own = encoder;
        record.Key = key;
        return i;
    }
    return ENCODER_PAIR_NONE;
}

void EncoderPairTable_Leave(ULONG index, CDualEncoder* encoder) {
    EncoderPairRecord* record = EncoderPairTable_Get(index);
    if (!record) return;
    if (record->Master == encoder) record->Master = nullptr;
    if (record->Slave == encoder) record->Slave = nullptr;
    if (!record->Master && !record->Slave) {
        InterlockedExchange(&record->MailboxBusy, 0);
        record->Key = 0;
    }
}

EncoderPairRecord* EncoderPairTable_Get(ULONG index) {
    return index < ENCODER_PAIR_COUNT ? &ENCODER_PAIR_TABLE[index] : nullptr;
}

void EncoderPairTable_Reset() {
    for (EncoderPairRecord& record : ENCODER_PAIR_TABLE) Clear(record);
    InterlockedExchange(&EncoderPairTableCleared, 0);
}
