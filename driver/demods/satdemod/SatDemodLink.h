// What the two satellite demodulator libraries do alike, over one view of
// either library's callback record: register fields, the command mailbox,
// the firmware image check and the download of an image to the data port.
// Internal to the libraries.
//
// Every bus callback reports into the chip's bus status word; the first
// non-zero status fails the step. Nothing is retried.
#pragma once

#include "platform/nt.h"
#include "driver/demods/satdemod/SatDemodApi.h"

// One library's callbacks and the chip's status word.
struct SatDemodLink {
    PVOID Context;
    SbioWriteBlockFn WriteBlock;
    SbioWriteRegisterFn WriteRegister;
    SbioReadRegisterFn ReadRegister;
    SbioDelayFn Delay;          // library A
    SbioDelayBFn DelayB;        // library B
    ULONG* Status;
    bool MultiByteWrites;       // B writes every byte of a field, A one register
};

inline VOID SatDemod_SetDelay(SatDemodLink& link, SbioDelayFn delay) { link.Delay = delay; }
inline VOID SatDemod_SetDelay(SatDemodLink& link, SbioDelayBFn delay) { link.DelayB = delay; }

// The link over either library's callback record, reporting into the bus
// status word of the record's chip state.
template <typename Handle>
SatDemodLink SatDemod_LinkOf(Handle* handle, bool multiByteWrites) {
    SatDemodLink link{};
    link.Context = handle->Context;
    link.WriteBlock = handle->WriteBlock;
    link.WriteRegister = handle->WriteRegister;
    link.ReadRegister = handle->ReadRegister;
    SatDemod_SetDelay(link, handle->Delay);
    link.Status = &handle->State->BusStatus;
    link.MultiByteWrites = multiByteWrites;
    return link;
}

// A register field: (register + base) modulo 256 is its first register.
struct SatDemodField {
    UCHAR Register;
    USHORT Base;
    UCHAR Shift;
    UCHAR Width;
    UCHAR Count;   // 1..4 bytes; 0 counts as 1, above 4 as 4
};

// Where the two chips differ in the download.
struct SatDemodDownloadLayout {
    UCHAR BootFlagRegister;
    UCHAR BootFlagShift;
    UCHAR BootSelectRegister;
    UCHAR BootSelectShift;
    UCHAR EnableValue;          // the download-enable value in 0xE0
    bool ClearDownloadFlag;     // A: clear 0xFB bit 0 before the download
};

// The download and checksum registers both chips have.
enum : UCHAR {
    SAT_DEMOD_REG_MAILBOX_OPCODE = 0x00,
    SAT_DEMOD_REG_MAILBOX_GO = 0x1F,
    SAT_DEMOD_REG_DOWNLOAD_ENABLE = 0xE0,
    SAT_DEMOD_REG_DOWNLOAD_CONTROL = 0xF7,
    SAT_DEMOD_REG_DOWNLOAD_ADDRESS_LOW = 0xF8,
    SAT_DEMOD_REG_DOWNLOAD_ADDRESS_HIGH = 0xF9,
    SAT_DEMOD_REG_DOWNLOAD_PORT = 0xFA,
    SAT_DEMOD_REG_DOWNLOAD_FLAG = 0xFB,   // A: bit 0
};

enum : UCHAR {
    SAT_DEMOD_DOWNLOAD_START = 0x81,   // into 0xF7 before the data
    SAT_DEMOD_DOWNLOAD_END = 0x0C,     // into 0xF7 after the data
};

constexpr ULONG SAT_DEMOD_MAILBOX_POLLS = 10000;

// Field mask: ((1 << width) - 1) << shift; width 32 or more: all 32 bits.
ULONG SatDemod_FieldMask(UCHAR shift, UCHAR width);
ULONG SatDemod_ReadField(const SatDemodLink& link, const SatDemodField& field, ULONG* out);
ULONG SatDemod_WriteField(const SatDemodLink& link, const SatDemodField& field, bool readModifyWrite,
                          UCHAR accessMode, ULONG value);
// One 8-bit register (base 0), read-modify-write or plain.
ULONG SatDemod_ReadBits(const SatDemodLink& link, UCHAR reg, UCHAR shift, UCHAR width, ULONG* out);
ULONG SatDemod_WriteBits(const SatDemodLink& link, UCHAR reg, UCHAR shift, UCHAR width, bool rmw,
                         ULONG value);
ULONG SatDemod_Command(const SatDemodLink& link, SatDemodCommand* command);
// A mailbox packet: opcode, count arguments (at most the mailbox's), and the
// reply bytes wanted.
SatDemodCommand SatDemod_MakeCommand(UCHAR opcode, const UCHAR* args, UCHAR count, UCHAR reply = 0);
// A command of count arguments without a reply.
ULONG SatDemod_SendCommand(const SatDemodLink& link, UCHAR opcode, const UCHAR* args, UCHAR count);
// The two 32-bit error counters of a path in a mode, by the library's
// counter command.
ULONG SatDemod_ReadErrorCounters(const SatDemodLink& link, UCHAR opcode, UCHAR path, UCHAR mode, ULONG* first,
                                 ULONG* second);
ULONG SatDemod_Delay(const SatDemodLink& link, ULONG ms);

// The LNB settings that lead a tune, under the library's opcodes: the DC
// command (select, value), then the CW command (select, 0, 0, value); a
// select of 2 leaves them alone. Tells which command failed, if one did.
struct SatDemodLnbOpcodes {
    UCHAR Dc;
    UCHAR Cw;
};
enum SatDemodLnbResult : UCHAR {
    SAT_DEMOD_LNB_SET,
    SAT_DEMOD_LNB_DC_FAILED,
    SAT_DEMOD_LNB_CW_FAILED,
};
SatDemodLnbResult SatDemod_SetLnb(const SatDemodLink& link, SatDemodLnbOpcodes opcodes, ULONG select, ULONG dcValue,
                                  ULONG cwValue);

// The DVB-S modulation codes of a tune request (46..50).
inline bool SatDemod_IsDvbsCode(ULONG code) { return code >= 46 && code <= 50; }

// Whether an image may be sent: data, at least 2 bytes, and a last byte
// that is the 8-bit sum of the others. Checked before any download traffic.
bool SatDemod_ImageValid(const SatDemodImage& image);
// The 8-bit sum of a block.
UCHAR SatDemod_Sum8(const UCHAR* data, ULONG length);
// Download steps up to the checksum run: boot-select fix-up, enable, the
// image less its last byte to the data port, disable.
ULONG SatDemod_SendImage(const SatDemodLink& link, const SatDemodImage& image,
                         const SatDemodDownloadLayout& layout);

// Puts n bytes of a value into a packet, most significant first.
VOID SatDemod_PutBigEndian(UCHAR* at, ULONG value, ULONG bytes);
ULONG SatDemod_GetBigEndian(const UCHAR* at, ULONG bytes);
