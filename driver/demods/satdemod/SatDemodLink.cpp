/*
 * Turns register fields, mailbox commands and firmware images into register reads and writes over
 * a SatDemodLink. Traffic goes through ReadByte and WriteByte, apart from the block write of an
 * image, and the shared status word is cleared before each callback, so a step is judged by its
 * own result alone. Bit access builds on fields, and the LNB and counter calls build on the
 * mailbox. Commands need running firmware, so SatDemod_SendImage and the chip's checksum run come
 * before them.
 */
#include "driver/demods/satdemod/SatDemodLink.h"

namespace {

// Four bytes fill the 32-bit value a field is gathered in; a larger count would shift the first
// bytes out.
constexpr UCHAR kMaxFieldBytes = 4;
constexpr ULONG SAT_DEMOD_LNB_UNCHANGED = 2;

UCHAR FieldBytes(UCHAR count) {
    if (count == 0) return 1;
    return count > kMaxFieldBytes ? kMaxFieldBytes : count;
}

// The wrap applies to each byte, not just the first: a field that starts at 0xFF goes on at 0x00.
UCHAR FieldRegister(const SatDemodField& field, ULONG i) {
    return (UCHAR)((field.Register + field.Base + i) & 0xFF);
}

// One register read: false on a bus failure.
bool ReadByte(const SatDemodLink& link, UCHAR reg, UCHAR* out) {
    *link.Status = 0;
    *out = link.ReadRegister(link.Context, reg, link.Status);
    return *link.Status == 0;
}

bool WriteByte(const SatDemodLink& link, UCHAR reg, UCHAR value) {
    *link.Status = 0;
    link.WriteRegister(link.Context, reg, value, link.Status);
    return *link.Status == 0;
}

} // namespace

// The shift is done in 64 bits and then cut to 32, so bits pushed past bit 31 drop out. Shift 4
// with width 3 gives 0x70; from width 32 on the shift plays no part.
ULONG SatDemod_FieldMask(UCHAR shift, UCHAR width) {
    if (width >= 32) return 0xFFFFFFFFu;
    return (ULONG)((((ULONG64)1 << width) - 1) << shift);
}

// Gathers the registers with the first one on top, so 0x12 and 0x34 give 0x1234, then cuts out the
// field. out is written only after the last read worked; on failure it keeps its old value.
ULONG SatDemod_ReadField(const SatDemodLink& link, const SatDemodField& field, ULONG* out) {
    const ULONG mask = SatDemod_FieldMask(field.Shift, field.Width);
    if (!link.ReadRegister || !out) return 0;
    const UCHAR n = FieldBytes(field.Count);
    ULONG scratch = 0;
    for (ULONG i = 0; i < n; ++i) {
        UCHAR byte = 0;
        if (!ReadByte(link, FieldRegister(field, i), &byte)) return 0;
        scratch = (scratch << 8) | byte;
    }
    *out = field.Shift >= 32 ? 0 : (scratch & mask) >> field.Shift;
    return 1;
}

ULONG SatDemod_WriteField(const SatDemodLink& link, const SatDemodField& field, bool readModifyWrite,
                          UCHAR accessMode, ULONG value) {
    const ULONG mask = SatDemod_FieldMask(field.Shift, field.Width);
    // Value bits beyond the width are cut so that they cannot spill into neighbouring bits: value
    // 7 at shift 2, width 2 becomes 0x0C.
    const ULONG positioned = field.Shift >= 32 ? 0 : (value << field.Shift) & mask;
    if (!link.WriteRegister) return 0;
    // A field without the write bit counts as done with no bus traffic, but a missing write
    // callback has already failed by then.
    if (!(accessMode & SAT_DEMOD_WRITE_ONLY)) return 1;
    if (readModifyWrite && !link.ReadRegister) return 0;
    // Library A writes the first register only; library B every byte,
    // least significant first.
    const ULONG n = link.MultiByteWrites ? FieldBytes(field.Count) : 1;
    for (ULONG i = 0; i < n; ++i) {
        const UCHAR reg = FieldRegister(field, i);
        const UCHAR byteMask = (UCHAR)(mask >> (8 * i));
        // Without the merge below, the byte goes out as it is and the register bits outside the
        // field become 0.
        UCHAR byte = (UCHAR)(positioned >> (8 * i));
        if (readModifyWrite) {
            UCHAR current = 0;
            const bool read = ReadByte(link, reg, &current);
            // Library A ignores the read's status, library B fails on it.
            if (!read && link.MultiByteWrites) return 0;
            byte = (UCHAR)((current & ~byteMask) | (byte & byteMask));
        }
        if (!WriteByte(link, reg, byte)) return 0;
    }
    return 1;
}

ULONG SatDemod_ReadBits(const SatDemodLink& link, UCHAR reg, UCHAR shift, UCHAR width, ULONG* out) {
    return SatDemod_ReadField(link, {reg, 0, shift, width, 1}, out);
}

ULONG SatDemod_WriteBits(const SatDemodLink& link, UCHAR reg, UCHAR shift, UCHAR width, bool rmw,
                         ULONG value) {
    return SatDemod_WriteField(link, {reg, 0, shift, width, 1}, rmw, SAT_DEMOD_READ_WRITE, value);
}

// The counts in the caller's packet are cut to what fits, and the reply overwrites Data from its
// start, so those arguments are gone afterwards.
ULONG SatDemod_Command(const SatDemodLink& link, SatDemodCommand* command) {
    if (!command || !link.WriteRegister || !link.ReadRegister) return 0;
    if (command->ArgumentCount > SAT_DEMOD_MAILBOX_DATA) command->ArgumentCount = SAT_DEMOD_MAILBOX_DATA;
    const UCHAR count = command->ArgumentCount;
    // Opcode and arguments must be in place before the go register is set, as that starts the
    // command.
    if (!WriteByte(link, SAT_DEMOD_REG_MAILBOX_OPCODE, command->Opcode)) return 0;
    for (UCHAR i = 1; i <= count; ++i)
        if (!WriteByte(link, i, command->Data[i - 1])) return 0;
    if (!WriteByte(link, SAT_DEMOD_REG_MAILBOX_GO, 1)) return 0;
    // The firmware clears the go register once the command ran.
    for (ULONG polls = 0;;) {
        UCHAR go = 0;
        if (!ReadByte(link, SAT_DEMOD_REG_MAILBOX_GO, &go)) return 0;
        if (go == 0) break;
        // There is no pause between polls, so the time this allows depends on the speed of the
        // bus.
        if (++polls >= SAT_DEMOD_MAILBOX_POLLS) return 0;
    }
    if (command->ReplyCount == 0) return 1;
    // Reply bytes sit behind the arguments: 25 arguments leave registers 26 to 30, so a request
    // for 8 becomes 5.
    if (command->ReplyCount > SAT_DEMOD_MAILBOX_DATA - count)
        command->ReplyCount = (UCHAR)(SAT_DEMOD_MAILBOX_DATA - count);
    for (UCHAR i = 0; i < command->ReplyCount; ++i)
        if (!ReadByte(link, (UCHAR)(count + 1 + i), &command->Data[i])) return 0;
    return 1;
}

ULONG SatDemod_Delay(const SatDemodLink& link, ULONG ms) {
    if (link.Delay) return link.Delay(ms);
    if (link.DelayB) return link.DelayB(link.Context, ms);
    return 0;
}

UCHAR SatDemod_Sum8(const UCHAR* data, ULONG length) {
    UCHAR sum = 0;
    for (ULONG i = 0; i < length; ++i) sum = (UCHAR)(sum + data[i]);
    return sum;
}

bool SatDemod_ImageValid(const SatDemodImage& image) {
    // The length test comes first because Length - 1 would wrap for an empty image.
    if (!image.Data || image.Length < 2) return false;
    return SatDemod_Sum8(image.Data, image.Length - 1) == image.Data[image.Length - 1];
}

ULONG SatDemod_SendImage(const SatDemodLink& link, const SatDemodImage& image,
                         const SatDemodDownloadLayout& layout) {
    if (!image.Data || image.Length == 0 || !link.WriteRegister || !link.ReadRegister) return 0;
    // The last byte is the checksum, not program data; it stays behind for the comparison after
    // the chip's own run.
    const ULONG sent = image.Length - 1;
    // A chip that booted from the other source has its boot-select bit
    // flipped back.
    ULONG bootFlag = 0;
    if (!SatDemod_ReadBits(link, layout.BootFlagRegister, layout.BootFlagShift, 1, &bootFlag)) return 0;
    if (bootFlag) {
        ULONG select = 0;
        if (!SatDemod_ReadBits(link, layout.BootSelectRegister, layout.BootSelectShift, 1, &select) ||
            !SatDemod_WriteBits(link, layout.BootSelectRegister, layout.BootSelectShift, 1, true, select ^ 1))
            return 0;
    }
    if (layout.ClearDownloadFlag && !SatDemod_WriteBits(link, SAT_DEMOD_REG_DOWNLOAD_FLAG, 0, 1, true, 0))
        return 0;
    // The data starts at address 0. The checksum run relies on that when it names Length - 2 as
    // the last address.
    if (!WriteByte(link, SAT_DEMOD_REG_DOWNLOAD_ENABLE, layout.EnableValue) ||
        !WriteByte(link, SAT_DEMOD_REG_DOWNLOAD_CONTROL, SAT_DEMOD_DOWNLOAD_START) ||
        !WriteByte(link, SAT_DEMOD_REG_DOWNLOAD_ADDRESS_LOW, 0) ||
        !WriteByte(link, SAT_DEMOD_REG_DOWNLOAD_ADDRESS_HIGH, 0))
        return 0;
    // The block callback does not pass through WriteByte, so its status is cleared and tested by
    // hand.
    if (link.WriteBlock) {
        *link.Status = 0;
        link.WriteBlock(link.Context, sent, SAT_DEMOD_REG_DOWNLOAD_PORT, image.Data, link.Status);
        if (*link.Status != 0) return 0;
    } else {
        for (ULONG i = 0; i < sent; ++i)
            if (!WriteByte(link, SAT_DEMOD_REG_DOWNLOAD_PORT, image.Data[i])) return 0;
    }
    return WriteByte(link, SAT_DEMOD_REG_DOWNLOAD_CONTROL, SAT_DEMOD_DOWNLOAD_END) &&
                   WriteByte(link, SAT_DEMOD_REG_DOWNLOAD_ENABLE, 0)
               ? 1
               : 0;
}

SatDemodLnbResult SatDemod_SetLnb(const SatDemodLink& link, SatDemodLnbOpcodes opcodes, ULONG select, ULONG dcValue,
                                  ULONG cwValue) {
    if (select == SAT_DEMOD_LNB_UNCHANGED) return SAT_DEMOD_LNB_SET;
    const UCHAR dc[2] = {(UCHAR)select, (UCHAR)dcValue};
    // CW is sent only after DC worked, so a DC failure means that no CW command went out.
    if (!SatDemod_SendCommand(link, opcodes.Dc, dc, sizeof(dc))) return SAT_DEMOD_LNB_DC_FAILED;
    const UCHAR cw[4] = {(UCHAR)select, 0, 0, (UCHAR)cwValue};
    if (!SatDemod_SendCommand(link, opcodes.Cw, cw, sizeof(cw))) return SAT_DEMOD_LNB_CW_FAILED;
    return SAT_DEMOD_LNB_SET;
}

SatDemodCommand SatDemod_MakeCommand(UCHAR opcode, const UCHAR* args, UCHAR count, UCHAR reply) {
    SatDemodCommand command{};
    command.Opcode = opcode;
    for (UCHAR i = 0; i < count && i < SAT_DEMOD_MAILBOX_DATA; ++i) command.Data[i] = args[i];
    // The count is kept as given even when fewer bytes were copied; SatDemod_Command cuts it to
    // the mailbox size.
    command.ArgumentCount = count;
    command.ReplyCount = reply;
    return command;
}

ULONG SatDemod_SendCommand(const SatDemodLink& link, UCHAR opcode, const UCHAR* args, UCHAR count) {
    SatDemodCommand command = SatDemod_MakeCommand(opcode, args, count);
    return SatDemod_Command(link, &command);
}

ULONG SatDemod_ReadErrorCounters(const SatDemodLink& link, UCHAR opcode, UCHAR path, UCHAR mode, ULONG* first,
                                 ULONG* second) {
    const UCHAR args[2] = {path, mode};
    // Two arguments take registers 1 and 2, so the eight reply bytes come from 3 to 10 and land at
    // Data[0].
    SatDemodCommand command = SatDemod_MakeCommand(opcode, args, sizeof(args), 8);
    if (!SatDemod_Command(link, &command)) return 0;
    *first = SatDemod_GetBigEndian(&command.Data[0], 4);
    *second = SatDemod_GetBigEndian(&command.Data[4], 4);
    return 1;
}

// Bits above the given bytes are dropped: 0x12345 in two bytes becomes 23 45. bytes must be 4 at
// most, the width of the value.
VOID SatDemod_PutBigEndian(UCHAR* at, ULONG value, ULONG bytes) {
    for (ULONG i = 0; i < bytes; ++i) at[i] = (UCHAR)(value >> (8 * (bytes - 1 - i)));
}

ULONG SatDemod_GetBigEndian(const UCHAR* at, ULONG bytes) {
    ULONG value = 0;
    for (ULONG i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}
