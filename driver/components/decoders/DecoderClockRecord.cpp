/*
 * Takes the clock record of a chip instance from registration to shut-down and drives the chip's
 * clock registers from it. Register, Take, Load and Apply must run in that order, since each
 * checks the state the one before it left. Operation and SetPower then change the clock enables.
 * The shadows carry the enable values between calls: Operation updates them, while SetPower only
 * reads them, so a return to power on can restore what a lower state switched off.
 */
#include "driver/components/decoders/DecoderClockRecord.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/DecoderRegisterIo.h"

namespace {

// One record per variant-1 chip instance; zeroed at load and by the reset.
DecoderClockRecord g_clockRecords[DECODER_MAX_INSTANCES];

// The four settings blocks, by configuration id and whether the revision is
// 1. Byte groups: 0..5 for 0x0400, 6..11 for 0x0585, 12..17 for 0x0080,
// 18..23 for 0x07A8, 24..27 for 0x07AE, 28..33 for 0x07B4, 34..37 for 0x07BA.
const UCHAR kSettings32110[DECODER_CLOCK_SETTINGS_SIZE] = {
    0x80, 0x07, 0x3F, 0x38, 0x08, 0x01, 0x04, 0x00, 0x1A, 0x38, 0x08, 0xC1, 0x00,
    0x01, 0x3F, 0x38, 0x08, 0x01, 0x07, 0x81, 0x79, 0x09, 0x1F, 0x01, 0x20, 0xD7,
    0x1A, 0x00, 0x81, 0x87, 0x35, 0x31, 0x03, 0x01, 0x38, 0xAB, 0x1A, 0x00};
const UCHAR kSettings6000[DECODER_CLOCK_SETTINGS_SIZE] = {
    0x80, 0x03, 0x3F, 0x38, 0x08, 0x01, 0x04, 0x00, 0x2B, 0x38, 0x08, 0xC1, 0x00,
    0x01, 0x3F, 0x38, 0x08, 0x01, 0x07, 0x81, 0x79, 0x09, 0x1F, 0x01, 0x23, 0x11,
    0x88, 0x00, 0x81, 0x07, 0x35, 0x31, 0x03, 0x01, 0x22, 0xD8, 0x28, 0x01};
const UCHAR kSettings32110Rev1[DECODER_CLOCK_SETTINGS_SIZE] = {
    0x80, 0x03, 0x3F, 0x31, 0x03, 0x05, 0x03, 0x01, 0x1A, 0x31, 0x03, 0xC5, 0x80,
    0x03, 0x3F, 0x31, 0x03, 0x01, 0x81, 0x81, 0x39, 0x31, 0x03, 0x01, 0x20, 0xD7,
    0x1A, 0x00, 0x81, 0x87, 0x35, 0x31, 0x03, 0x01, 0x38, 0xAB, 0x1A, 0x00};
const UCHAR kSettings6000Rev1[DECODER_CLOCK_SETTINGS_SIZE] = {
    0x80, 0x03, 0x3F, 0x31, 0x03, 0x01, 0x04, 0x01, 0x2B, 0x31, 0x03, 0xC1, 0x00,
    0x01, 0x3F, 0x31, 0x03, 0x01, 0x07, 0x81, 0x4F, 0x09, 0x1F, 0x01, 0x23, 0x11,
    0x88, 0x00, 0x81, 0x07, 0x35, 0x31, 0x03, 0x01, 0x22, 0xD8, 0x28, 0x01};

// A settings group: where in the block, how long, which register it goes to.
struct ClockGroup {
    // Offset and Length must stay inside the settings block. The seven groups cover it exactly:
    // five of 6 bytes and two of 4 make 38.
    UCHAR Offset;
    UCHAR Length;
    ULONG Register;
};

// In the order the groups are written.
const ClockGroup kGroups[] = {
    {12, 6, DECODER_REG_CLOCK_GROUP_0080}, {0, 6, DECODER_REG_CLOCK_GROUP_0400},
    {6, 6, DECODER_REG_CLOCK_GROUP_0585},  {18, 6, DECODER_REG_CLOCK_GROUP_07A8},
    {24, 4, DECODER_REG_CLOCK_GROUP_07AE}, {28, 6, DECODER_REG_CLOCK_GROUP_07B4},
    {34, 4, DECODER_REG_CLOCK_GROUP_07BA},
};

// Bits of the clock enables that a power switch keeps as the chip has them.
constexpr UCHAR KEEP_0518 = 0x10;
constexpr UCHAR KEEP_051A = 0x20;
constexpr UCHAR KEEP_051B = 0x40;
// Bits 0 and 7 of the 0x051B shadow survive power off; a shadow of 0xFF leaves 0x81.
constexpr UCHAR STATE3_051B_MASK = 0x81;

// Load relies on this check: it treats an id other than DECODER_CONFIG_ID as the 6000 one.
bool IsKnownConfig(ULONG configId) {
    return configId == DECODER_CONFIG_ID || configId == DECODER_CONFIG_ID_6000;
}

// State 0 of a zeroed table and the shut-down state both count as free, so either can be
// registered.
bool InUse(ULONG state) {
    return state == DECODER_CLOCK_STATE_TAKEN || state == DECODER_CLOCK_STATE_REGISTERED ||
           state == DECODER_CLOCK_STATE_LOADED || state == DECODER_CLOCK_STATE_APPLIED;
}

// Takes the masked bits from the chip and the rest from the wanted value. Wanted 0xFF with mask
// 0x20 gives 0xDF when the chip reads 0x00, and 0xFF when it reads 0x20.
UCHAR Keep(UCHAR wanted, UCHAR read, UCHAR mask) { return (UCHAR)((wanted & ~mask) | (read & mask)); }

// The settings groups and then 0x051B = 0xFF.
RESULT WriteSettings(DecoderClockRecord* record) {
    // Stops at the first bus failure; groups already written stay in the chip.
    for (const ClockGroup& group : kGroups) {
        RESULT result = DecoderIo_Write(record->Bus, group.Register,
                                        record->Settings + group.Offset, group.Length);
        if (result != RES_OK) return result;
    }
    RESULT result = DecoderIo_WriteByte(record->Bus, DECODER_REG_CLOCK_051B, 0xFF);
    // The shadow follows only a successful write, so it does not claim a value the chip never
    // accepted.
    if (result == RES_OK) record->Shadow051B = 0xFF;
    return result;
}

// Touches the record only, not the chip, so it also works when the bus has failed.
void MarkShutDown(DecoderClockRecord* record) {
    record->ClockPowerState = DECODER_POWER_OFF;
    record->State = DECODER_CLOCK_STATE_SHUT_DOWN;
    record->Shadow051A = 0;
    record->Shadow051B = 0;
}

} // namespace

DecoderClockRecord* DecoderClock_Record(ULONG instance) {
    return instance < DECODER_MAX_INSTANCES ? &g_clockRecords[instance] : nullptr;
}

// Empties the records in place without writing to a chip. A pointer handed out by Take still
// points into the table, but state 0 makes Load, Apply, Operation and ShutDown refuse it.
void DecoderClockRecords_Reset() { RtlZeroMemory(g_clockRecords, sizeof(g_clockRecords)); }

RESULT DecoderClock_Register(ULONG instance, HalBusFunctionTable* bus, ULONG configId,
                             ULONG revision) {
    DecoderClockRecord* record = DecoderClock_Record(instance);
    // All checks come before the first store, so a refused call leaves an existing record
    // unchanged.
    if (!record) return DECODER_CLOCK_BAD_INSTANCE;
    if (!bus || !IsKnownConfig(configId)) return DECODER_CLOCK_BAD_ARGUMENT;
    if (InUse(record->State)) return DECODER_CLOCK_WRONG_STATE;
    if (revision == 0) return DECODER_CLOCK_UNKNOWN_REVISION;
    record->Bus = bus;
    record->ConfigId = configId;
    record->Registered = 1;
    record->Instance = (UCHAR)instance;
    record->ClockPowerState = 0;
    record->Shadow0518 = record->Shadow0519 = record->Shadow051A = record->Shadow051B = 0;
    record->Revision = revision;
    record->State = DECODER_CLOCK_STATE_REGISTERED;
    return RES_OK;
}

RESULT DecoderClock_Take(ULONG instance, DecoderClockRecord** out) {
    DecoderClockRecord* record = DecoderClock_Record(instance);
    if (!record) return DECODER_CLOCK_BAD_INSTANCE;
    if (!out) return DECODER_CLOCK_BAD_ARGUMENT;
    if (record->State != DECODER_CLOCK_STATE_REGISTERED) return DECODER_CLOCK_WRONG_STATE;
    // Leaving the registered state makes a second Take fail, so one registration has one taker.
    record->State = DECODER_CLOCK_STATE_TAKEN;
    record->ClockPowerState = 0;
    // Presets the values that Apply later writes to 0x0518 and 0x0519; nothing reaches the chip
    // yet.
    record->Shadow0518 = 0xFF;
    record->Shadow0519 = 0x0F;
    record->Shadow051A = 0;
    record->Shadow051B = 0;
    *out = record;
    return RES_OK;
}

RESULT DecoderClock_Load(DecoderClockRecord* record) {
    if (!record) return DECODER_CLOCK_NOT_A_RECORD;
    if (record->State != DECODER_CLOCK_STATE_TAKEN) return DECODER_CLOCK_WRONG_STATE;
    const bool rev1 = record->Revision == 1;
    const UCHAR* block = record->ConfigId == DECODER_CONFIG_ID
                             ? (rev1 ? kSettings32110Rev1 : kSettings32110)
                             : (rev1 ? kSettings6000Rev1 : kSettings6000);
    // The record's own copy lets the rewrite operation send the settings again without choosing a
    // block anew.
    RtlCopyMemory(record->Settings, block, DECODER_CLOCK_SETTINGS_SIZE);
    record->State = DECODER_CLOCK_STATE_LOADED;
    return RES_OK;
}

RESULT DecoderClock_Apply(DecoderClockRecord* record) {
    if (!record) return DECODER_CLOCK_NOT_A_RECORD;
    if (record->Instance >= DECODER_MAX_INSTANCES) return DECODER_CLOCK_BAD_INSTANCE;
    // The range check above must come first, because Instance indexes the table here. The
    // comparison rejects a copy of a record that lies outside the table.
    if (record != &g_clockRecords[record->Instance]) return DECODER_CLOCK_NOT_A_RECORD;
    if (record->State != DECODER_CLOCK_STATE_LOADED) return DECODER_CLOCK_WRONG_STATE;
    RESULT result = WriteSettings(record);
    // The record stays loaded after this failure, so Apply can be called again.
    if (result != RES_OK) return result;
    // Set before the enables are written: if that write fails, the record is already applied and
    // another Apply is refused, but ShutDown still accepts it.
    record->State = DECODER_CLOCK_STATE_APPLIED;
    const UCHAR enables[2] = {0xFF, 0x0F};
    result = DecoderIo_Write(record->Bus, DECODER_REG_CLOCK_0518, enables, sizeof(enables));
    if (result != RES_OK) return result;
    record->Shadow0518 = enables[0];
    record->Shadow0519 = enables[1];
    return RES_OK;
}

RESULT DecoderClock_Operation(DecoderClockRecord* record, ULONG operation, ULONG selector) {
    if (!record) return DECODER_CLOCK_NOT_A_RECORD;
    if (record->State != DECODER_CLOCK_STATE_APPLIED) return DECODER_CLOCK_WRONG_STATE;
    if (selector != DECODER_CLOCK_SELECTOR) return DECODER_CLOCK_BAD_ARGUMENT;
    // A rewrite also puts 0x051B and its shadow back to 0xFF, replacing what enable or disable
    // left there.
    if (operation == DECODER_CLOCK_OP_REWRITE) return WriteSettings(record);
    UCHAR pair[2];
    if (operation == DECODER_CLOCK_OP_ENABLE) {
        UCHAR read[2] = {};
        // Enabling must read first, because bit 5 of 0x051A and bit 6 of 0x051B are kept as the
        // chip has them.
        RESULT result = DecoderIo_Read(record->Bus, DECODER_REG_CLOCK_051A, read, sizeof(read));
        if (result != RES_OK) return result;
        pair[0] = Keep(0xFF, read[0], KEEP_051A);
        // With a shadow of 0xFF and bit 6 clear in the chip, this writes 0xBF.
        pair[1] = Keep((UCHAR)(record->Shadow051B | 1), read[1], KEEP_051B);
    } else if (operation == DECODER_CLOCK_OP_DISABLE) {
        // Disabling needs no read: 0x051A is cleared whole, its kept bit included.
        pair[0] = 0;
        pair[1] = record->Shadow051B;
    } else {
        return DECODER_CLOCK_BAD_ARGUMENT;
    }
    RESULT result = DecoderIo_Write(record->Bus, DECODER_REG_CLOCK_051A, pair, sizeof(pair));
    if (result != RES_OK) return result;
    // The shadows take the bytes as written, kept bits included; a later power on merges those
    // bits from the chip afresh.
    record->Shadow051A = pair[0];
    record->Shadow051B = pair[1];
    return RES_OK;
}

RESULT DecoderClock_SetPower(DecoderClockRecord* record, ULONG state, ULONG flag) {
    if (!record) return DECODER_CLOCK_NOT_A_RECORD;
    if (state > DECODER_POWER_OFF) return DECODER_CLOCK_BAD_POWER_STATE;
    UCHAR read[4] = {};
    // One read covers 0x0518 to 0x051B, so index 0 to 3 in both arrays follows the register order.
    // It runs for every valid state, so a bus failure is reported even where nothing would be
    // written.
    RESULT result = DecoderIo_Read(record->Bus, DECODER_REG_CLOCK_0518, read, sizeof(read));
    if (result != RES_OK) return result;
    UCHAR wanted[4];
    switch (state) {
    case DECODER_POWER_ON:
        wanted[0] = Keep(record->Shadow0518, read[0], KEEP_0518);
        wanted[1] = record->Shadow0519;
        wanted[2] = Keep(record->Shadow051A, read[2], KEEP_051A);
        wanted[3] = Keep(record->Shadow051B, read[3], KEEP_051B);
        break;
    case DECODER_POWER_STANDBY1:
        wanted[0] = Keep(0x02, read[0], KEEP_0518);
        wanted[1] = 0x0C;
        wanted[2] = Keep(0x80, read[2], KEEP_051A);
        // Bit 6 comes from the chip whichever form is chosen: with the flag the result is 0x80 or
        // 0xC0, without it 0x30 or 0x70.
        wanted[3] = Keep(flag ? 0xC0 : 0x30, read[3], KEEP_051B);
        break;
    case DECODER_POWER_STANDBY2:
        // This state is only recorded; the enables stay as the previous state left them.
        record->ClockPowerState = state;
        return RES_OK;
    default:
        wanted[0] = 0;
        wanted[1] = 0;
        wanted[2] = 0;
        wanted[3] = (UCHAR)(record->Shadow051B & STATE3_051B_MASK);
        break;
    }
    result = DecoderIo_Write(record->Bus, DECODER_REG_CLOCK_0518, wanted, sizeof(wanted));
    if (result != RES_OK) return result;
    // Reached only after a successful write, so a failed switch keeps the previous power state on
    // record.
    record->ClockPowerState = state;
    return RES_OK;
}

RESULT DecoderClock_ShutDown(DecoderClockRecord* record) {
    if (!record) return DECODER_CLOCK_NOT_A_RECORD;
    // A record that is registered but not yet taken is refused here, as is one already shut down.
    if (record->State != DECODER_CLOCK_STATE_TAKEN && record->State != DECODER_CLOCK_STATE_LOADED &&
        record->State != DECODER_CLOCK_STATE_APPLIED)
        return DECODER_CLOCK_WRONG_STATE;
    const UCHAR zeros[4] = {};
    RESULT result = DecoderIo_Write(record->Bus, DECODER_REG_CLOCK_0518, zeros, sizeof(zeros));
    // On a bus failure the state is kept, so the shut-down can be tried again.
    if (result != RES_OK) return result;
    MarkShutDown(record);
    return RES_OK;
}

void DecoderClock_Abandon(DecoderClockRecord* record) {
    // ShutDown marks the record itself when it succeeds, so the marking here covers its failures.
    // These include a wrong state, so a record that was registered but never taken is freed too.
    if (record && DecoderClock_ShutDown(record) != RES_OK) MarkShutDown(record);
}
