/*
 * Runs the eight DMA channels and passes their interrupts on to one client handler per channel. A
 * client opens a channel, which computes and stores its words, and then starts it on a first link,
 * which loads the hardware. Service acknowledges the events and counts accepted completions in
 * pending, and Deferred works that count off. The running mask decides when the unit hooks onto
 * the bridge controller and when it is switched off. Stop a channel before closing it, because
 * stopping uses the stored words that closing clears.
 */
#include "driver/bridge/5631/TransferUnit.h"

#include "driver/bridge/5631/ClockPowerRegisters5631.h"
#include "driver/bridge/5631/TransferUnitRegisters.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

// Unit configuration (0x030): bit 0 enables the unit, bits 1-2 are kept.
constexpr ULONG kUnitEnable = 0x1;
constexpr ULONG kUnitKeptBits = 0x6;
// Bit 0 of a channel's configuration word (Word10), not of the unit register 0x030.
constexpr ULONG kChannelEnable = 0x1;
constexpr ULONG kRegisterMode = 1;

// The channel range of each group: first and last.
constexpr ULONG kGroupRange[3][2] = {{5, 7}, {2, 5}, {0, 5}};

// Packs the descriptor into the control word. Burst size and width are each written twice, into
// neighbouring 3-bit fields: a burst size of 4 gives 0x4000 | 0x20000, a width of 2 gives 0x80000
// | 0x400000. The transfer count is left at 0 for flow control values of 4 and above.
ULONG ControlWordOf(const TransferChannelDescriptor& d) {
    ULONG control = 0;
    if (d.FlowControl < 4) control |= d.TransferCount & TRANSFER_CONTROL_COUNT_MASK;
    control |= (d.BurstSize & 7) << 12 | (d.BurstSize & 7) << 15;
    control |= (d.Width & 7) << 18 | (d.Width & 7) << 21;
    if (d.SourceMaster) control |= 1u << 24;
    if (d.DestinationMaster) control |= 1u << 25;
    if (d.SourceIncrement) control |= 1u << 26;
    if (d.DestinationIncrement) control |= 1u << 27;
    control |= (ULONG)(d.Protection & 7) << 28;
    if (d.TerminalCountInterrupt) control |= TRANSFER_CONTROL_TC_INTERRUPT;
    return control;
}

// The channel number goes in twice, at bits 1 and 6, with the flow control at bit 11: channel 5
// with flow control 2 gives 0xA | 0x140 | 0x1000 = 0x114A. The enable bit stays clear here;
// StartChannel adds it.
ULONG ConfigurationWordOf(const TransferChannelDescriptor& d, ULONG channel) {
    ULONG config = channel << 1 | channel << 6 | (d.FlowControl & 7) << 11;
    if (d.ErrorInterrupt) config |= 1u << 14;
    if (d.TerminalCountInterrupt) config |= 1u << 15;
    if (d.Lock) config |= 1u << 16;
    return config;
}

} // namespace

CTransferUnit::CTransferUnit(COsServicesBase* os, CTransferUnitRegisters* registers,
                             CClockPowerRegisters5631* clockPower, CSramWindow* sram,
                             CInterruptController* controller, ULONG vector)
    : m_vector(vector), m_os(os), m_controller(controller), m_registers(registers), m_clockPower(clockPower),
      m_sram(sram) {
    // On an early return m_status keeps RES_NOT_INITIALIZED, and the methods that check it refuse
    // to work.
    if (!os || !registers || !clockPower || !sram || !controller) return;
    m_lock = os->CreateSpinLock();
    if (!m_lock) return;
    m_registers->Control.Write(4, kUnitEnable);
    m_enabled = 1;
    m_status = RES_OK;
}

CTransferUnit::~CTransferUnit() {
    // Only a fully built unit touches the hardware here; after a failed construction the register
    // pointer may be null.
    if (m_status == RES_OK) SetEnableBit(false);
    m_status = RES_NOT_INITIALIZED;
    delete m_lock;
    m_lock = nullptr;
    m_os = nullptr;
    m_controller = nullptr;
    m_registers = nullptr;
    m_clockPower = nullptr;
    m_sram = nullptr;
    WriteRelease(&m_powerState, 3);
}

// Keeps bits 1-2 of the register and records the state in m_enabled, which StartChannel and
// StopChannel consult instead of reading the hardware.
void CTransferUnit::SetEnableBit(bool on) {
    const ULONG kept = m_registers->Control.Read(4) & kUnitKeptBits;
    m_registers->Control.Write(4, kept | (on ? kUnitEnable : 0));
    m_enabled = on ? 1 : 0;
}

RESULT CTransferUnit::OpenChannel(const TransferChannelDescriptor* descriptor, ULONG* channel, ULONG* controlWord) {
    if (m_status != RES_OK) return m_status;
    if (!descriptor || !channel || !controlWord || descriptor->Group > TRANSFER_GROUP_0_TO_5) return RES_INVALID_ARG;
    RESULT result = RES_NO_MEMORY;
    m_lock->Acquire();
    // The ranges overlap, so groups compete for channels: group 1 tries 2 to 5, and channel 5
    // belongs to all three groups. The lock keeps two callers from reserving the same one.
    for (ULONG n = kGroupRange[descriptor->Group][0]; n <= kGroupRange[descriptor->Group][1]; ++n) {
        Channel& c = m_channels[n];
        // A channel is free when all three stored words are zero, the state CloseChannel restores.
        if (c.control || c.configuration || c.sync) continue;
        c.descriptor = *descriptor;
        // Stored to mark the channel and returned to the caller. StartChannel does not load it; it
        // takes the control word from the link.
        c.control = ControlWordOf(*descriptor);
        c.configuration = ConfigurationWordOf(*descriptor, n);
        c.sync = descriptor->Synchronise ? 1u << n : 0;
        *channel = n;
        *controlWord = c.control;
        result = RES_OK;
        break;
    }
    m_lock->Release();
    return result;
}

// Clears the stored words but leaves the handler registered. StopChannel has to come first: it
// uses c.sync to clear the channel's bit in the unit's Control register 5, and after closing that
// value is 0.
RESULT CTransferUnit::CloseChannel(ULONG channel) {
    if (m_status != RES_OK) return m_status;
    if (channel >= TRANSFER_CHANNELS) return RES_INVALID_ARG;
    m_lock->Acquire();
    m_channels[channel].control = 0;
    m_channels[channel].configuration = 0;
    m_channels[channel].sync = 0;
    m_lock->Release();
    return RES_OK;
}

// The masks limit the acknowledgement to one channel, so events of the others stay for Service.
// Despite their names, Command takes terminal-count acknowledgements, CommandState is the error
// status and Trigger takes error acknowledgements.
void CTransferUnit::AcknowledgeChannel(ULONG bit) {
    // The error half is acknowledged from the error status, so that an old
    // error of the channel is not reported for its new run.
    const ULONG terminal = m_registers->Info004.Read();
    const ULONG error = m_registers->CommandState.Read();
    if (terminal) m_registers->Command.Write(terminal & bit);
    if (error) m_registers->Trigger.Write(error & bit);
}

// Each channel has one byte, four to a register. Channel 6 uses index 4 with a shift of 16; the
// other three bytes are written back unchanged.
void CTransferUnit::WriteRequestSelect(ULONG channel, ULONG value) {
    const ULONG index = channel < 4 ? 3 : 4; // 0x20C or 0x210
    const ULONG shift = (channel % 4) * 8;
    ULONG word = m_clockPower->RequestSelect.Read(index);
    word = (word & ~(0xFFu << shift)) | (value & 0xFF) << shift;
    m_clockPower->RequestSelect.Write(index, word);
}

RESULT CTransferUnit::StartChannel(ULONG channel, const TransferLink* first) {
    if (m_status != RES_OK) return m_status;
    if (channel >= TRANSFER_CHANNELS || !first || PowerState() != 0) return RES_INVALID_ARG;
    // StopChannel switches the unit off with the last channel, so the next start has to switch it
    // on again.
    if (!m_enabled) SetEnableBit(true);
    const ULONG bit = 1u << channel;
    if (m_registers->Info01C.Read() & bit) return RES_CHANNEL_ENABLED;

    m_registers->Info000.Read();
    // Old events are cleared before the handler is hooked up, so they are not taken for events of
    // the new run.
    AcknowledgeChannel(bit);

    // The first running channel connects the unit to the bridge controller. The mask is set only
    // afterwards, so a failed registration leaves no channel marked as running.
    if (m_runningMask == 0) {
        RESULT result = m_controller->RegisterHandler(m_vector, kRegisterMode, this);
        if (result != RES_OK) return result;
    }
    m_runningMask |= bit;

    // Request select, sync bit and configuration come from OpenChannel, so the channel must have
    // been opened before.
    const Channel& c = m_channels[channel];
    WriteRequestSelect(channel, c.descriptor.RequestSelect);
    if (c.sync) m_registers->Control.Write(5, m_registers->Control.Read(5) | c.sync);

    CTransferChannelRegisters* r = m_registers->Channel[channel];
    r->Word00.Write(first->Source);
    r->Word04.Write(first->Destination);
    r->Word08.Write(first->Next);
    r->Word0C.Write(first->Control);
    r->Word10.Write(c.configuration);
    // The enable bit goes in with a last, separate write, when the link words and the
    // configuration are already in place.
    r->Word10.Write(c.configuration | kChannelEnable);
    return RES_OK;
}

// Does nothing for a channel that is not marked, so a repeated stop cannot unregister the unit
// twice.
void CTransferUnit::LeaveRunning(ULONG bit) {
    if (!(m_runningMask & bit)) return;
    m_runningMask &= ~bit;
    if (m_runningMask == 0) m_controller->UnregisterHandler(m_vector, this);
}

RESULT CTransferUnit::StopChannel(ULONG channel) {
    if (m_status != RES_OK) return m_status;
    if (channel >= TRANSFER_CHANNELS || PowerState() != 0) return RES_INVALID_ARG;
    const ULONG bit = 1u << channel;
    m_registers->Info01C.Read();
    m_registers->Info000.Read();
    AcknowledgeChannel(bit);

    const Channel& c = m_channels[channel];
    m_registers->Channel[channel]->Word10.Write(c.configuration & ~kChannelEnable);
    WriteRequestSelect(channel, 0);
    LeaveRunning(bit);
    if (c.sync) m_registers->Control.Write(5, m_registers->Control.Read(5) & ~c.sync);
    // LeaveRunning has to run first, since this test needs the mask without the stopped channel.
    if (m_enabled && m_runningMask == 0) SetEnableBit(false);
    return RES_OK;
}

// Reads the live registers one after the other, so on a running channel the two addresses may
// belong to slightly different moments.
RESULT CTransferUnit::GetChannelStatus(ULONG channel, ULONG* source, ULONG* destination) {
    if (channel >= TRANSFER_CHANNELS || !source || !destination || !m_registers) return RES_INVALID_ARG;
    *source = m_registers->Channel[channel]->Word00.Read();
    *destination = m_registers->Channel[channel]->Word04.Read();
    return RES_OK;
}

RESULT CTransferUnit::Service(PVOID, ULONG) {
    if (m_status != RES_OK) return m_status;
    if (PowerState() != 0) return RES_INVALID_ARG;
    m_registers->Info000.Read();
    const ULONG terminal = m_registers->Info004.Read();
    const ULONG error = m_registers->CommandState.Read();
    // All reported events are acknowledged before any client is called, including those of
    // channels without a handler.
    if (terminal) m_registers->Command.Write(terminal);
    if (error) m_registers->Trigger.Write(error);
    for (ULONG n = 0; n < TRANSFER_CHANNELS; ++n) {
        CInterruptHandler* handler =
            static_cast<CInterruptHandler*>(ReadPointerAcquire((PVOID volatile*)&m_channels[n].handler));
        if (!handler) continue;
        if (terminal & (1u << n)) {
            ULONG event = TransferEvent(n);
            // Only a completion the client accepts with RES_OK is counted for Deferred. Errors are
            // delivered here alone and never counted.
            if (handler->Service(&event, sizeof event) == RES_OK) InterlockedIncrement(&m_channels[n].pending);
        }
        if (error & (1u << n)) {
            ULONG event = TransferErrorEvent(n);
            handler->Service(&event, sizeof event);
        }
    }
    return RES_OK;
}

RESULT CTransferUnit::Deferred(PVOID, ULONG) {
    if (m_status != RES_OK) return m_status;
    if (PowerState() != 0) return RES_INVALID_ARG;
    // The lock keeps handler changes out while clients are called.
    m_lock->Acquire();
    for (ULONG n = 0; n < TRANSFER_CHANNELS; ++n) {
        Channel& c = m_channels[n];
        // Service may add to the count during the loop, and such events are handled in the same
        // pass. Without a handler the count is still run down to 0. A client's Deferred runs under
        // the lock, so calling OpenChannel, CloseChannel or the handler methods from it would
        // acquire the lock a second time.
        while (ReadAcquire(&c.pending) > 0) {
            ULONG channel = n;
            if (c.handler) c.handler->Deferred(&channel, sizeof channel);
            // The lock keeps a handler change from zeroing the count between the test and this
            // decrement, which would take it to -1.
            InterlockedDecrement(&c.pending);
        }
    }
    m_lock->Release();
    return RES_OK;
}

// TRUE only tells the synchroniser that the routine ran; the outcome is in change->result. A
// channel takes one handler at a time, so a second registration is refused until the first is
// removed.
BOOLEAN CTransferUnit::ApplyHandlerChange(PVOID context) {
    HandlerChange* change = static_cast<HandlerChange*>(context);
    Channel& c = change->unit->m_channels[change->channel];
    if (change->registering) {
        if (c.handler) {
            change->result = RES_INVALID_ARG;
            return TRUE;
        }
        // The count is cleared before the new handler becomes visible, so it does not inherit
        // events counted for an earlier one.
        InterlockedExchange(&c.pending, 0);
        WritePointerRelease((PVOID volatile*)&c.handler, change->handler);
    } else if (c.handler == change->expected) {
        // Reverse order: once the pointer is null, Service skips the channel, and then the count
        // is dropped. If another handler is registered, nothing changes.
        WritePointerRelease((PVOID volatile*)&c.handler, nullptr);
        InterlockedExchange(&c.pending, 0);
    }
    change->result = RES_OK;
    return TRUE;
}

RESULT CTransferUnit::ChangeHandler(HandlerChange* change) {
    // The lock shuts out Deferred and the synchroniser shuts out Service. Without a synchroniser
    // the change is applied directly under the lock.
    m_lock->Acquire();
    CInterruptSync* sync = static_cast<CInterruptSync*>(ReadPointerAcquire((PVOID volatile*)&m_sync));
    if (sync) {
        sync->Synchronize(&CTransferUnit::ApplyHandlerChange, change);
    } else {
        ApplyHandlerChange(change);
    }
    m_lock->Release();
    return change->result;
}

RESULT CTransferUnit::RegisterHandler(ULONG channel, ULONG, CInterruptHandler* handler) {
    if (m_status != RES_OK) return m_status;
    if (channel >= TRANSFER_CHANNELS || !handler) return RES_INVALID_ARG;
    HandlerChange change{this, channel, handler, nullptr, true, RES_OK};
    return ChangeHandler(&change);
}

void CTransferUnit::UnregisterHandler(ULONG channel, CInterruptHandler* handler) {
    if (m_status != RES_OK || channel >= TRANSFER_CHANNELS || !handler) return;
    // The caller's handler is passed as the expected one, so a client cannot remove a handler that
    // belongs to another.
    HandlerChange change{this, channel, nullptr, handler, false, RES_OK};
    ChangeHandler(&change);
}

void CTransferUnit::SetInterruptSync(CInterruptSync* sync) {
    WritePointerRelease((PVOID volatile*)&m_sync, sync);
}

LONG CTransferUnit::Pending(ULONG channel) const {
    return channel < TRANSFER_CHANNELS ? ReadAcquire(&m_channels[channel].pending) : 0;
}

RESULT CTransferUnit::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    if (state > 3) return RES_NOT_SUPPORTED;
    const ULONG current = PowerState();
    // Higher numbers mean less power. The shutdown runs once, on the first step down; going on
    // from 1 to 3 only records the new state.
    if (state > current && !m_shutDown) {
        const ULONG enabled = m_registers->Info01C.Read();
        for (ULONG n = 0; n < TRANSFER_CHANNELS; ++n) {
            if (enabled & (1u << n))
                m_registers->Channel[n]->Word10.Write(m_channels[n].configuration & ~kChannelEnable);
        }
        const ULONG terminal = m_registers->Info004.Read();
        const ULONG error = m_registers->CommandState.Read();
        m_registers->Command.Write(terminal);
        m_registers->Trigger.Write(error);
        // The mask is emptied at once, so the unit unregisters a single time however many channels
        // were running.
        if (m_runningMask) {
            m_runningMask = 0;
            m_controller->UnregisterHandler(m_vector, this);
        }
        SetEnableBit(false);
        m_shutDown = 1;
    } else if (state < current && m_shutDown) {
        // Any step up re-enables the unit, but no channel is restarted. The stored words survive,
        // so a client can call StartChannel again once state 0 is reached.
        m_registers->Control.Write(4, kUnitEnable);
        m_enabled = 1;
        m_shutDown = 0;
    }
    // Published last: until the hardware work above is done, Service and Deferred still see the
    // old state.
    WriteRelease(&m_powerState, (LONG)state);
    return RES_OK;
}
