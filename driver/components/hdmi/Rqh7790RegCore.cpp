// The RQH7790 register layer's core: the paged access, opening and
// identification, the interrupt banks and their handling, the periodic
// check with the audio clock correction, and the hot-plug expander.
#include "driver/components/hdmi/Rqh7790Reg.h"

#include "driver/components/hdmi/Rqh7790Registers.h"

// Each register access here runs through one global record that holds the callbacks, the chip
// address and the page last selected, so callers name a 16-bit register and the paging happens
// underneath. Open must come first: it fills the record, matches the identification byte, programs
// the enables and writes the base settings. After that HandleInterrupt reads and acknowledges the
// flags and turns them into events through the table below, with two of them also driving the
// audio clock path. PeriodicCheck covers what is found by polling, comparing status with the
// values remembered in the record.
const ULONG RQH7790_INTERRUPT_EVENTS[RQH7790_INTERRUPT_ROWS * 8] = {
    // 0x0E
    RQH7790_EVENT_23, RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_NONE,
    RQH7790_EVENT_INPUT_ACTIVITY, RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_NONE,
    // 0x0F
    RQH7790_EVENT_STATUS, RQH7790_EVENT_INFOFRAME_C, RQH7790_EVENT_INFOFRAME_B,
    RQH7790_EVENT_INFOFRAME_A, RQH7790_EVENT_AVI, RQH7790_EVENT_PACKET_1,
    RQH7790_EVENT_AUDIO_INFOFRAME, RQH7790_EVENT_PACKET_3,
    // 0x10
    RQH7790_EVENT_TRACKING, RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_COLOUR_DEPTH,
    RQH7790_EVENT_GAMUT, RQH7790_EVENT_PACKET_STATUS, RQH7790_EVENT_25, RQH7790_EVENT_NONE,
    // 0x12
    RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_PORT_B, RQH7790_EVENT_NONE,
    RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_PORT_A, RQH7790_EVENT_NONE,
    // 0x13
    RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_PORT_D, RQH7790_EVENT_NONE,
    RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_PORT_C, RQH7790_EVENT_NONE,
    // 0x14
    RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_NONE,
    RQH7790_EVENT_NONE, RQH7790_EVENT_NONE, RQH7790_EVENT_ROW5, RQH7790_EVENT_NONE,
};

// For example 48 kHz gives 48000 * 128 / 1000 = 6144 at code 3, and 44.1 kHz gives 5644.8, stored
// as 5644 at code 2.
const ULONG RQH7790_AUDIO_CLOCK_TABLE[8] = {0, 4096, 5644, 6144, 11289, 12288, 22579, 24576};

namespace {

// Zeroed at start, so Open is 0 and Rqh7790Reg_Use refuses until Rqh7790Reg_Open has run.
Rqh7790RegInstance g_instance;

// Register identification byte to version code.
struct Identification {
    UCHAR Byte;
    ULONG Version;
};
const Identification kIdentifications[] = {{0x41, 1}, {0x51, 2}, {0x01, 3}, {0x71, 4}};

// Enables programmed at Open: rows 0-2, then 0x12-0x14 as read back (the
// port rows hold bit 5 and bit 1 of each register).
const UCHAR kEnablesLow[3] = {0x88, 0xFF, 0x9E};
// Bits 5 and 1, which the event table gives to ports B and A in 0x12 and to ports D and C in 0x13.
constexpr UCHAR kEnablePorts = 0x22;       // as read; written shifted
// Bit 1 alone, so port C stays enabled in 0x13 and port D does not.
constexpr UCHAR kEnablePortsLate = 0x02;   // versions 3 and 4, 0x13 as read
constexpr UCHAR kEnableRow5 = 0x02;

struct RegisterValue {
    USHORT Register;
    UCHAR Value;
};

// The settings at the end of Open, in this order.
const RegisterValue kBaseSettings[] = {
    {RQH7790_FRONT_13C5, 0x00}, {RQH7790_FRONT_13C6, 0x57}, {RQH7790_FRONT_13C7, 0xE4},
    {RQH7790_FREE_RUN_CONTROL, 0x37}, {RQH7790_FRONT_13C3, 0xFF}, {RQH7790_ACR_CONTROL, 0x00},
    {RQH7790_AUDIO_MODE, 0x07}, {RQH7790_FRONT_1210, 0x00}, {RQH7790_FRONT_1233, 0x01},
    {RQH7790_FRONT_1234, 0x03}, {RQH7790_FRONT_1236, 0x03}, {RQH7790_FRONT_1238, 0x01},
    {RQH7790_FRONT_1245, 0x0F}, {RQH7790_FRONT_1239, 0x00}, {RQH7790_AUDIO_PLL_CONTROL, 0x82},
    {RQH7790_TMDS_EQUALISER, 0x30},
};

// The flags are read as one block, so 0x11 comes along although the event table has no row for it.
constexpr UCHAR kFlagRows = 7; // 0x0E-0x14
// Index of 0x11 in that block; InterruptPending leaves it out because no event could be reported
// for it.
constexpr ULONG kFlagRow11 = 3;
// The base settings write 0x07 too, which agrees with the zeroed LastInputStatus: the first check
// that sees HDMI mode switches to 0x06.
constexpr UCHAR kAudioModeHdmi = 0x06, kAudioModeDvi = 0x07;
// The tracked bits are 6 to 2. They include the HDMI mode bit but not the audio clock bit, so a
// change of the latter alone is no status change for PeriodicCheck.
constexpr UCHAR kStatusHdmiMode = 0x04, kStatusAudioClock = 0x02, kStatusTracked = 0x7C;
constexpr UCHAR kHdmiConfigAudioHold = 0x20;
constexpr UCHAR kAudioPllReset = 0xBC, kAudioPllRun = 0x82;
constexpr UCHAR kAcrPulseBits = 0x21; // 0x11F8 bits 5 and 0
constexpr UCHAR kAcrRateEnable = 0x10;
// Allowed difference between the two products compared in AudioClockCorrection, not between two
// frequencies.
constexpr ULONG kAcrTolerance = 50000;
constexpr UCHAR kAcrValueBytes = 11;

// The pages Read agrees to select, and those on which Write treats the page register as a pure
// page selection.
bool KnownPage(ULONG page) {
    return page == 0x00 || page == 0x11 || page == 0x12 || page == 0x13 || page == 0x20 ||
           page == 0x21;
}

// The descriptor lives on this stack frame, so a callback must not keep the pointer after it
// returns. Callers replace a non-zero result with the layer's own read or write code.
RESULT Transfer(Rqh7790I2cCallback callback, UCHAR device, UCHAR reg, UCHAR count, UCHAR* data) {
    Rqh7790Transfer transfer = {device, reg, count, data};
    return callback(&transfer);
}

// Writes the page register when the page differs or the last page write
// failed; a failure forgets the page.
RESULT SelectPage(Rqh7790RegInstance* r, ULONG page) {
    // The remembered page saves a bus write per access. This holds only while nothing else writes
    // the chip's page register.
    if (page == r->Page && !r->PageWriteFailed) return RES_OK;
    UCHAR value = (UCHAR)page;
    if (Transfer(r->WriteCallback, r->Address, (UCHAR)RQH7790_PAGE_SELECT, 1, &value) != RES_OK) {
        r->PageWriteFailed = 1;
        r->Page = RQH7790_PAGE_UNKNOWN;
        return RQH7790_REG_WRITE_FAILED;
    }
    r->PageWriteFailed = 0;
    r->Page = page;
    return RES_OK;
}

// Version changes only on a match; an unknown byte leaves the earlier value in the record.
RESULT Identify(ULONG inst, Rqh7790RegInstance* r) {
    UCHAR id = 0;
    RESULT result = Rqh7790Reg_ReadByte(inst, RQH7790_IDENTIFICATION, &id);
    if (result != RES_OK) return result;
    for (const Identification& known : kIdentifications) {
        if (known.Byte != id) continue;
        r->Version = known.Version;
        return RES_OK;
    }
    return RQH7790_REG_UNKNOWN_CHIP;
}

// Writes the enable rows (0x0E-0x10, then 0x12-0x14 with 0x12 and 0x13
// shifted left by one) and then clears every flag.
RESULT ProgramBanks(ULONG inst, const UCHAR* low, const UCHAR* high) {
    // Both banks share the same register addresses, so the bank must be selected before each group
    // of writes. The flag bank stays selected at the end.
    RESULT result = Rqh7790Reg_SelectBank(inst, RQH7790_BANK_ENABLES);
    if (result != RES_OK) return result;
    result = Rqh7790Reg_Write(inst, RQH7790_INTERRUPT_ROW0, 3, low);
    if (result != RES_OK) return result;
    // Port enables are kept in the position they are read in, one bit below the position they are
    // written in: 0x22 goes out as 0x44.
    const UCHAR shifted[3] = {(UCHAR)(high[0] << 1), (UCHAR)(high[1] << 1), high[2]};
    result = Rqh7790Reg_Write(inst, RQH7790_INTERRUPT_PORTS_AB, 3, shifted);
    if (result != RES_OK) return result;
    result = Rqh7790Reg_SelectBank(inst, RQH7790_BANK_FLAGS);
    if (result != RES_OK) return result;
    // Flags are cleared by writing ones. This comes after the enables so that flags raised before
    // or during the setup are not handled as new events.
    const UCHAR all[3] = {0xFF, 0xFF, 0xFF};
    result = Rqh7790Reg_Write(inst, RQH7790_INTERRUPT_ROW0, 3, all);
    if (result != RES_OK) return result;
    return Rqh7790Reg_Write(inst, RQH7790_INTERRUPT_PORTS_AB, 3, all);
}

RESULT BaseSettings(ULONG inst) {
    for (const RegisterValue& setting : kBaseSettings) {
        RESULT result = Rqh7790Reg_WriteByte(inst, setting.Register, setting.Value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// The event callback may be null, as Open accepts that. Its result is ignored, and it runs inside
// the caller's call, thus with the device library's semaphore still held.
void Report(Rqh7790RegInstance* r, ULONG event, UCHAR argument) {
    if (r->EventCallback) r->EventCallback(event, argument);
}

// The summary bit of a port event (19 B, 20 A, 26 C, 27 D).
bool PortBit(ULONG event, UCHAR summary, UCHAR* bit) {
    // With summary 0x14, port C gives 1 and port A gives 0. Events that belong to no port return
    // false and leave the output alone.
    ULONG port;
    switch (event) {
    case RQH7790_EVENT_PORT_A: port = 0; break;
    case RQH7790_EVENT_PORT_B: port = 1; break;
    case RQH7790_EVENT_PORT_C: port = 2; break;
    case RQH7790_EVENT_PORT_D: port = 3; break;
    default: return false;
    }
    *bit = (summary >> port) & 1;
    return true;
}

UCHAR InputActive(UCHAR summary) { return (summary & RQH7790_SUMMARY_INPUT_ACTIVE) ? 1 : 0; }

// The operands are unsigned, so the smaller one must be subtracted from the larger to avoid
// wrapping.
ULONG64 Distance(ULONG64 a, ULONG64 b) { return a > b ? a - b : b - a; }

// Compares the audio clock the source announces (N, CTS) with the TMDS
// clock and the rate code; when the code does not fit, the first code that
// does is forced.
RESULT AudioClockCorrection(ULONG inst, Rqh7790RegInstance* r) {
    UCHAR v[kAcrValueBytes] = {};
    RESULT result = Rqh7790Reg_Read(inst, RQH7790_ACR_VALUES, kAcrValueBytes, v);
    if (result != RES_OK) return result;
    UCHAR codeByte = 0;
    result = Rqh7790Reg_ReadByte(inst, RQH7790_ACR_RATE_CODE, &codeByte);
    if (result != RES_OK) return result;
    const ULONG code = (codeByte >> 1) & 7;
    // Code 0 has no table entry to compare with. StatusChange does not count this result as a
    // transfer failure and carries on.
    if (code == 0) return RQH7790_REG_BAD_PARAMETER;
    // N is 24 bits, high byte first; CTS and the clock are 20 bits each, with their top four bits
    // in the low nibble of the first byte.
    const ULONG64 n = ((ULONG64)v[0] << 16) | ((ULONG)v[1] << 8) | v[2];
    const ULONG64 cts = ((ULONG64)(v[3] & 0x0F) << 16) | ((ULONG)v[4] << 8) | v[5];
    const ULONG64 clock = ((ULONG64)(v[6] & 0x0F) << 16) | ((ULONG)v[7] << 8) | v[8];
    // 64-bit products: a 24-bit N times a 20-bit clock does not fit 32 bits.
    const ULONG64 announced = clock * n;
    // A fitting code satisfies table * CTS = clock * N. With N 6144 and both CTS and clock at
    // 74250, code 3 gives 456192000 on both sides, while code 2 gives 419067000 and is far outside
    // the tolerance.
    if (Distance(RQH7790_AUDIO_CLOCK_TABLE[code] * cts, announced) > kAcrTolerance) {
        // The search goes upwards and stops at the first fit, so the lowest matching code wins.
        for (ULONG candidate = 1; candidate <= 7; ++candidate) {
            if (Distance(RQH7790_AUDIO_CLOCK_TABLE[candidate] * cts, announced) >= kAcrTolerance)
                continue;
            // The code sits in bits 3 to 1 beside the enable bit: code 4 is written as 0x18.
            // PeriodicCheck takes it back out with the same shift.
            result = Rqh7790Reg_WriteByte(inst, RQH7790_ACR_RATE,
                                          (UCHAR)((candidate << 1) | kAcrRateEnable));
            // The first four bytes as read: N, then the byte with the top bits of CTS.
            if (result == RES_OK) result = Rqh7790Reg_Write(inst, RQH7790_ACR_OVERRIDE, 4, v);
            if (result != RES_OK) return result;
            r->AudioClockCorrection = RQH7790_ACR_ACTIVE;
            return Rqh7790Reg_WriteByte(inst, RQH7790_ACR_CONTROL, RQH7790_ACR_ACTIVE);
        }
    }
    // Reached when the chip's code fits and also when no candidate does; both switch the
    // correction off.
    r->AudioClockCorrection = 0;
    return Rqh7790Reg_WriteByte(inst, RQH7790_ACR_CONTROL, 0x00);
}

// Tells a failed bus transfer from a refusal such as the one for rate code 0.
bool TransferFailure(RESULT result) {
    return result == RQH7790_REG_READ_FAILED || result == RQH7790_REG_WRITE_FAILED;
}

// Event 21: the audio clock path is reset when the input comes, the audio
// hold released when it goes.
RESULT InputActivity(ULONG inst, Rqh7790RegInstance* r, UCHAR summary) {
    // The event is reported only after the register work has succeeded, with argument 1 for an
    // input that came and 0 for one that went.
    RESULT result;
    if (!InputActive(summary)) {
        result = Rqh7790Reg_Update(inst, RQH7790_HDMI_CONFIG, kHdmiConfigAudioHold, 0);
    } else {
        // A correction computed for the previous input must not outlive it, so record and chip are
        // cleared together before the PLL is reset.
        r->AudioClockCorrection = 0;
        result = Rqh7790Reg_WriteByte(inst, RQH7790_ACR_CONTROL, 0x00);
        if (result == RES_OK)
            result = Rqh7790Reg_WriteByte(inst, RQH7790_AUDIO_PLL_CONTROL, kAudioPllReset);
        // The reset value is held for 1 ms before the run value is written. Open guarantees that
        // the delay callback is not null.
        if (result == RES_OK) r->DelayCallback(1);
        if (result == RES_OK)
            result = Rqh7790Reg_WriteByte(inst, RQH7790_AUDIO_PLL_CONTROL, kAudioPllRun);
    }
    if (result != RES_OK) return result;
    Report(r, RQH7790_EVENT_INPUT_ACTIVITY, InputActive(summary));
    return RES_OK;
}

// Event 11 from the chip: the audio clock is checked when the source sends one.
RESULT StatusChange(ULONG inst, Rqh7790RegInstance* r) {
    // Nothing is reported to the device library here; PeriodicCheck reports event 11 when it finds
    // the tracked bits changed.
    UCHAR status = 0;
    RESULT result = Rqh7790Reg_ReadByte(inst, RQH7790_INPUT_STATUS, &status);
    if (result != RES_OK || !(status & kStatusAudioClock)) return result;
    result = AudioClockCorrection(inst, r);
    if (TransferFailure(result)) return result;
    // The two bits are set and then cleared as a pulse, whether or not a correction was applied.
    result = Rqh7790Reg_Update(inst, RQH7790_CONTROL_BITS, kAcrPulseBits, kAcrPulseBits);
    if (result != RES_OK) return result;
    return Rqh7790Reg_Update(inst, RQH7790_CONTROL_BITS, kAcrPulseBits, 0);
}

} // namespace

// Forgets the callbacks and the remembered page as well, and does not touch the chip.
void Rqh7790Reg_Reset() { RtlZeroMemory(&g_instance, sizeof(g_instance)); }

// Returns the record even while the instance is closed; Open in it tells the two states apart.
const Rqh7790RegInstance* Rqh7790Reg_Instance(ULONG inst) {
    return inst < RQH7790_INSTANCE_COUNT ? &g_instance : nullptr;
}

// The output pointer is set only on success, so callers must check the result before using it.
RESULT Rqh7790Reg_Use(ULONG inst, Rqh7790RegInstance** out) {
    if (inst >= RQH7790_INSTANCE_COUNT) return RQH7790_REG_BAD_INSTANCE;
    if (!g_instance.Open) return RQH7790_REG_NOT_OPEN;
    *out = &g_instance;
    return RES_OK;
}

RESULT Rqh7790Reg_Write(ULONG inst, USHORT reg, UCHAR count, const UCHAR* data) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    if (!data) return RQH7790_REG_NULL_POINTER;
    // The high byte of the register number is the page, the low byte the sub-address: 0x1120 is
    // offset 0x20 on page 0x11.
    const ULONG page = reg >> 8;
    const UCHAR offset = (UCHAR)reg;
    result = SelectPage(r, page);
    if (result != RES_OK) return result;
    // A write to the page register of a known page only selects the page.
    if (offset == RQH7790_PAGE_SELECT && KnownPage(page)) return RES_OK;
    // The transfer has one non-const data pointer for both directions, hence the cast; a write
    // callback must not modify the buffer.
    if (Transfer(r->WriteCallback, r->Address, offset, count, const_cast<UCHAR*>(data)) != RES_OK)
        return RQH7790_REG_WRITE_FAILED;
    return RES_OK;
}

RESULT Rqh7790Reg_Read(ULONG inst, USHORT reg, UCHAR count, UCHAR* data) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    if (!data) return RQH7790_REG_NULL_POINTER;
    const ULONG page = reg >> 8;
    if (page != r->Page || r->PageWriteFailed) {
        // A page that would have to be selected first must be a known one; otherwise the read is
        // refused before any bus transfer.
        if (!KnownPage(page)) return RQH7790_REG_WRITE_FAILED;
        result = SelectPage(r, page);
        if (result != RES_OK) return result;
    }
    if (Transfer(r->ReadCallback, r->Address, (UCHAR)reg, count, data) != RES_OK)
        return RQH7790_REG_READ_FAILED;
    return RES_OK;
}

RESULT Rqh7790Reg_WriteByte(ULONG inst, USHORT reg, UCHAR value) {
    return Rqh7790Reg_Write(inst, reg, 1, &value);
}

RESULT Rqh7790Reg_ReadByte(ULONG inst, USHORT reg, UCHAR* value) {
    return Rqh7790Reg_Read(inst, reg, 1, value);
}

// With mask 0x20 and value 0, a register holding 0x35 becomes 0x15. It does not suit the port
// enables in 0x12 and 0x13, which are read one bit lower than they are written.
RESULT Rqh7790Reg_Update(ULONG inst, USHORT reg, UCHAR mask, UCHAR value) {
    UCHAR current = 0;
    RESULT result = Rqh7790Reg_ReadByte(inst, reg, &current);
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, reg, (UCHAR)((current & ~mask) | (value & mask)));
}

// Unlike in Update, value is not masked: 0xF3 with keep 0xF0 and value 0x05 becomes 0xF5, and
// value bits inside keep can set bits but not clear them.
RESULT Rqh7790Reg_Keep(ULONG inst, USHORT reg, UCHAR keep, UCHAR value) {
    UCHAR current = 0;
    RESULT result = Rqh7790Reg_ReadByte(inst, reg, &current);
    if (result != RES_OK) return result;
    return Rqh7790Reg_WriteByte(inst, reg, (UCHAR)((current & keep) | value));
}

// The selection persists in the chip and is not remembered in the record, so each user of the
// interrupt registers selects its bank first.
RESULT Rqh7790Reg_SelectBank(ULONG inst, UCHAR bank) {
    return Rqh7790Reg_WriteByte(inst, RQH7790_INTERRUPT_BANK, bank);
}

RESULT Rqh7790Reg_Open(ULONG inst, UCHAR address, Rqh7790I2cCallback write,
                       Rqh7790I2cCallback read, Rqh7790EventCallback event,
                       Rqh7790DelayCallback delay) {
    if (inst >= RQH7790_INSTANCE_COUNT) return RQH7790_REG_BAD_INSTANCE;
    if (g_instance.Open) return RQH7790_REG_ALREADY_OPEN;
    if (!write || !read || !delay) return RQH7790_REG_NULL_POINTER;
    Rqh7790Reg_Reset();
    g_instance.Address = address;
    g_instance.WriteCallback = write;
    g_instance.ReadCallback = read;
    g_instance.EventCallback = event;
    g_instance.DelayCallback = delay;
    // Must be set before the chip is touched through the register helpers, because they refuse an
    // instance that is not open.
    g_instance.Open = 1;
    // The reset left 0 here, which is a real page; without this the selection of page 0x00 below
    // would be skipped as already done.
    g_instance.Page = RQH7790_PAGE_UNKNOWN;
    RESULT result = SelectPage(&g_instance, 0x00);
    if (result == RES_OK) result = Identify(inst, &g_instance);
    const UCHAR high[3] = {kEnablePorts, kEnablePorts, kEnableRow5};
    if (result == RES_OK) result = ProgramBanks(inst, kEnablesLow, high);
    if (result == RES_OK) result = BaseSettings(inst);
    // A chip that was not identified or set up is not open: nothing is
    // left for a later call to program it through.
    if (result != RES_OK) Rqh7790Reg_Reset();
    return result;
}

// Writes nothing to the chip, which keeps its settings and interrupt enables.
RESULT Rqh7790Reg_Close(ULONG inst) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    Rqh7790Reg_Reset();
    return RES_OK;
}

// Answers from the record, without a bus transfer.
RESULT Rqh7790Reg_GetVersion(ULONG inst, ULONG* version) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    if (!version) return RQH7790_REG_NULL_POINTER;
    *version = r->Version;
    return RES_OK;
}

// Reads the identification again and then writes the enables, or zeros when on is 0. Pending flags
// are cleared in both cases, and the base settings are not repeated.
RESULT Rqh7790Reg_Reidentify(ULONG inst, ULONG on) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    result = Identify(inst, r);
    if (result != RES_OK) return result;
    const UCHAR none[3] = {};
    const UCHAR late = r->Version >= 3 ? kEnablePortsLate : kEnablePorts;
    const UCHAR high[3] = {kEnablePorts, late, kEnableRow5};
    return on ? ProgramBanks(inst, kEnablesLow, high) : ProgramBanks(inst, none, none);
}

// Ports A and C present with an active input give 0x15. The output is written only after all five
// reads have succeeded.
RESULT Rqh7790Reg_PortSummary(ULONG inst, UCHAR* summary) {
    static const USHORT kPorts[RQH7790_PORTS] = {RQH7790_PORT_A_STATUS, RQH7790_PORT_B_STATUS,
                                                 RQH7790_PORT_C_STATUS, RQH7790_PORT_D_STATUS};
    constexpr UCHAR kCableAndClock = 0x06;
    UCHAR bits = 0, value = 0;
    for (ULONG port = 0; port < RQH7790_PORTS; ++port) {
        RESULT result = Rqh7790Reg_ReadByte(inst, kPorts[port], &value);
        if (result != RES_OK) return result;
        // Both bits are required; a cable without a clock, or the reverse, does not count as
        // present.
        if ((value & kCableAndClock) == kCableAndClock) bits |= (UCHAR)(1u << port);
    }
    RESULT result = Rqh7790Reg_ReadByte(inst, RQH7790_INPUT_STATE, &value);
    if (result != RES_OK) return result;
    if ((value & 7) == RQH7790_INPUT_ACTIVE) bits |= RQH7790_SUMMARY_INPUT_ACTIVE;
    *summary = bits;
    return RES_OK;
}

RESULT Rqh7790Reg_HandleInterrupt(ULONG inst) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    UCHAR flags[kFlagRows] = {};
    result = Rqh7790Reg_SelectBank(inst, RQH7790_BANK_FLAGS);
    if (result == RES_OK) result = Rqh7790Reg_Read(inst, RQH7790_INTERRUPT_FIRST, kFlagRows, flags);
    if (result != RES_OK) return result;
    // Flags are acknowledged before the port state is read, so a change that follows raises its
    // flag again instead of being lost. Only flags that were read as set are written back.
    UCHAR ack[kFlagRows];
    for (ULONG i = 0; i < kFlagRows; ++i) ack[i] = flags[i];
    // Port flags have the same one-bit offset as the port enables: port A is read as 0x02 and
    // acknowledged as 0x04.
    ack[RQH7790_INTERRUPT_PORTS_AB - RQH7790_INTERRUPT_FIRST] <<= 1;
    ack[RQH7790_INTERRUPT_PORTS_CD - RQH7790_INTERRUPT_FIRST] <<= 1;
    result = Rqh7790Reg_Write(inst, RQH7790_INTERRUPT_FIRST, kFlagRows, ack);
    if (result != RES_OK) return result;
    UCHAR summary = 0;
    result = Rqh7790Reg_PortSummary(inst, &summary);
    if (result != RES_OK) return result;

    // The six rows of the event table, in the order of their registers.
    const UCHAR rows[RQH7790_INTERRUPT_ROWS] = {flags[0], flags[1], flags[2],
                                                flags[4], flags[5], flags[6]};
    // The port rows first.
    for (ULONG row = 3; row <= 4; ++row) {
        for (ULONG bit = 0; bit < 8; ++bit) {
            if (!(rows[row] & (0x80 >> bit))) continue;
            const ULONG event = RQH7790_INTERRUPT_EVENTS[row * 8 + bit];
            UCHAR present = 0;
            // A set bit without a port behind it ends the handling here, whereas the other rows
            // skip bits that have no event.
            if (!PortBit(event, summary, &present)) return RQH7790_REG_BAD_PARAMETER;
            Report(r, event, present);
        }
    }
    for (ULONG row = 0; row <= 2; ++row) {
        for (ULONG bit = 0; bit < 8; ++bit) {
            if (!(rows[row] & (0x80 >> bit))) continue;
            const ULONG event = RQH7790_INTERRUPT_EVENTS[row * 8 + bit];
            // These two events need register work of their own; the rest of rows 0 to 2 are passed
            // on with argument 1.
            if (event == RQH7790_EVENT_INPUT_ACTIVITY) result = InputActivity(inst, r, summary);
            else if (event == RQH7790_EVENT_STATUS) result = StatusChange(inst, r);
            else if (event != RQH7790_EVENT_NONE) Report(r, event, 1);
            if (result != RES_OK) return result;
        }
    }
    for (ULONG bit = 0; bit < 8; ++bit) {
        const ULONG event = RQH7790_INTERRUPT_EVENTS[5 * 8 + bit];
        if ((rows[5] & (0x80 >> bit)) && event != RQH7790_EVENT_NONE) Report(r, event, 1);
    }
    return RES_OK;
}

// Reports the present state of an event on request, without looking at the interrupt flags. Port
// events and input activity carry their current state, the three status events carry 1.
RESULT Rqh7790Reg_ReportEventState(ULONG inst, ULONG event) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    UCHAR summary = 0;
    result = Rqh7790Reg_PortSummary(inst, &summary);
    if (result != RES_OK) return result;
    // Without a listener the call succeeds before the event number is checked.
    if (!r->EventCallback) return RES_OK;
    UCHAR argument = 1;
    switch (event) {
    case RQH7790_EVENT_STATUS:
    case RQH7790_EVENT_PACKET_STATUS:
    case RQH7790_EVENT_COLOUR_DEPTH: break;
    case RQH7790_EVENT_INPUT_ACTIVITY: argument = InputActive(summary); break;
    default:
        if (!PortBit(event, summary, &argument)) return RQH7790_REG_BAD_PARAMETER;
    }
    r->EventCallback(event, argument);
    return RES_OK;
}

RESULT Rqh7790Reg_PeriodicCheck(ULONG inst) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    // The work is done on the first call and each fourth one after it. The 8-bit wrap from 255 to
    // 0 keeps that rhythm, as 256 is a multiple of 4.
    const UCHAR call = r->PeriodicCalls++;
    if (call % 4 != 0) return RES_OK;

    UCHAR status = 0;
    result = Rqh7790Reg_ReadByte(inst, RQH7790_INPUT_STATUS, &status);
    if (result != RES_OK) return result;
    const UCHAR tracked = status & kStatusTracked;
    if (tracked != r->LastInputStatus) {
        // The exclusive OR leaves only the changed bits, so the audio mode is rewritten just when
        // the HDMI mode bit flips.
        if ((tracked ^ r->LastInputStatus) & kStatusHdmiMode) {
            result = Rqh7790Reg_WriteByte(inst, RQH7790_AUDIO_MODE,
                                          (status & kStatusHdmiMode) ? kAudioModeHdmi
                                                                     : kAudioModeDvi);
            if (result != RES_OK) return result;
        }
        // Stored after the mode write, so that a failed write is tried again at the next check.
        r->LastInputStatus = tracked;
        Report(r, RQH7790_EVENT_STATUS, 1);
    }

    UCHAR layout = 0, state = 0;
    // While a correction is forced, the rate code written by AudioClockCorrection counts;
    // otherwise the code the chip reports does.
    if (r->AudioClockCorrection) {
        result = Rqh7790Reg_ReadByte(inst, RQH7790_ACR_RATE, &layout);
        layout = (layout >> 1) & 7;
    } else {
        result = Rqh7790Reg_ReadByte(inst, RQH7790_AUDIO_STATUS, &layout);
        layout &= 7;
    }
    if (result == RES_OK) result = Rqh7790Reg_ReadByte(inst, RQH7790_INPUT_STATE, &state);
    if (result != RES_OK) return result;
    // The new value is not stored while the input is inactive, so a difference seen then is still
    // reported once the input is active.
    if (layout != r->LastAudioLayout && (state & 7) == RQH7790_INPUT_ACTIVE) {
        r->LastAudioLayout = layout;
        Report(r, RQH7790_EVENT_AUDIO_LAYOUT, 1);
    }
    return RES_OK;
}

RESULT Rqh7790Reg_SetInterruptEnable(ULONG inst, ULONG event, ULONG on) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    bool known = false;
    for (ULONG i = 0; i < RQH7790_INTERRUPT_ROWS * 8; ++i) known |= RQH7790_INTERRUPT_EVENTS[i] == event;
    // The NONE entry is in the table too, so the search alone would accept it and the loop below
    // would then switch all unassigned bits.
    if (!known || event == RQH7790_EVENT_NONE) return RQH7790_REG_BAD_PARAMETER;
    UCHAR low[3] = {}, high[3] = {};
    result = Rqh7790Reg_SelectBank(inst, RQH7790_BANK_ENABLES);
    if (result == RES_OK) result = Rqh7790Reg_Read(inst, RQH7790_INTERRUPT_ROW0, 3, low);
    if (result == RES_OK) result = Rqh7790Reg_Read(inst, RQH7790_INTERRUPT_PORTS_AB, 3, high);
    if (result != RES_OK) return result;
    // Pairs the table rows with the bytes read; 0x11 is missing from both.
    UCHAR* rows[RQH7790_INTERRUPT_ROWS] = {&low[0], &low[1], &low[2], &high[0], &high[1], &high[2]};
    for (ULONG row = 0; row < RQH7790_INTERRUPT_ROWS; ++row) {
        for (ULONG bit = 0; bit < 8; ++bit) {
            if (RQH7790_INTERRUPT_EVENTS[row * 8 + bit] != event) continue;
            const UCHAR mask = (UCHAR)(0x80 >> bit);
            *rows[row] = on ? (UCHAR)(*rows[row] | mask) : (UCHAR)(*rows[row] & ~mask);
        }
    }
    result = Rqh7790Reg_Write(inst, RQH7790_INTERRUPT_ROW0, 3, low);
    if (result != RES_OK) return result;
    // The values read must be shifted back into write position, or the port enables would move
    // down by one bit with each call.
    const UCHAR shifted[3] = {(UCHAR)(high[0] << 1), (UCHAR)(high[1] << 1), high[2]};
    return Rqh7790Reg_Write(inst, RQH7790_INTERRUPT_PORTS_AB, 3, shifted);
}

// Acknowledges nothing, so a following HandleInterrupt still finds the same flags.
RESULT Rqh7790Reg_InterruptPending(ULONG inst, ULONG* pending) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    if (!pending) return RQH7790_REG_NULL_POINTER;
    UCHAR flags[kFlagRows] = {};
    result = Rqh7790Reg_SelectBank(inst, RQH7790_BANK_FLAGS);
    if (result == RES_OK) result = Rqh7790Reg_Read(inst, RQH7790_INTERRUPT_FIRST, kFlagRows, flags);
    if (result != RES_OK) return result;
    *pending = 0;
    for (ULONG i = 0; i < kFlagRows; ++i)
        if (i != kFlagRow11 && flags[i]) *pending = 1;
    return RES_OK;
}

// The expander has its own bus address and no pages, so this bypasses Rqh7790Reg_Write and leaves
// the remembered chip page valid. The open check is still needed for the write callback.
RESULT Rqh7790Reg_SetHotPlugMask(ULONG inst, UCHAR mask) {
    Rqh7790RegInstance* r;
    RESULT result = Rqh7790Reg_Use(inst, &r);
    if (result != RES_OK) return result;
    // The configuration register is written before the mask; if that fails, the output register is
    // not touched.
    UCHAR outputs = 0x00;
    if (Transfer(r->WriteCallback, RQH7790_EXPANDER_ADDRESS, RQH7790_EXPANDER_CONFIG, 1, &outputs) !=
        RES_OK)
        return RQH7790_REG_WRITE_FAILED;
    if (Transfer(r->WriteCallback, RQH7790_EXPANDER_ADDRESS, RQH7790_EXPANDER_OUTPUT, 1, &mask) !=
        RES_OK)
        return RQH7790_REG_WRITE_FAILED;
    return RES_OK;
}
