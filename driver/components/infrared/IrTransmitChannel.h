// An infrared transmit channel: turns a record's durations into compare
// timestamps of the edge counter (synthesising the carrier itself) and has a
// transfer channel feed them, in blocks of up to 512 through a ring of three
// 2 KB blocks in on-chip memory, to its emitter's compare register, which
// toggles the output at each one. Block completions come back as the
// transfer unit's terminal-count events (this object is the channel's
// completion client).
#pragma once

#include "platform/nt.h"
#include "driver/bridge/InterruptController.h"
#include "driver/components/infrared/IrChannelContext.h"
#include "driver/components/infrared/IrTransceiver.h"

class COsDelay;
class COsEvent;

class CIrTransmitChannel : public CInterruptHandler {
public:
    static constexpr ULONG BLOCK_ENTRIES = 512;
    static constexpr ULONG DEFAULT_MEMORY_ENTRIES = 0x14000;
    static constexpr ULONG MAX_MEMORY_ENTRIES = 8192000;
    static constexpr ULONG GROWTH_ENTRIES = 4096;

    // index 0 or 1: the emitter. Reads "TX_MemorySize" under "IR_Decoder".
    CIrTransmitChannel(const IrChannelContext& context, ULONG clockHz, ULONG index);
    ~CIrTransmitChannel() override;

    RESULT Open(const IrRingArea& area);
    // Sends one record: RES_NOT_INITIALIZED not opened or already running;
    // RES_BAD_BYTE_COUNT a byte count outside 4..ring size or beyond the
    // record; RES_NO_MEMORY edge list overflow or a block time-out.
    RESULT Send(const IrTransmitRecord* record, ULONG idleLevel);

    // Completion client of the transfer channel.
    RESULT Service(PVOID data, ULONG size) override;
    RESULT Deferred(PVOID data, ULONG size) override;

    void SetClock(ULONG hz) { m_clockHz = hz; }
    ULONG Status() const { return m_status; }
    ULONG EdgeCount() const { return m_edgeCount; }
    UCHAR Continuing() const { return m_continuing; }
    const ULONG* Edges() const { return m_edges; }

private:
    // RES_NO_MEMORY when the list overflows (then grown for the next send).
    RESULT BuildEdges(const LONG* values, ULONG count, ULONG periodUs);
    RESULT Append(ULONGLONG t);
    void WriteDescriptor(ULONG slot, ULONG entries, bool last);
    // Waits until `target` blocks completed; false on time-out.
    bool WaitCompletions(LONG target, ULONG ms);
    void SleepUs(ULONG us);

    ULONG m_status = RES_NOT_INITIALIZED;
    IrChannelContext m_context;
    ULONG m_clockHz;
    ULONG m_index;
    ULONG m_channel = 0;
    ULONG m_controlWord = 0;
    UCHAR m_opened = 0;
    UCHAR m_running = 0;
    UCHAR m_error = 0;
    UCHAR m_continuing = 0; // a chunk of a longer transmission went out
    IrRingArea m_area = {};
    COsEvent* m_completion = nullptr;
    COsDelay* m_delay = nullptr;
    ULONG* m_edges = nullptr;
    ULONG m_capacity = DEFAULT_MEMORY_ENTRIES;
    ULONG m_edgeCount = 0;
    LONG volatile m_completed = 0;
};
