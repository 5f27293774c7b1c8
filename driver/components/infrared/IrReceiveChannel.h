// The infrared receive channel: a transfer channel copies the edge counter's
// captured timestamps into a ring of three 2 KB blocks in on-chip memory;
// a 10 ms timer polls the transfer position and turns the new timestamps into
// signed durations (µs), kept in a ring of 200 packets of up to 25 values
// that readers take at passive level.
//
// Normal mode reports demodulated marks and spaces; a mark over 50 ms is
// followed by a synthetic -250000 space. Learning mode sees the raw carrier:
// edges closer than 150 µs add up to a burst, reported as one mark, values
// come in steps of 50 µs, and the carrier is estimated from the bursts.
//
// Concurrency: Poll runs in the timer's DPC; Read at passive level. The
// decoder state and the packet ring are guarded by the channel's spin lock;
// readers wait on the data event.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/frame/os/TimerCallback.h"
#include "driver/components/infrared/IrChannelContext.h"
#include "driver/components/infrared/IrTransceiver.h"

class COsEvent;
class COsSpinLock;
class COsTimer;

class CIrReceiveChannel : public CPoolObject, public CTimerCallback {
public:
    static constexpr ULONG PACKETS = 200;
    static constexpr ULONG DEFAULT_TIMEOUT_US = 100000;
    static constexpr ULONG LONG_MARK_US = 50000;
    static constexpr LONG SYNTHETIC_SPACE_US = -250000;
    static constexpr ULONG BURST_EDGE_US = 150;

    // Status 0 once the lock and the data event exist.
    CIrReceiveChannel(const IrChannelContext& context, ULONG clockHz);
    ~CIrReceiveChannel() override;

    // Reserves the transfer channel (group 2) and takes the SRAM areas.
    RESULT Open(const IrRingArea& area);
    // (Re)starts reception: capture on, decoder reset, chain written, transfer
    // started. RES_NOT_INITIALIZED without an opened channel.
    RESULT StartReceiving(UCHAR learning, UCHAR ledPin, UCHAR ledPolarity);
    void StopReceiving();
    // The 10 ms polling timer; RES_NOT_INITIALIZED when it cannot be made.
    RESULT StartPolling();
    void StopPolling();

    void Poll();
    void OnTimer() override { Poll(); }

    // Takes waiting durations (see IrReceiveRecord); waits up to the time-out
    // for data; 0 also when nothing came (byte count 0).
    RESULT Read(IrReceiveRecord* record);
    // The channel is going: a reader waiting for data returns at once with
    // nothing, and so does every later read.
    void AbortReads();

    void SetTimeoutUs(ULONG us);
    void SetClock(ULONG hz);
    UCHAR Learning() const { return m_learning; }
    UCHAR Running() const { return ReadUCharAcquire(&m_running); }
    ULONG Status() const { return m_status; }

private:
    struct Packet {
        UCHAR complete;
        ULONG count;
        ULONG carrier;
        LONG values[IR_RECEIVE_VALUES];
    };

    // All below run under the lock.
    void Decode(ULONG timestamp);
    void CheckTimeout();
    void Emit(LONG value);
    void ClosePacket(bool complete);
    void EmptyRing();
    bool Deliverable(ULONG roomValues) const;
    void SetLed(UCHAR on);
    ULONG Microseconds(ULONG ticks) const { return ticks / m_clockMhz; }

    ULONG m_status = RES_NOT_INITIALIZED;
    IrChannelContext m_context;
    COsSpinLock* m_lock = nullptr;
    COsEvent* m_dataEvent = nullptr;
    COsTimer* m_timer = nullptr;
    ULONG m_clockHz;
    ULONG m_clockMhz;
    ULONG m_channel = 0;
    ULONG m_controlWord = 0;
    UCHAR m_opened = 0;
    UCHAR volatile m_running = 0; // read by the polling DPC
    UCHAR volatile m_aborted = 0; // readers return without waiting
    IrRingArea m_area = {};

    // Decoder.
    ULONG m_readPosition = 0;
    ULONG m_timeoutUs = DEFAULT_TIMEOUT_US;
    UCHAR m_firstEdge = 1;
    UCHAR m_level = 0;
    UCHAR m_learning = 0;
    ULONG m_previous = 0;
    ULONG m_burstTicks = 0; // counter ticks
    ULONG m_burstEdges = 0;
    ULONG m_carrierTicks = 0;
    ULONG m_carrierEdges = 0;
    ULONG m_carrierEstimate = 0;
    UCHAR m_ledPin = 0xFF;
    UCHAR m_ledPolarity = 0;
    UCHAR m_ledOn = 0;

    // Packet ring: packets from m_readPacket up to m_writePacket are closed;
    // m_writePacket is the one being filled.
    Packet m_packets[PACKETS] = {};
    ULONG m_writePacket = 0;
    ULONG m_readPacket = 0;
    ULONG m_readOffset = 0; // values of the read packet already taken
};
