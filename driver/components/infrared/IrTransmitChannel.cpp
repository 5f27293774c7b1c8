/*
 * Sends infrared marks and spaces as a list of compare values that a transfer channel feeds from
 * an on-chip ring into one of two compare registers. Open claims the channel and the ring; Send
 * then builds the whole edge list, copies it into the ring block by block and starts the transfer
 * after the first block. Service and Deferred count finished blocks, and Send waits on that count
 * before it reuses a ring slot. The list, the count and the flags are members without a lock, so
 * only one Send may run at a time.
 */
#include "driver/components/infrared/IrTransmitChannel.h"

#include "driver/bridge/OnChipMemory.h"
#include "driver/bridge/TransferChannels.h"
#include "driver/components/infrared/InfraredControlRegisters.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/Registry.h"

namespace {

constexpr ULONG kSendMask[2] = {0x30, 0xC0};

} // namespace

// A failure shows only in m_status, which becomes RES_OK once the event, the delay and the edge
// list all exist. Open and Send return any other status to their caller.
CIrTransmitChannel::CIrTransmitChannel(const IrChannelContext& context, ULONG clockHz, ULONG index)
    : m_context(context), m_clockHz(clockHz), m_index(index) {
    if (!context.Os || !context.Sram || !context.Transfer || !context.Control || index > 1) return;
    CRegistry* registry = context.Os->CreateRegistry(nullptr);
    if (registry) {
        ULONG entries = DEFAULT_MEMORY_ENTRIES;
        registry->ReadDword("TX_MemorySize", &entries, "IR_Decoder", DEFAULT_MEMORY_ENTRIES);
        // Zero or a value above the maximum falls back to the default, so the registry cannot ask
        // for an empty or oversized list.
        m_capacity = (entries == 0 || entries > MAX_MEMORY_ENTRIES) ? DEFAULT_MEMORY_ENTRIES : entries;
        delete registry;
    }
    m_completion = context.Os->CreateEvent();
    m_delay = context.Os->CreateDelay();
    m_edges = static_cast<ULONG*>(AllocZeroed((SIZE_T)m_capacity * sizeof(ULONG)));
    if (m_completion && m_delay && m_edges) m_status = RES_OK;
}

CIrTransmitChannel::~CIrTransmitChannel() {
    if (m_opened) {
        // The handler goes before the channel and before the event, because Deferred signals that
        // event.
        m_context.Transfer->UnregisterHandler(m_channel, this);
        m_context.Transfer->CloseChannel(m_channel);
    }
    FreeMemory(m_edges);
    delete m_delay;
    delete m_completion;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CIrTransmitChannel::Open(const IrRingArea& area) {
    if (m_status != RES_OK) return m_status;
    TransferChannelDescriptor d = {};
    d.Group = TRANSFER_GROUP_0_TO_5;
    d.FlowControl = TRANSFER_FLOW_MEMORY_TO_PERIPHERAL;
    d.RequestSelect = m_index == 0 ? IR_REQUEST_TRANSMIT_0 : IR_REQUEST_TRANSMIT_1;
    d.Width = TRANSFER_WIDTH_32;
    d.SourceIncrement = 1;
    // Deferred counts finished blocks from this interrupt; without it Send would wait in vain.
    d.TerminalCountInterrupt = 1;
    d.ErrorInterrupt = 1;
    RESULT result = m_context.Transfer->OpenChannel(&d, &m_channel, &m_controlWord);
    if (result != RES_OK) return result;
    // Set only after the channel was opened, so the destructor never closes one it did not get.
    m_area = area;
    m_opened = 1;
    return RES_OK;
}

RESULT CIrTransmitChannel::Service(PVOID data, ULONG size) {
    // Errors are not counted: the block wait then runs into its time-out.
    if (!data || size != sizeof(ULONG) || TransferEventIsError(*static_cast<ULONG*>(data))) return RES_INVALID_ARG;
    return RES_OK;
}

RESULT CIrTransmitChannel::Deferred(PVOID, ULONG) {
    // Counts first and signals second, so that a woken waiter finds the new count.
    InterlockedIncrement(&m_completed);
    m_completion->Set(FALSE);
    return RES_OK;
}

// Sleeps whole milliseconds and drops the rest: 2500 us becomes 2 ms, 999 us no sleep at all. Long
// times are split into steps the delay object accepts.
void CIrTransmitChannel::SleepUs(ULONG us) {
    ULONG ms = us / 1000;
    while (ms > 0) {
        const ULONG step = ms > (ULONG)OS_DELAY_MAX_SLEEP_MS ? (ULONG)OS_DELAY_MAX_SLEEP_MS : ms;
        m_delay->SleepMs((LONG)step);
        ms -= step;
    }
}

RESULT CIrTransmitChannel::Append(ULONGLONG t) {
    if (m_edgeCount >= m_capacity) {
        // Grow for the next send; this one fails.
        m_error = 1;
        const ULONG capacity = m_capacity + GROWTH_ENTRIES;
        ULONG* grown = static_cast<ULONG*>(AllocZeroed((SIZE_T)capacity * sizeof(ULONG)));
        if (grown) {
            // The old entries need not be copied, because BuildEdges starts again from an empty
            // list. If the allocation fails, the old buffer stays in use.
            FreeMemory(m_edges);
            m_edges = grown;
            m_capacity = capacity;
        }
        return RES_NO_MEMORY;
    }
    m_edges[m_edgeCount++] = (ULONG)t;
    return RES_OK;
}

// Turns durations in microseconds into counter ticks from the start of the send. The values must
// begin with a mark and alternate, since a mark relies on the on-edge recorded before it.
RESULT CIrTransmitChannel::BuildEdges(const LONG* values, ULONG count, ULONG periodUs) {
    const ULONGLONG kHz = m_clockHz / 1000;
    const ULONGLONG mhz = m_clockHz / 1000000;
    // Widened before the addition, so a period near the top of the 32-bit range cannot wrap to a
    // cycle of 0 and be divided by.
    const ULONGLONG cycleUs = (ULONGLONG)periodUs + 2;
    // At 54 MHz a period of 24 gives 26 x 54000 / 2000 = 702 ticks.
    const ULONGLONG half = cycleUs * kHz / 2000;
    ULONGLONG t = 0;
    m_edgeCount = 0;
    // The output turns on at compare value 0: every mark begins with its
    // on-edge already in the list (this one, or the one its space recorded).
    RESULT result = Append(0);
    for (ULONG i = 0; i < count && result == RES_OK; ++i) {
        const LONG v = values[i];
        if (v <= 0) {
            // Negated in 64 bits, because the lowest LONG has no positive counterpart in 32.
            t += mhz * (ULONGLONG)(-(LONGLONG)v);
            result = Append(t);
            continue;
        }
        const ULONGLONG cycles = periodUs ? (ULONGLONG)v / cycleUs : 0;
        // Without a carrier, or with room for fewer than two cycles, the mark is one unbroken
        // pulse: 51 us at a cycle of 26 gives 51 x 54 = 2754 ticks.
        if (periodUs == 0 || cycles < 2 || half == 0) {
            t += (ULONGLONG)v * kHz / 1000;
            result = Append(t);
            continue;
        }
        // The first cycle skips its on-edge, which is already listed, so ten cycles add 19
        // entries. A remainder shorter than a cycle is dropped: 270 us is sent as 260.
        for (ULONGLONG c = 0; c < cycles && result == RES_OK; ++c) {
            if (c > 0) result = Append(t);
            if (result == RES_OK) result = Append(t + half);
            t += 2 * half;
        }
    }
    return result;
}

// Writes four words: source, destination, next descriptor and control word with the entry count.
// The chain wraps around the slots, and a next of 0 ends it.
void CIrTransmitChannel::WriteDescriptor(ULONG slot, ULONG entries, bool last) {
    const ULONG at = m_area.DescriptorArea + slot * IR_DESCRIPTOR_BYTES;
    const ULONG next = m_area.DescriptorArea + ((slot + 1) % IR_DESCRIPTORS) * IR_DESCRIPTOR_BYTES;
    CRegister& compare = m_index == 0 ? m_context.Control->Compare0 : m_context.Control->Compare1;
    m_context.Sram->WriteWord(at, m_area.RingStart + slot * IR_RING_BLOCK_BYTES);
    m_context.Sram->WriteWord(at + 4, compare.Address());
    m_context.Sram->WriteWord(at + 8, last ? 0 : next);
    m_context.Sram->WriteWord(at + 12, (m_controlWord & ~TRANSFER_CONTROL_COUNT_MASK) | entries);
}

bool CIrTransmitChannel::WaitCompletions(LONG target, ULONG ms) {
    for (;;) {
        if (ReadAcquire(&m_completed) >= target) return true;
        // The count is read again after the clear, so a completion that arrived between the first
        // read and the clear is not slept through. The time-out holds for each wait, not for the
        // whole call.
        m_completion->Clear();
        if (ReadAcquire(&m_completed) >= target) return true;
        if (m_completion->Wait(ms) != RES_OK) return ReadAcquire(&m_completed) >= target;
    }
}

RESULT CIrTransmitChannel::Send(const IrTransmitRecord* record, ULONG idleLevel) {
    if (m_status != RES_OK) return m_status;
    if (!record) return RES_NULL_ARG;
    if (!m_opened || m_running) return RES_NOT_INITIALIZED;
    const ULONG entries = record->ByteCount / 4;
    // The upper limit also protects the fixed array on the stack below.
    if (entries == 0 || record->ByteCount > IR_RING_BYTES || entries > IR_TRANSMIT_VALUES)
        return RES_BAD_BYTE_COUNT;
    CInfraredControlRegisters* regs = m_context.Control;

    ULONG first = 0;
    // Leading spaces are slept through, because the edge list has to begin with a mark.
    while (first < entries && record->Data[first] <= 0) {
        SleepUs((ULONG)(-(LONGLONG)record->Data[first]));
        ++first;
    }
    if (first == entries) return RES_OK;

    regs->Control.Write(IR_UNIT_STOP);
    regs->Control.Write(IR_UNIT_RESET);
    LONG values[IR_TRANSMIT_VALUES];
    const ULONG count = entries - first;
    for (ULONG i = 0; i < count; ++i) values[i] = record->Data[first + i];
    // With more chunks to come, a closing space longer than 400 us is cut by 200: -500 becomes
    // -300, while -400 stays.
    if (record->MoreChunks && values[count - 1] < -400) values[count - 1] += 200;

    m_error = 0;
    RESULT result = BuildEdges(values, count, record->CarrierPeriodUs);
    if (result != RES_OK) return result;

    const ULONG sent = m_edgeCount - 1; // the edge at 0 is where the output starts
    const ULONG blocks = (sent + BLOCK_ENTRIES - 1) / BLOCK_ENTRIES;
    // Kept at 1 or more because the wait time below divides by it.
    const ULONG mhz = m_clockHz / 1000000 ? m_clockHz / 1000000 : 1;
    const ULONG repeats = record->RepeatCount ? record->RepeatCount : 1;
    CRegister& compare = m_index == 0 ? regs->Compare0 : regs->Compare1;
    m_running = 1;
    for (ULONG r = 0; r < repeats && !m_error && blocks; ++r) {
        InterlockedExchange(&m_completed, 0);
        m_completion->Clear();
        for (ULONG b = 0; b < blocks && !m_error; ++b) {
            const ULONG slot = b % IR_DESCRIPTORS;
            // Block b reuses the slot of block b - IR_DESCRIPTORS, which must have finished first;
            // the first reuse therefore waits for one completion.
            if (b >= IR_DESCRIPTORS && !WaitCompletions((LONG)(b - IR_DESCRIPTORS + 1), 1100)) {
                m_error = 1;
                break;
            }
            const ULONG firstEntry = 1 + b * BLOCK_ENTRIES;
            const ULONG n = (sent - b * BLOCK_ENTRIES) < BLOCK_ENTRIES ? sent - b * BLOCK_ENTRIES : BLOCK_ENTRIES;
            const ULONG base = m_area.RingStart + slot * IR_RING_BLOCK_BYTES;
            for (ULONG i = 0; i < n; ++i) m_context.Sram->WriteWord(base + 4 * i, m_edges[firstEntry + i]);
            const bool last = b + 1 == blocks;
            if (last && n < BLOCK_ENTRIES) m_context.Sram->WriteWord(base + 4 * n, 0);
            WriteDescriptor(slot, n, last);
            if (b == 0) {
                // Registered once: repeats keep the handler, and so does a chunk that continues an
                // earlier one.
                if (r == 0 && !m_continuing) m_context.Transfer->RegisterHandler(m_channel, 1, this);
                regs->Output.Write(kSendMask[m_index]);
                // This is the edge at 0, written by hand, which is why the blocks start at entry
                // 1.
                compare.Write(0);
                const TransferLink link = {base, compare.Address(),
                                           last ? 0 : m_area.DescriptorArea + IR_DESCRIPTOR_BYTES,
                                           (m_controlWord & ~TRANSFER_CONTROL_COUNT_MASK) | n};
                if (m_context.Transfer->StartChannel(m_channel, &link) != RES_OK) {
                    m_error = 1;
                    break;
                }
                // The counter starts last, once output, compare register and channel are ready.
                // Later blocks are filled while it runs.
                regs->Control.Write(IR_UNIT_RUN);
            }
        }
        if (!m_error) {
            const ULONGLONG remainingMs = (ULONGLONG)m_edges[m_edgeCount - 1] / mhz / 1000;
            // A last edge at 1,403,298 ticks is 25 ms at 54 MHz, so the wait is 125 ms; it never
            // exceeds 1100.
            const ULONG waitMs = (ULONG)(remainingMs < 1000 ? remainingMs : 1000) + 100;
            if (!WaitCompletions((LONG)blocks, waitMs)) m_error = 1;
        }
        m_context.Transfer->StopChannel(m_channel);
        if (r + 1 < repeats) {
            regs->Control.Write(regs->Control.Read() & ~1u);
            regs->Control.Write(IR_UNIT_RESET);
            regs->Output.Write(0);
        }
    }

    if (record->MoreChunks && !m_error) {
        // More chunks follow: pause with the output released and the
        // completion client kept.
        regs->Control.Write(IR_UNIT_STOP);
        regs->Output.Write(0);
        regs->Word00C.Write(0);
        m_continuing = 1;
    } else {
        // Restore the idle output and park the compare registers behind the counter.
        regs->Output.Write(idleLevel);
        regs->Output.Write(0);
        const ULONG parked = regs->Counter.Read() - 1;
        regs->Compare0.Write(parked);
        regs->Compare1.Write(parked);
        regs->Word00C.Write(0);
        m_context.Transfer->UnregisterHandler(m_channel, this);
        regs->Control.Write(IR_UNIT_RUN);
        // A failed chunk comes this way too, even with more to follow, so the next send registers
        // its handler anew.
        m_continuing = 0;
    }
    m_running = 0;
    // A time-out or a refused channel start is also reported as RES_NO_MEMORY.
    return m_error ? (RESULT)RES_NO_MEMORY : RES_OK;
}
