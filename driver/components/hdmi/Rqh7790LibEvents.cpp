// The RQH7790 device library's event side: the chip events the register
// layer reports, the 50 ms poll, the format detection and the audio format.
#include "driver/components/hdmi/Rqh7790Lib.h"

#include "driver/components/hdmi/HdmiFormats.h"
#include "driver/components/hdmi/Rqh7790LibInternal.h"
#include "driver/components/hdmi/Rqh7790Os.h"

namespace {

// 0x1120 as bits 31-24 of the status word.
constexpr ULONG STATUS_SIGNAL = 1u << 30;
// The register byte sits 24 bits up, so bit 29 here is bit 5 of the byte, and bit 26 is bit 2.
constexpr ULONG STATUS_29 = 1u << 29;
constexpr ULONG STATUS_28 = 1u << 28;
constexpr ULONG STATUS_AV_MUTE = 1u << 27;
constexpr ULONG STATUS_HDMI_MODE = 1u << 26;

// The longest record handed out, that of the gamut packet. InfoFrame builds its records in a
// buffer of this size, so a longer length needs a larger value here.
constexpr ULONG MAX_RECORD = 35;
// Counted in polls of 50 ms: detection runs about every 200 ms and the colour check about once a
// second.
constexpr ULONG POLL_DETECT_EVERY = 4;
constexpr ULONG POLL_COLOUR_EVERY = 20;

// An id outside the table counts as masked, which also keeps the index within bounds.
bool Masked(ULONG id) {
    return id >= RQH7790_ID_COUNT || Rqh7790Lib_Work().Masks[id].Masked != 0;
}

// The callbacks run without the semaphore, so that they may call the
// library; it is taken again afterwards.
void Code(ULONG inst, ULONG code) {
    // The pointer is copied while the semaphore is held, so the call does not depend on the record
    // once it is released. The library's state may have changed when the callback returns.
    Rqh7790LibEventCallback callback = Rqh7790Lib_Record().EventCallback;
    if (!callback || Masked(code)) return;
    Rqh7790Lib_ReleaseInstance(inst);
    callback(code);
    Rqh7790Lib_AcquireInstance(inst);
}

void Port(ULONG inst, ULONG kind, ULONG id) {
    Rqh7790PortCallback callback = Rqh7790Lib_Record().PortCallback;
    // The mask is looked up by id, cable in or cable out; kind names the port and has no mask of
    // its own.
    if (!callback || Masked(id)) return;
    Rqh7790Lib_ReleaseInstance(inst);
    callback(kind, id);
    Rqh7790Lib_AcquireInstance(inst);
}

// Hands an InfoFrame record of the given length (the bytes read, zero-filled
// behind them) to the glue.
void InfoFrame(ULONG inst, ULONG kind, const UCHAR* bytes, ULONG count, ULONG length) {
    // The record lives on the stack for the length of the call, so the callback must copy what it
    // wants to keep.
    Rqh7790InfoFrameCallback callback = Rqh7790Lib_Record().InfoFrameCallback;
    if (!callback || Masked(kind)) return;
    UCHAR record[MAX_RECORD] = {};
    // The shorter of count and length decides: 31 bytes read for a length of 29 lose the last two,
    // and 19 bytes for a length of 30 leave 11 zeros.
    for (ULONG i = 0; i < count && i < length && i < MAX_RECORD; ++i) record[i] = bytes[i];
    Rqh7790Lib_ReleaseInstance(inst);
    callback(kind, record, length);
    Rqh7790Lib_AcquireInstance(inst);
}

// The InfoFrame checksum rule: header, checksum and data add up to 0 modulo 256. A header of 0x82,
// 0x02, 0x0D sums to 0x91, so with zero data the checksum is 0x6F, giving 0x100.
bool SumsToZero(const UCHAR* bytes, ULONG count) {
    UCHAR sum = 0;
    for (ULONG i = 0; i < count; ++i) sum = (UCHAR)(sum + bytes[i]);
    return sum == 0;
}

bool ActiveState() {
    const ULONG state = Rqh7790Lib_GetState(0);
    return state == RQH7790_STATE_INPUT_ACTIVE || state == RQH7790_STATE_FORMAT_SET;
}

// A report owed when the bit just changed to the level, or when it was asked
// for with the pending bit.
bool Owed(ULONG status, ULONG changed, ULONG bit, bool level, USHORT pending) {
    // The level test comes first, so a pending request for the opposite level stays owed until the
    // bit gets there.
    const bool atLevel = ((status & bit) != 0) == level;
    return atLevel && ((changed & bit) || (Rqh7790Lib_Work().Pending & pending));
}

// Called before the callback, not after it: a callback that enables an id may set the same pending
// bit again, and that new request must survive.
void Settle(USHORT pending) { Rqh7790Lib_Work().Pending &= (USHORT)~pending; }

// Reads the input status once and turns it into reports, one group of bits after another. Each
// report can release the semaphore, so the state and the pending bits are looked at afresh for
// each group.
RESULT StatusEvent(ULONG inst) {
    // Without an active input the status is not read, and LastStatus and the pending bits stay as
    // they are.
    if (!ActiveState()) return RES_OK;
    Rqh7790LibState& w = Rqh7790Lib_Work();
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    ULONG status = 0;
    const RESULT result = reg.GetInputStatus(inst, &status);
    if (result != RES_OK) return result;
    const ULONG changed = status ^ w.LastStatus;
    // Stored before the first report, so a status event handled during a callback compares with
    // this reading and does not report the same change twice.
    w.LastStatus = status;

    if (Owed(status, changed, STATUS_SIGNAL, true, RQH7790_PENDING_SIGNAL)) {
        Settle(RQH7790_PENDING_SIGNAL);
        Code(inst, RQH7790_ID_SIGNAL);
    } else if (Owed(status, changed, STATUS_SIGNAL, false, RQH7790_PENDING_LOST)) {
        Settle(RQH7790_PENDING_LOST);
        // Undoes what AviEvent set from the last AVI InfoFrame, before the loss is reported.
        reg.SetUpsampling(inst, 0, 0);
        reg.SetPixelRepetition(inst, 0);
        Code(inst, RQH7790_ID_INPUT_LOST);
    }
    // The HDMI mode is reported from its pending bits alone, not from a change. Each report clears
    // its own bit and arms the opposite one, so the two alternate and a repeated status gives
    // nothing new. Before FORMAT_SET the report stays owed.
    if (Rqh7790Lib_GetState(inst) == RQH7790_STATE_FORMAT_SET) {
        if ((status & STATUS_HDMI_MODE) && (w.Pending & RQH7790_PENDING_HDMI_MODE)) {
            Settle(RQH7790_PENDING_HDMI_MODE);
            w.Pending |= RQH7790_PENDING_HDMI_MODE_LOST;
            Code(inst, RQH7790_ID_HDMI_MODE);
        } else if (!(status & STATUS_HDMI_MODE) && (w.Pending & RQH7790_PENDING_HDMI_MODE_LOST)) {
            Settle(RQH7790_PENDING_HDMI_MODE_LOST);
            w.Pending |= RQH7790_PENDING_HDMI_MODE;
            Code(inst, RQH7790_ID_HDMI_MODE_LOST);
        }
    }
    // With Config2 set, bit 28 is not reported until a tracking event has arrived. LastStatus has
    // already taken in the change, so afterwards a pending bit or a further change is needed for a
    // report.
    const bool ignore28 = Rqh7790Lib_Record().Config2 && !w.Tracking;
    if (!ignore28 && Owed(status, changed, STATUS_28, true, RQH7790_PENDING_28_SET)) {
        Settle(RQH7790_PENDING_28_SET);
        Code(inst, RQH7790_ID_STATUS_28_SET);
    } else if (!ignore28 && Owed(status, changed, STATUS_28, false, RQH7790_PENDING_28_CLEAR)) {
        Settle(RQH7790_PENDING_28_CLEAR);
        Code(inst, RQH7790_ID_STATUS_28_CLEAR);
    }
    if (Owed(status, changed, STATUS_29, true, RQH7790_PENDING_29_SET)) {
        Settle(RQH7790_PENDING_29_SET);
        Code(inst, RQH7790_ID_STATUS_29_SET);
    } else if (Owed(status, changed, STATUS_29, false, RQH7790_PENDING_29_CLEAR)) {
        Settle(RQH7790_PENDING_29_CLEAR);
        Code(inst, RQH7790_ID_STATUS_29_CLEAR);
    }
    // An AV mute that lasts is lifted by the poll's countdown.
    if (Owed(status, changed, STATUS_AV_MUTE, true, RQH7790_PENDING_AV_MUTE_SET)) {
        Settle(RQH7790_PENDING_AV_MUTE_SET);
        // Started before the callback runs. At one step per 50 ms poll, 100 steps give the mute
        // about five seconds.
        w.Countdown = RQH7790_COUNTDOWN_AV_MUTE;
        Code(inst, RQH7790_ID_AV_MUTE_SET);
    } else if (Owed(status, changed, STATUS_AV_MUTE, false, RQH7790_PENDING_AV_MUTE_CLEAR)) {
        Settle(RQH7790_PENDING_AV_MUTE_CLEAR);
        w.Countdown = RQH7790_COUNTDOWN_IDLE;
        Code(inst, RQH7790_ID_AV_MUTE_CLEAR);
    }
    return RES_OK;
}

// Moves the state when the input starts or stops. Going inactive makes no callback; it stops
// status handling and the poll's detection through the state alone.
RESULT InputActivity(ULONG inst, UCHAR active) {
    Rqh7790LibState& w = Rqh7790Lib_Work();
    if (!active) {
        Rqh7790Lib_SetState(RQH7790_STATE_INPUT_INACTIVE);
        return RES_OK;
    }
    Rqh7790Lib_SetState(RQH7790_STATE_INPUT_ACTIVE);
    // The old format and tracking flag belong to the previous signal. While StoredFormat is NONE
    // the poll does not treat a detected format as a change.
    w.StoredFormat = HDMI_FORMAT_NONE;
    w.Tracking = 0;
    Code(inst, RQH7790_ID_INPUT_ACTIVE);
    // Combines the pulses that Rqh7790Lib_EnableInterrupt gives one by one for the InfoFrames (4),
    // the packets (2) and the gamut packet (8).
    Rqh7790Lib_Pulse(inst, 0, 4, 2, 0, 8, 0, 0, 0);
    // With every bit pending, the status event requested next reports the present levels of the
    // new signal, even where they equal LastStatus.
    w.Pending = RQH7790_PENDING_ALL;
    return Rqh7790Lib_Reg().ReportEventState(inst, RQH7790_EVENT_STATUS);
}

// The AVI InfoFrame: the sum of its 17 bytes must be 0; the record's byte 4
// is the colour space.
RESULT AviEvent(ULONG inst) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    UCHAR packet[17] = {};
    RESULT result = reg.ReadPacket(inst, 0, &packet[0], &packet[1], &packet[2], &packet[3], &packet[4]);
    if (result != RES_OK) return result;
    // A damaged packet is dropped without an error, and neither the chip settings nor the glue see
    // its contents.
    if (!SumsToZero(packet, sizeof(packet))) return RES_OK;
    const UCHAR* pb = &packet[4]; // data bytes 1 to 13
    UCHAR record[RQH7790_AVI_RECORD_SIZE] = {};
    record[0] = packet[0];
    record[1] = packet[1];
    record[2] = packet[2];
    record[3] = packet[3];
    // A data byte 1 of 0x20 gives 0x20 >> 5 = 1, which is YCbCr 4:2:2 in the AVI InfoFrame and
    // turns upsampling on below.
    record[RQH7790_AVI_RECORD_COLOUR_SPACE] = (pb[0] >> 5) & 3;
    record[5] = (pb[0] >> 4) & 1;  // active format present
    record[6] = (pb[0] >> 2) & 3;  // bar information
    record[7] = pb[0] & 3;         // scan information
    record[8] = (pb[1] >> 6) & 3;  // colorimetry
    record[9] = (pb[1] >> 4) & 3;  // picture aspect
    record[10] = pb[1] & 0x0F;     // active format aspect
    record[11] = (pb[2] >> 7) & 1; // IT content
    record[12] = (pb[2] >> 4) & 7; // extended colorimetry
    record[13] = (pb[2] >> 2) & 3; // quantisation range
    record[14] = pb[2] & 3;        // scaling
    record[15] = pb[3] & 0x7F;     // video identification code
    record[16] = pb[4] & 0x0F;     // pixel repetition
    const UCHAR colourSpace = record[RQH7790_AVI_RECORD_COLOUR_SPACE];
    // The chip follows the new colour space and pixel repetition before the glue hears of the
    // packet.
    reg.SetUpsampling(inst, 0, colourSpace == 1 ? 2 : 0);
    reg.SetPixelRepetition(inst, record[16]);
    InfoFrame(inst, RQH7790_ID_AVI, record, sizeof(record), RQH7790_AVI_RECORD_SIZE);
    return RES_OK;
}

// Packet types 1 to 3; type 2 is the audio InfoFrame, whose channel
// allocation becomes the audio layout.
RESULT PacketEvent(ULONG inst, ULONG type, ULONG kind, ULONG count, ULONG length) {
    // Sized for the largest count passed in, the 31 bytes of packet type 1.
    UCHAR packet[31] = {};
    const RESULT result = Rqh7790Lib_Reg().ReadPacket(inst, type, &packet[0], &packet[1],
                                                      &packet[2], &packet[3], &packet[4]);
    if (result != RES_OK) return result;
    if (!SumsToZero(packet, count)) return RES_OK;
    constexpr ULONG kChannelAllocation = 7;
    // Three header bytes and the checksum come first, so data byte 4, the channel allocation, is
    // at index 7. It is applied even when the id is masked, since the mask is checked in
    // InfoFrame.
    if (kind == RQH7790_ID_AUDIO_INFOFRAME) Rqh7790Lib_ApplyAudioLayout(inst, packet[kChannelAllocation]);
    InfoFrame(inst, kind, packet, count, length);
    return RES_OK;
}

// Reads one of three InfoFrames. The number of bytes summed and the record length differ for each
// and are independent of the 19 bytes passed on as read.
RESULT InfoFrameEvent(ULONG inst, ULONG event) {
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    UCHAR bytes[19] = {};
    RESULT result;
    ULONG kind, summed, length;
    if (event == RQH7790_EVENT_INFOFRAME_C) {
        result = reg.ReadInfoFrameC(inst, &bytes[0], &bytes[1], &bytes[2]);
        // The record is shorter than the bytes read, so the last two are left out.
        kind = RQH7790_ID_INFOFRAME_C, summed = 19, length = 17;
    } else if (event == RQH7790_EVENT_INFOFRAME_B) {
        result = reg.ReadInfoFrameB(inst, &bytes[0], &bytes[1], &bytes[2]);
        kind = RQH7790_ID_INFOFRAME_B, summed = 19, length = 20;
    } else {
        result = reg.ReadInfoFrameA(inst, &bytes[0], &bytes[1], &bytes[2]);
        // The checksum covers just the first five bytes here, and the 30-byte record ends in
        // zeros.
        kind = RQH7790_ID_INFOFRAME_A, summed = 5, length = 30;
    }
    if (result != RES_OK) return result;
    if (SumsToZero(bytes, summed)) InfoFrame(inst, kind, bytes, sizeof(bytes), length);
    return RES_OK;
}

RESULT PacketStatusEvent(ULONG inst) {
    ULONG status = 0;
    const RESULT result = Rqh7790Lib_Reg().GetPacketStatus(inst, &status);
    if (result != RES_OK) return result;
    // The low four bits of the top byte count if exactly one is set: 0x04000000 gives 4 and so id
    // 22. Any combination of bits is ignored.
    switch ((status >> 24) & 0x0F) {
    case 8: Code(inst, RQH7790_ID_PACKET_STATUS_FIRST + 3); break;
    case 4: Code(inst, RQH7790_ID_PACKET_STATUS_FIRST + 2); break;
    case 2: Code(inst, RQH7790_ID_PACKET_STATUS_FIRST + 1); break;
    case 1: Code(inst, RQH7790_ID_PACKET_STATUS_FIRST); break;
    default: break;
    }
    return RES_OK;
}

RESULT ColourDepthEvent(ULONG inst) {
    UCHAR high = 0, low = 0;
    const RESULT result = Rqh7790Lib_Reg().GetColourDepth(inst, &high, &low);
    if (result != RES_OK) return result;
    // Values 4 to 7 map to ids 16 to 19, so 5 gives 17. Other values are not reported.
    if (low >= 4 && low <= 7) Code(inst, RQH7790_ID_COLOUR_DEPTH_FIRST + (low - 4));
    return RES_OK;
}

RESULT GamutEvent(ULONG inst) {
    UCHAR bytes[31] = {};
    const RESULT result = Rqh7790Lib_Reg().ReadGamutPacket(inst, &bytes[0], &bytes[1], &bytes[2]);
    if (result != RES_OK) return result;
    // The packet has 31 bytes and the record 35, so the last four are zero. No checksum is tested
    // for this packet.
    InfoFrame(inst, RQH7790_ID_GAMUT, bytes, sizeof(bytes), 35);
    return RES_OK;
}

bool InRange(ULONG value, ULONG low, ULONG high) { return value >= low && value <= high; }

} // namespace

// Spreads the chip events over their handlers. An event without a case is accepted with RES_OK, so
// the register layer does not see it as a failure.
RESULT Rqh7790Lib_HandleEvents(ULONG inst, ULONG event, UCHAR argument) {
    switch (event) {
    case RQH7790_EVENT_STATUS: return StatusEvent(inst);
    case RQH7790_EVENT_INFOFRAME_C:
    case RQH7790_EVENT_INFOFRAME_B:
    case RQH7790_EVENT_INFOFRAME_A: return InfoFrameEvent(inst, event);
    case RQH7790_EVENT_AVI: return AviEvent(inst);
    case RQH7790_EVENT_PACKET_1: return PacketEvent(inst, 1, RQH7790_ID_PACKET_1, 31, 29);
    case RQH7790_EVENT_AUDIO_INFOFRAME:
        return PacketEvent(inst, 2, RQH7790_ID_AUDIO_INFOFRAME, 14, 12);
    case RQH7790_EVENT_PACKET_3: return PacketEvent(inst, 3, RQH7790_ID_PACKET_3, 14, 10);
    case RQH7790_EVENT_PORT_B:
    case RQH7790_EVENT_PORT_A:
    case RQH7790_EVENT_PORT_C:
    case RQH7790_EVENT_PORT_D: {
        const ULONG kind = event == RQH7790_EVENT_PORT_B   ? 3
                           : event == RQH7790_EVENT_PORT_A ? 2
                           : event == RQH7790_EVENT_PORT_C ? 4
                                                           : 5;
        // The argument of a port event tells plugging from unplugging: non-zero is cable in.
        Port(inst, kind, argument ? RQH7790_ID_CABLE_IN : RQH7790_ID_CABLE_OUT);
        return RES_OK;
    }
    case RQH7790_EVENT_INPUT_ACTIVITY: return InputActivity(inst, argument);
    case RQH7790_EVENT_TRACKING:
        // The flag is set here and cleared when the input next becomes active; an argument of 0
        // does not clear it.
        if (argument) Rqh7790Lib_Work().Tracking = 1;
        Code(inst, RQH7790_ID_TRACKING);
        return RES_OK;
    case RQH7790_EVENT_PACKET_STATUS: return PacketStatusEvent(inst);
    case RQH7790_EVENT_GAMUT: return GamutEvent(inst);
    case RQH7790_EVENT_COLOUR_DEPTH: return ColourDepthEvent(inst);
    case RQH7790_EVENT_AUDIO_LAYOUT: Code(inst, RQH7790_ID_AUDIO_LAYOUT); return RES_OK;
    case RQH7790_EVENT_ROW5: {
        // Asks for the packet status before the callback runs, while the semaphore is still held
        // from the event.
        const RESULT result = Rqh7790Lib_Reg().ReportEventState(inst, RQH7790_EVENT_PACKET_STATUS);
        Code(inst, RQH7790_ID_ROW5);
        return result;
    }
    default: return RES_OK;
    }
}

// Does not take the semaphore itself, so the register layer has to be called with it held. The
// callbacks below release it without checking.
RESULT Rqh7790Lib_EventEntry(ULONG event, UCHAR argument) {
    return Rqh7790Lib_HandleEvents(0, event, argument);
}

// Measures three times and compares each result with the table in row order; the first row that
// fits decides the round. A failed measurement returns at once and leaves the output untouched.
RESULT Rqh7790Lib_DetectFormat(ULONG inst, ULONG* format) {
    if (inst != 0) return RQH7790_LIB_BAD_INSTANCE;
    if (!format) return RQH7790_LIB_NULL_POINTER;
    const Rqh7790Config* config = Rqh7790Lib_Config(inst);
    // The table and its row count are chosen by the same test, so that a configured table is not
    // walked with the length of the built-in one.
    const Rqh7790TimingRow* rows = config->Timings ? config->Timings : RQH7790_TIMING_TABLE;
    const ULONG count = config->Timings ? config->TimingRows : RQH7790_TIMING_ROWS;
    ULONG found = HDMI_FORMAT_NONE;
    // Each round that matches overwrites the result, so the last match wins. A round without a
    // match keeps the earlier one, and NONE is returned if no round matched.
    for (ULONG round = 0; round < RQH7790_DETECT_ROUNDS; ++round) {
        ULONG field = 0;
        USHORT line = 0, sync = 0;
        Rqh7790TimingRecord record;
        const RESULT result = Rqh7790Lib_Reg().MeasureTiming(inst, &field, &line, &sync, &record);
        if (result != RES_OK) return result;
        for (ULONG i = 0; i < count; ++i) {
            const Rqh7790TimingRow& row = rows[i];
            if (!InRange(field, row.FieldMin, row.FieldMax) || !InRange(line, row.LineMin, row.LineMax))
                continue;
            // The first two rows share their periods with others and need
            // the sync width too; the second row without it is format 14.
            if (i < 2 && !InRange(sync, row.SyncMin, row.SyncMax)) {
                // Row 0 passes a wrong sync width on to the rows behind it, while row 1 ends the
                // search with the mismatch format.
                if (i == 0) continue;
                found = HDMI_FORMAT_SYNC_MISMATCH;
                break;
            }
            found = row.Format;
            break;
        }
    }
    *format = found;
    return RES_OK;
}

RESULT Rqh7790Lib_DetectFormatDelayed(ULONG inst, ULONG* format) {
    if (inst != 0) return RQH7790_LIB_BAD_INSTANCE;
    if (!format) return RQH7790_LIB_NULL_POINTER;
    // The wait comes before the semaphore is taken, so events and polls go on meanwhile. The state
    // is therefore checked after it and not before.
    Rqh7790Os_Delay(RQH7790_DETECT_DELAY_MS);
    RESULT result = Rqh7790Lib_AcquireInstance(inst);
    if (result != RES_OK) return result;
    if (!ActiveState()) {
        Rqh7790Lib_ReleaseInstance(inst);
        return RQH7790_LIB_WRONG_STATE;
    }
    ULONG detected = HDMI_FORMAT_NONE;
    result = Rqh7790Lib_DetectFormat(inst, &detected);
    // A failed measurement keeps the stored format, while the caller gets NONE together with the
    // error.
    if (result == RES_OK) Rqh7790Lib_Work().StoredFormat = detected;
    *format = detected;
    Rqh7790Lib_ReleaseInstance(inst);
    return result;
}

RESULT Rqh7790Lib_GetAudioFormat(ULONG inst, ULONG* flag, ULONG* rate) {
    if (inst != 0) return RQH7790_LIB_BAD_INSTANCE;
    if (!flag || !rate) return RQH7790_LIB_NULL_POINTER;
    RESULT result = Rqh7790Lib_AcquireInstance(inst);
    if (result != RES_OK) return result;
    UCHAR f = 0, r = 0;
    result = Rqh7790Lib_Reg().GetAudioFormat(inst, &f, &r);
    if (result == RES_OK) {
        *flag = f;
        *rate = r;
    }
    Rqh7790Lib_ReleaseInstance(inst);
    return result;
}

// The periodic work, in a fixed order: missed interrupts, the register layer's check, the AV mute
// countdown, then format and colour. From the acquire on, every exit goes through done, which
// releases the semaphore.
RESULT Rqh7790Lib_Poll(ULONG inst) {
    RESULT result = Rqh7790Lib_AcquireInstance(inst);
    if (result != RES_OK) return result;
    const Rqh7790RegisterOps& reg = Rqh7790Lib_Reg();
    Rqh7790LibState& w = Rqh7790Lib_Work();
    const auto done = [inst](RESULT code) {
        Rqh7790Lib_ReleaseInstance(inst);
        return code;
    };

    // An interrupt the line did not deliver is handled on its second sighting.
    ULONG pending = 0;
    result = reg.InterruptPending(inst, &pending);
    if (result != RES_OK) return done(result);
    // A poll that finds nothing pending resets the count, so the two sightings have to be in
    // successive polls.
    if (!pending) {
        w.PendingSightings = 0;
    } else if (++w.PendingSightings >= 2) {
        w.PendingSightings = 0;
        result = reg.HandleInterrupt(inst);
        if (result != RES_OK) return done(result);
    }
    result = reg.PeriodicCheck(inst);
    if (result != RES_OK) return done(result);

    if (w.Countdown <= RQH7790_COUNTDOWN_AV_MUTE) {
        // From 100 the value reaches 0 on the hundredth poll and the pulse is given. The next poll
        // takes 0 to 255, which is above the limit, so the counting stops.
        --w.Countdown; // 0 wraps to idle
        if (w.Countdown == 0) {
            result = Rqh7790Lib_Pulse(inst, 0, 0, 0, 0, 0, 0, 0, 128);
            if (result != RES_OK) return done(result);
        }
    }
    // Read after the interrupt handling, which may have changed the state. Both checks below use
    // this one reading.
    const bool formatSet = Rqh7790Lib_GetState(inst) == RQH7790_STATE_FORMAT_SET;
    if (formatSet && w.Polls % POLL_DETECT_EVERY == 0) {
        ULONG format = HDMI_FORMAT_NONE;
        // A failed measurement ends the poll quietly. Polls is not advanced then, so the next poll
        // tries the detection again instead of waiting four polls.
        if (Rqh7790Lib_DetectFormat(inst, &format) != RES_OK) return done(RES_OK);
        // The first format is stored by Rqh7790Lib_DetectFormatDelayed. Until then there is
        // nothing to compare with, and no pulse is given.
        if (format != w.StoredFormat && w.StoredFormat != HDMI_FORMAT_NONE) {
            w.StoredFormat = format;
            result = Rqh7790Lib_Pulse(inst, 0, 0, 0, 0, 0, 0, 1, 0);
            if (result != RES_OK) return done(result);
        }
    }
    if (formatSet && w.Polls % POLL_COLOUR_EVERY == 0) {
        UCHAR colour = 0;
        if (reg.CheckInputColour(inst, &colour) != RES_OK) return done(RES_OK);
    }
    // The counter is a byte and wraps from 255 to 0. Four divides 256, so the detection keeps its
    // rhythm; the colour check at 240 is followed by the next one after 16 polls instead of 20.
    ++w.Polls;
    return done(RES_OK);
}
