// The 5631 transfer unit (block 0x107000): eight DMA channels that move words
// between chip registers and the on-chip memory along chains of links kept
// in that memory. The unit is an interrupt controller for its channels: it
// registers itself with the bridge's controller on vector 64 while any
// channel runs and hands terminal-count and error events to the client
// handler of each channel.
//
// Client events: the client's Service gets a pointer to a ULONG (size 4)
// holding a transfer event, TransferEvent(channel) for a terminal count and
// TransferErrorEvent(channel) for an error (the error flag keeps an error on
// channel 0 apart from a completion). A Service result of 0 counts the event;
// the unit's Deferred then calls the client's Deferred once per counted
// event with the channel number.
//
// Concurrency: OpenChannel, CloseChannel and handler changes hold the unit's
// spin lock; handler changes also run synchronised with the ISR once
// SetInterruptSync was given the connected interrupt. StartChannel and
// StopChannel are called from the client's serialised paths. Pending counts
// change only through interlocked operations.
#pragma once

#include "platform/nt.h"
#include "driver/bridge/TransferChannels.h"

class CClockPowerRegisters5631;
class COsServicesBase;
class COsSpinLock;
class CSramWindow;
class CTransferUnitRegisters;

constexpr ULONG TRANSFER_UNIT_VECTOR = 64;
constexpr ULONG TRANSFER_CHANNELS = 8;
class CTransferUnit : public CTransferChannels {
public:
    // Needs all five objects (none owned); enables the unit (0x030 := 1).
    CTransferUnit(COsServicesBase* os, CTransferUnitRegisters* registers, CClockPowerRegisters5631* clockPower,
                  CSramWindow* sram, CInterruptController* controller, ULONG vector = TRANSFER_UNIT_VECTOR);
    // Disables the unit; leaves it in power state 3.
    ~CTransferUnit() override;

    // Reserves the lowest free channel of the descriptor's group and computes
    // its words; nothing reaches the hardware. RES_INVALID_ARG null out or
    // bad group, RES_NO_MEMORY none free.
    RESULT OpenChannel(const TransferChannelDescriptor* descriptor, ULONG* channel, ULONG* controlWord) override;
    // Frees the channel (does not stop it).
    RESULT CloseChannel(ULONG channel) override;
    // Starts the channel on its first link: RES_INVALID_ARG bad channel or
    // not in D0, RES_CHANNEL_ENABLED when the hardware still shows it
    // enabled, or the controller's registration failure.
    RESULT StartChannel(ULONG channel, const TransferLink* first) override;
    RESULT StopChannel(ULONG channel) override;
    // The channel's current source and destination addresses.
    RESULT GetChannelStatus(ULONG channel, ULONG* source, ULONG* destination) override;

    // CInterruptHandler: the unit's part of the bridge ISR and DPC.
    RESULT Service(PVOID data, ULONG size) override;
    RESULT Deferred(PVOID data, ULONG size) override;
    // CInterruptController: the client handler of a channel (mode ignored).
    RESULT RegisterHandler(ULONG channel, ULONG mode, CInterruptHandler* handler) override;
    void UnregisterHandler(ULONG channel, CInterruptHandler* handler) override;
    RESULT SetPowerState(ULONG state) override;

    // The connected interrupt's synchroniser (not owned), or null.
    void SetInterruptSync(CInterruptSync* sync);

    ULONG Status() const { return m_status; }
    ULONG RunningMask() const { return m_runningMask; }
    ULONG PowerState() const { return (ULONG)ReadAcquire(&m_powerState); }
    LONG Pending(ULONG channel) const;

private:
    struct Channel {
        TransferChannelDescriptor descriptor;
        ULONG control;
        ULONG configuration;
        ULONG sync;
        CInterruptHandler* handler;
        LONG volatile pending;
    };
    struct HandlerChange {
        CTransferUnit* unit;
        ULONG channel;
        CInterruptHandler* handler;
        CInterruptHandler* expected; // unregister: only this one
        bool registering;
        RESULT result;
    };

    static BOOLEAN ApplyHandlerChange(PVOID context);
    RESULT ChangeHandler(HandlerChange* change);
    void AcknowledgeChannel(ULONG bit);
    void WriteRequestSelect(ULONG channel, ULONG value);
    void SetEnableBit(bool on);
    void LeaveRunning(ULONG bit);

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_vector;
    LONG volatile m_powerState = 0; // read in the ISR
    UCHAR m_enabled = 0;
    UCHAR m_shutDown = 0;
    ULONG m_runningMask = 0;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    CInterruptController* m_controller;
    CTransferUnitRegisters* m_registers;
    CClockPowerRegisters5631* m_clockPower;
    CSramWindow* m_sram;
    CInterruptSync* volatile m_sync = nullptr;
    Channel m_channels[TRANSFER_CHANNELS] = {};
};
