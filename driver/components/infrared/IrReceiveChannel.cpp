/*
 * Turns edge timestamps from on-chip memory into packets of signed durations and hands them to
 * readers. Open must succeed before StartReceiving, and StartPolling is needed before anything is
 * decoded. On each timer tick Poll passes new timestamps to Decode and then runs CheckTimeout;
 * both report through Emit, which fills the current packet and lets ClosePacket move to the next.
 * Read takes values from the other end of the packet ring, under the same spin lock, and sleeps on
 * the data event while too little is waiting.
 */
#include "driver/components/infrared/IrReceiveChannel.h"

#include "driver/bridge/Gpio.h"
#include "driver/bridge/OnChipMemory.h"
#include "driver/bridge/TransferChannels.h"
#include "driver/components/infrared/InfraredControlRegisters.h"
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/OsTimer.h"

namespace {

constexpr ULONG kCaptureOn = 0xC0;
constexpr ULONG kPollMs = 10;

// Rounds to the nearest multiple of 50, halves away from zero. Division truncates towards zero, so
// the bias takes the sign of the value: 130 becomes 155 / 50 * 50 = 150, -130 becomes -150, and 20
// becomes 0, which Emit then drops.
LONG RoundTo50(LONG v) {
    const LONG biased = v >= 0 ? v + 25 : v - 25;
    return biased / 50 * 50;
}

} // namespace

// The MHz figure is a divisor in Microseconds, so a clock below 1 MHz counts as 1 rather than 0.
CIrReceiveChannel::CIrReceiveChannel(const IrChannelContext& context, ULONG clockHz)
    : m_context(context), m_clockHz(clockHz), m_clockMhz(clockHz / 1000000 ? clockHz / 1000000 : 1) {
    if (!context.Os || !context.Sram || !context.Transfer || !context.Control) return;
    m_lock = context.Os->CreateSpinLock();
    m_dataEvent = context.Os->CreateEvent();
    if (m_lock && m_dataEvent) m_status = RES_OK;
}

// The order matters: the timer goes first because its DPC uses the lock, the event and the
// transfer channel. Only then is the transfer stopped, its channel closed and the rest freed.
CIrReceiveChannel::~CIrReceiveChannel() {
    StopPolling();
    delete m_timer; // waits for a running DPC
    m_timer = nullptr;
    StopReceiving();
    if (m_opened) m_context.Transfer->CloseChannel(m_channel);
    delete m_dataEvent;
    delete m_lock;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CIrReceiveChannel::Open(const IrRingArea& area) {
    if (m_status != RES_OK) return m_status;
    TransferChannelDescriptor d = {};
    d.Group = TRANSFER_GROUP_0_TO_5;
    d.FlowControl = TRANSFER_FLOW_PERIPHERAL_TO_MEMORY;
    d.RequestSelect = IR_REQUEST_RECEIVE;
    d.Width = TRANSFER_WIDTH_32;
    // Only the destination advances; each word is read from the same capture register.
    d.DestinationIncrement = 1;
    d.ErrorInterrupt = 1;
    RESULT result = m_context.Transfer->OpenChannel(&d, &m_channel, &m_controlWord);
    if (result != RES_OK) return result;
    m_area = area;
    m_opened = 1;
    return RES_OK;
}

void CIrReceiveChannel::SetLed(UCHAR on) {
    // 0xFF stands for no LED pin. Emit calls this for each value, so the pin is written only when
    // the state changes.
    if (m_ledPin == 0xFF || !m_context.Gpio || m_ledOn == on) return;
    m_context.Gpio->SetPin(m_ledPin, on);
    m_ledOn = on;
}

RESULT CIrReceiveChannel::StartReceiving(UCHAR learning, UCHAR ledPin, UCHAR ledPolarity) {
    if (m_status != RES_OK) return m_status;
    if (!m_opened) return RES_NOT_INITIALIZED;
    CInfraredControlRegisters* regs = m_context.Control;
    regs->ReceiveSetup.Write(kCaptureOn);

    m_lock->Acquire();
    m_learning = learning;
    m_ledPin = ledPin;
    m_ledPolarity = ledPolarity;
    EmptyRing();
    m_readPosition = m_area.RingStart;
    m_firstEdge = 1;
    m_level = 0;
    // Baseline for the first difference; Decode discards that first duration anyway.
    m_previous = regs->Counter.Read();
    m_burstTicks = m_burstEdges = 0;
    m_carrierTicks = m_carrierEdges = m_carrierEstimate = 0;
    m_lock->Release();

    const ULONG blockWords = IR_RING_BLOCK_BYTES / 4;
    // Each descriptor holds source, destination, next descriptor and control word with the word
    // count. The modulo links the last one back to the first, so the transfer circles the ring
    // without being restarted.
    for (ULONG k = 0; k < IR_DESCRIPTORS; ++k) {
        const ULONG at = m_area.DescriptorArea + k * IR_DESCRIPTOR_BYTES;
        const ULONG next = m_area.DescriptorArea + ((k + 1) % IR_DESCRIPTORS) * IR_DESCRIPTOR_BYTES;
        m_context.Sram->WriteWord(at, regs->Capture.Address());
        m_context.Sram->WriteWord(at + 4, m_area.RingStart + k * IR_RING_BLOCK_BYTES);
        m_context.Sram->WriteWord(at + 8, next);
        m_context.Sram->WriteWord(at + 12, m_controlWord | blockWords);
    }
    regs->StatusClear.Write(regs->InterruptStatus.Read());
    // The first block is started directly and continues at descriptor 1; descriptor 0 comes into
    // use when the chain has gone round once.
    const TransferLink first = {regs->Capture.Address(), m_area.RingStart, m_area.DescriptorArea + IR_DESCRIPTOR_BYTES,
                                m_controlWord | blockWords};
    RESULT result = m_context.Transfer->StartChannel(m_channel, &first);
    // Set only after the transfer has started, because Poll ignores the channel until then.
    if (result == RES_OK) WriteUCharRelease(&m_running, 1);
    return result;
}

void CIrReceiveChannel::StopReceiving() {
    if (!Running()) return;
    WriteUCharRelease(&m_running, 0);
    m_context.Transfer->StopChannel(m_channel);
}

RESULT CIrReceiveChannel::StartPolling() {
    if (m_status != RES_OK) return m_status;
    // The timer is made once and kept across StopPolling, until the destructor deletes it.
    if (!m_timer) m_timer = m_context.Os->CreateTimer();
    if (!m_timer) return RES_NOT_INITIALIZED;
    m_timer->Start(kPollMs, TRUE, this);
    return RES_OK;
}

void CIrReceiveChannel::StopPolling() {
    if (m_timer) m_timer->Start(0, FALSE, this);
}

void CIrReceiveChannel::SetTimeoutUs(ULONG us) {
    // Needs a channel whose status is RES_OK, since the lock is used unchecked. The polling DPC
    // reads the time-out while holding it.
    m_lock->Acquire();
    m_timeoutUs = us;
    m_lock->Release();
}

void CIrReceiveChannel::SetClock(ULONG hz) {
    m_lock->Acquire();
    m_clockHz = hz;
    m_clockMhz = hz / 1000000 ? hz / 1000000 : 1;
    m_lock->Release();
}

void CIrReceiveChannel::Poll() {
    if (m_status != RES_OK || !Running()) return;
    ULONG source = 0, destination = 0;
    if (m_context.Transfer->GetChannelStatus(m_channel, &source, &destination) != RES_OK) return;
    const ULONG position = destination & ~3u;
    const ULONG ringEnd = m_area.RingStart + IR_RING_BYTES;
    m_lock->Acquire();
    // The loop ends only when the read position meets this one, and the read position stays inside
    // the ring. A position outside, such as the ring end itself, would never be met, so it is left
    // for a later poll.
    if (position >= m_area.RingStart && position < ringEnd) {
        while (m_readPosition != position) {
            ULONG timestamp = 0;
            // A failed read leaves the position where it is, so the same timestamp is tried again
            // on the next poll.
            if (m_context.Sram->ReadWord(m_readPosition, &timestamp) != RES_OK) break;
            Decode(timestamp);
            m_readPosition += 4;
            if (m_readPosition >= ringEnd) m_readPosition = m_area.RingStart;
        }
    }
    // Runs after the new edges are decoded, so that silence is measured from the latest of them.
    CheckTimeout();
    m_lock->Release();
}

void CIrReceiveChannel::Decode(ULONG timestamp) {
    // Unsigned subtraction survives a counter wrap: 0x10 - 0xFFFFFFF0 gives 0x20, or 32 ticks.
    const ULONG ticks = timestamp - m_previous;
    const ULONG d = Microseconds(ticks);
    m_previous = timestamp;
    // Both tests are needed. When an edge ends a space longer than the time-out, Emit sets
    // m_firstEdge, but that edge has also begun the next mark and m_level is 1 by then; the
    // following edge must be measured, not swallowed. After CheckTimeout has closed a burst the
    // level is 0, and the next edge only starts the mark.
    if (m_firstEdge && m_level == 0) {
        // The first edge of a burst only starts the mark.
        m_level = 1;
        m_firstEdge = 0;
        return;
    }
    m_firstEdge = 0;
    if (!m_learning) {
        if (m_level) {
            Emit((LONG)d);
            if (d > LONG_MARK_US) {
                m_level = 0;
                // At the default time-out of 100000 this value counts as an end of burst, so Emit
                // closes the packet here.
                Emit(SYNTHETIC_SPACE_US);
            }
        } else {
            Emit(-(LONG)d);
        }
        m_level ^= 1;
        return;
    }
    // A burst adds up in counter ticks: carrier half periods are not whole
    // microseconds (13.9 at 36 kHz), and adding them up truncated would make
    // the mark some 6 % short and the carrier as much too high.
    if (d < BURST_EDGE_US) {
        m_burstTicks += ticks;
        ++m_burstEdges;
        return;
    }
    // The estimate uses the carrier totals from before this burst: two
    // edges per carrier cycle.
    if (m_carrierEdges > 5 && m_carrierTicks != 0)
        m_carrierEstimate = (ULONG)((ULONGLONG)m_carrierEdges * m_clockHz / (2 * (ULONGLONG)m_carrierTicks));
    Emit((LONG)Microseconds(m_burstTicks));
    Emit(-(LONG)d);
    m_carrierTicks += m_burstTicks;
    m_carrierEdges += m_burstEdges;
    m_burstTicks = m_burstEdges = 0;
}

void CIrReceiveChannel::CheckTimeout() {
    // Between bursts there is nothing to close. Emit sets this flag once the final space is
    // reported, so silence is not reported again on each poll.
    if (m_firstEdge) return;
    const ULONG d = Microseconds(m_context.Control->Counter.Read() - m_previous);
    if (d <= m_timeoutUs) return;
    if (!m_learning) {
        Emit(m_level ? (LONG)d : -(LONG)d);
    } else {
        Emit((LONG)Microseconds(m_burstTicks));
        Emit(-(LONG)d);
        m_burstTicks = m_burstEdges = 0;
    }
    m_level = 0;
}

// Stores one duration and decides whether it ends the packet. A space longer than the time-out is
// kept as the last value and closes the packet as complete; a packet that reaches 25 values
// without one is closed as incomplete, and the burst runs on in the next.
void CIrReceiveChannel::Emit(LONG value) {
    if (m_learning) value = RoundTo50(value);
    const bool endOfBurst = value < 0 && (ULONG)(-value) > m_timeoutUs;
    if (endOfBurst) {
        m_carrierTicks = m_carrierEdges = 0;
        SetLed(0);
    } else if (!m_ledOn) {
        SetLed(1);
    }
    Packet& p = m_packets[m_writePacket];
    if (value > 0 && (ULONG)value > m_timeoutUs) {
        // A mark longer than the time-out starts the packet afresh (what a
        // reader already took of it stays taken).
        p.count = 0;
        // Otherwise the offset would point past the emptied packet and its new values would be
        // skipped.
        if (m_readPacket == m_writePacket) m_readOffset = 0;
    }
    if (value != 0) p.values[p.count++] = value;
    if (endOfBurst) {
        ClosePacket(true);
        m_firstEdge = 1;
    } else if (p.count == IR_RECEIVE_VALUES) {
        ClosePacket(false);
    }
    m_dataEvent->Set(FALSE);
}

void CIrReceiveChannel::ClosePacket(bool complete) {
    Packet& p = m_packets[m_writePacket];
    p.complete = complete ? 1 : 0;
    p.carrier = m_learning ? m_carrierEstimate : 0;
    const ULONG next = (m_writePacket + 1) % PACKETS;
    // One packet is always kept free, because equal indexes mean that no closed packet is waiting.
    // With the reader at 0 and the writer at 199, next is 0 and the ring is full.
    if (next == m_readPacket) {
        // Overflow: drop everything and start again at the next edge.
        EmptyRing();
        m_firstEdge = 1;
        return;
    }
    m_writePacket = next;
    // The slot may still hold values from an earlier round.
    m_packets[next].count = 0;
    m_packets[next].complete = 0;
}

void CIrReceiveChannel::EmptyRing() {
    // Resetting packet 0 is enough: ClosePacket clears each later one as the writer reaches it.
    m_writePacket = m_readPacket = m_readOffset = 0;
    m_packets[0].count = 0;
    m_packets[0].complete = 0;
}

// A complete packet, or as many waiting values as the reader has room for;
// the values of the packet still being filled count as waiting.
bool CIrReceiveChannel::Deliverable(ULONG roomValues) const {
    ULONG waiting = m_packets[m_writePacket].count;
    for (ULONG i = m_readPacket; i != m_writePacket; i = (i + 1) % PACKETS) {
        if (m_packets[i].complete) return true;
        waiting += m_packets[i].count;
    }
    // The count includes values already taken from the read packet, so the offset is added to the
    // other side. With 25 values in the read packet, 10 of them taken, and 10 in the packet being
    // filled, 35 >= 25 + 10 satisfies a room of 25.
    return roomValues != 0 && waiting >= roomValues + m_readOffset;
}

void CIrReceiveChannel::AbortReads() {
    // Set before the event: a reader that cleared the event and waits sees
    // the signal, one that has not looked yet sees the flag.
    WriteUCharRelease(&m_aborted, 1);
    if (m_dataEvent) m_dataEvent->Set(FALSE);
}

// Copies values across incomplete packets until the room is full, a complete packet ends or the
// packet being filled is used up. EndFlag is set only together with the last value of a complete
// packet.
RESULT CIrReceiveChannel::Read(IrReceiveRecord* record) {
    if (m_status != RES_OK) return m_status;
    if (!record) return RES_NULL_ARG;
    // Rounds down to whole values: 103 bytes give room for 25.
    ULONG roomValues = (record->ByteCount & ~3u) / 4;
    if (roomValues > IR_RECEIVE_VALUES) roomValues = IR_RECEIVE_VALUES; // the record's own size
    for (;;) {
        m_lock->Acquire();
        if (ReadUCharAcquire(&m_aborted)) {
            m_lock->Release();
            record->ByteCount = 0;
            record->EndFlag = 0;
            return RES_OK;
        }
        if (Deliverable(roomValues)) {
            ULONG n = 0;
            UCHAR end = 0;
            ULONG carrier = 0;
            while (n < roomValues) {
                const Packet& p = m_packets[m_readPacket];
                const ULONG before = n;
                while (m_readOffset < p.count && n < roomValues) record->Data[n++] = p.values[m_readOffset++];
                if (m_readPacket == m_writePacket) {
                    // The packet being filled: its values so far, with the
                    // carrier its closing would record; it stays open.
                    if (n != before) carrier = m_learning ? m_carrierEstimate : 0;
                    break;
                }
                carrier = p.carrier;
                // The room ran out inside this packet; m_readOffset marks where the next read goes
                // on.
                if (m_readOffset < p.count) break;
                const bool complete = p.complete != 0;
                m_readPacket = (m_readPacket + 1) % PACKETS;
                m_readOffset = 0;
                if (complete) {
                    end = 1;
                    break;
                }
            }
            m_lock->Release();
            record->ByteCount = n * 4;
            record->EndFlag = end;
            record->CarrierHz = carrier;
            return RES_OK;
        }
        // Cleared under the lock that Emit holds when it sets the event, so a value arriving after
        // the check above still wakes the wait below.
        m_dataEvent->Clear();
        const ULONG waitMs = m_timeoutUs / 1000;
        m_lock->Release();
        // Each wake-up checks again and may wait the full time once more. If the wait fails,
        // values too few to fill the room stay in the ring for a later read.
        if (m_dataEvent->Wait(waitMs ? waitMs : 1) != RES_OK) {
            record->ByteCount = 0;
            record->EndFlag = 0;
            return RES_OK;
        }
    }
}
