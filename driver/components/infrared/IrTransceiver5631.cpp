/*
 * Drives the card's infrared unit: one receive channel, two transmit channels, emitter sensing and
 * wake-up from sleep. The constructor claims registers and on-chip memory, Configure takes the
 * board descriptor once, Start builds the channels, and ResumeReceive starts polling and sets the
 * unit running. Teardown undoes Start and is shared by Stop, the destructor and a failed Start.
 * The busy flag keeps Teardown and ReceiveLocked apart, while m_suspended marks the time between
 * going to sleep and waking.
 */
#include "driver/components/infrared/IrTransceiver5631.h"

#include "driver/bridge/Gpio.h"
#include "driver/bridge/OnChipMemory.h"
#include "driver/bridge/TransferChannels.h"
#include "driver/components/infrared/InfraredControlRegisters.h"
#include "driver/components/infrared/InfraredRegisters.h"
#include "driver/components/infrared/IrReceiveChannel.h"
#include "driver/components/infrared/IrTransmitChannel.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"

namespace {

// Together about 10 seconds: 1000 tries with 10 ms between them.
constexpr ULONG kBusyWaits = 1000;
constexpr LONG kBusyWaitMs = 10;
constexpr ULONG kDescriptorAreaBytes = IR_DESCRIPTORS * IR_DESCRIPTOR_BYTES;
constexpr ULONG kOutputOwned = 0x80000000u;

// A register of a configuration run that the file may lack (not allocated).
void WriteIf(CRegister* reg, ULONG value) {
    if (reg) reg->Write(value);
}
// SetReceiveMode: a receiver index beyond the receive ports.
constexpr RESULT kNoSuchReceiver = 5;

} // namespace

// m_status becomes RES_OK only at the end. Each early return leaves an object whose operations
// give back the status instead of touching hardware.
CIrTransceiver5631::CIrTransceiver5631(COsServicesBase* os, CGpio* gpio, CInterruptController* controller,
                                       CBusInterface* registers, CRegister* infraredClock, COnChipMemory* memory,
                                       CTransferChannels* transfer, CClockManager* clockManager,
                                       CInterruptController* controller2, ULONG variant)
    : m_infraredClock(infraredClock), m_variant(variant), m_wake(IrDefaultWakeWords()) {
    m_context = {os, memory, transfer, nullptr, gpio};
    if (!os || !gpio || !controller || !registers || !infraredClock || !memory || !transfer || !clockManager ||
        !controller2)
        return;
    m_controlRegs = new CInfraredControlRegisters(registers);
    m_wakeRegs = new CInfraredRegisters(registers);
    if (!m_controlRegs || !m_wakeRegs || m_controlRegs->FileStatus() != RES_OK || m_wakeRegs->FileStatus() != RES_OK)
        return;
    m_context.Control = m_controlRegs;
    m_delay = os->CreateDelay();
    if (!m_delay) return;
    const struct {
        ULONG region;
        ULONG size;
        ULONG* offset;
    } areas[4] = {{SRAM_REGION_1, IR_RING_BYTES, &m_receiveRing},
                  {SRAM_REGION_1, IR_RING_BYTES, &m_transmitRing},
                  {SRAM_REGION_2, kDescriptorAreaBytes, &m_receiveDescriptors},
                  {SRAM_REGION_2, kDescriptorAreaBytes, &m_transmitDescriptors}};
    for (ULONG i = 0; i < 4; ++i) {
        if (memory->Allocate(areas[i].region, areas[i].size, areas[i].offset) != RES_OK) {
            // Gives back the areas obtained before the one that failed, as marked in m_allocated.
            FreeSram();
            return;
        }
        m_allocated[i] = 1;
    }
    m_status = RES_OK;
    // Clears wake status left pending and disarms the wake logic.
    CheckWake();
}

CIrTransceiver5631::~CIrTransceiver5631() {
    // The channels work in the on-chip areas, so they must be gone before FreeSram releases those.
    if (m_status == RES_OK) Teardown();
    FreeSram();
    delete m_delay;
    delete m_wakeRegs;
    delete m_controlRegs;
    m_status = RES_NOT_INITIALIZED;
}

void CIrTransceiver5631::FreeSram() {
    const ULONG offsets[4] = {m_receiveRing, m_transmitRing, m_receiveDescriptors, m_transmitDescriptors};
    for (ULONG i = 0; i < 4; ++i) {
        if (m_allocated[i]) m_context.Sram->Free(offsets[i]);
        // Clearing the mark lets the destructor call this again after a failed constructor without
        // freeing an area twice.
        m_allocated[i] = 0;
    }
}

// Reads the 20-byte board descriptor: port counts and masks, LED pin, wake options and sense pins.
// It is accepted once, and Start builds no channels until then.
RESULT CIrTransceiver5631::Configure(const UCHAR* descriptor, ULONG length) {
    if (m_status != RES_OK) return m_status;
    if (!descriptor) return RES_NULL_ARG;
    if (length != IR_BOARD_DESCRIPTOR_SIZE) return RES_INVALID_ARG;
    if (m_configured) return RES_WRONG_STATE;
    // The low four bits give the port count, capped at the two channels that exist; two bits for
    // each port's mask follow. A byte of 0x92 gives 2 ports with masks 1 and 2.
    m_transmitPorts = descriptor[1] & 0xF;
    if (m_transmitPorts > 2) m_transmitPorts = 2;
    m_portMask[0] = (descriptor[1] >> 4) & 3;
    m_portMask[1] = (descriptor[1] >> 6) & 3;
    m_receivePorts = descriptor[2] > 2 ? 2 : descriptor[2];
    m_learningMask = descriptor[3];
    // The low seven bits are the pin and the top bit the polarity: 0x83 means pin 3 with polarity
    // 1. Pins from 7 up become 0xFF, which stands for no LED.
    m_ledPin = (descriptor[4] & 0x7F) < 7 ? (descriptor[4] & 0x7F) : 0xFF;
    m_ledPolarity = descriptor[4] >> 7;
    m_wakeEnable = descriptor[16] & 1;
    m_idleSelect = (descriptor[16] >> 1) & 1;
    m_sensePins = (descriptor[16] >> 2) & 1;
    m_sense[0] = descriptor[17];
    m_sense[1] = descriptor[18];
    m_idleLevel = m_idleSelect ? 0x50 : 0xA0;
    // Variant 0 reports no ports, whatever the descriptor says.
    if (m_variant == 0) m_transmitPorts = m_receivePorts = 0;
    if (m_ledPin != 0xFF) {
        m_context.Gpio->WriteDirection(1u << m_ledPin, 0, 0);
        // The level opposite to m_ledPolarity, on which FlashReceiver also ends.
        m_context.Gpio->SetPin(m_ledPin, m_ledPolarity == 0);
    }
    m_configured = 1;
    return RES_OK;
}

// Resets the unit on each call, but builds channels only when configured and not yet started. On
// success the unit is still stopped; ResumeReceive sets it running.
RESULT CIrTransceiver5631::Start() {
    if (m_status != RES_OK) return m_status;
    CInfraredControlRegisters* regs = m_context.Control;
    regs->Control.Write(IR_UNIT_RESET);
    regs->Word008.Write(0);
    regs->Word00C.Write(0);
    regs->Output.Write(0);
    regs->ReceiveSetup.Write(0);
    const ULONG enables = regs->Enables.Read();
    // The enable bits found set are written to the clear register, which turns off just those.
    if (enables) regs->EnableClear.Write(enables);
    regs->Control.Write(IR_UNIT_STOP);
    // The other bits are kept; bit 0 belongs to RestartReceiving, which sets it for learning mode.
    m_infraredClock->Write((m_infraredClock->Read() & ~6u) | 8u);
    WriteIf(m_wakeRegs->Output0(), 1);
    WriteIf(m_wakeRegs->Output1(), 1);
    if (!m_configured || m_started) return RES_OK;

    RESULT result = RES_OK;
    m_receive = new CIrReceiveChannel(m_context, m_clockHz);
    if (!m_receive || m_receive->Status() != RES_OK) result = RES_OUT_OF_AREA;
    if (result == RES_OK) result = m_receive->Open({m_receiveRing, m_receiveDescriptors});
    if (result == RES_OK) result = m_receive->StartReceiving(m_learning, m_ledPin, m_ledPolarity);
    // A new channel begins with its default time-out, so the one chosen by SetReceiveMode is
    // handed over again.
    if (result == RES_OK) m_receive->SetTimeoutUs(m_timeoutUs);
    for (ULONG i = 0; i < 2 && result == RES_OK; ++i) {
        m_transmit[i] = new CIrTransmitChannel(m_context, m_clockHz, i);
        if (!m_transmit[i] || m_transmit[i]->Status() != RES_OK) result = RES_OUT_OF_AREA;
        // Both transmit channels are opened over the same ring and descriptor area.
        if (result == RES_OK) result = m_transmit[i]->Open({m_transmitRing, m_transmitDescriptors});
        if (result != RES_OK) break;
        if (i == 0) {
            WriteIf(m_wakeRegs->Output0(), kOutputOwned);
        } else {
            WriteIf(m_wakeRegs->Output1(), kOutputOwned);
        }
        regs->Output.Write(m_idleLevel);
        regs->Output.Write(0);
    }
    if (result != RES_OK) {
        // Removes whatever was built so far, so a failed Start leaves no channels behind.
        Teardown();
        return result;
    }
    m_started = 1;
    return RES_OK;
}

// Sleeps between tries, so it must not be called from a DPC. Returns false when the flag stays
// taken for about 10 seconds.
bool CIrTransceiver5631::ClaimBusy() {
    for (ULONG i = 0; i < kBusyWaits; ++i) {
        if (InterlockedCompareExchange(&m_busy, 1, 0) == 0) return true;
        m_delay->SleepMs(kBusyWaitMs);
    }
    return false;
}

// Ends reception and transmission and deletes the channels. Null pointers then tell the other
// methods that there is no channel.
void CIrTransceiver5631::Teardown() {
    // A locked reader waiting for data gives the busy flag back at once.
    if (m_receive) m_receive->AbortReads();
    const bool claimed = ClaimBusy();
    if (!m_suspended) m_context.Control->Control.Write(IR_UNIT_STOP);
    delete m_receive;
    m_receive = nullptr;
    for (CIrTransmitChannel*& t : m_transmit) {
        delete t;
        t = nullptr;
    }
    CInfraredControlRegisters* regs = m_context.Control;
    regs->EnableClear.Write(regs->Enables.Read());
    // With the enables cleared, this acknowledges status that is still pending.
    Service(nullptr, 0);
    m_started = 0;
    // Released only if it was claimed here; otherwise the flag still belongs to another holder.
    if (claimed) ReleaseBusy();
}

RESULT CIrTransceiver5631::Stop() {
    if (m_status != RES_OK) return m_status;
    // SetPowerState has already torn the channels down before setting this flag.
    if (m_suspended) return RES_OK;
    Teardown();
    return RES_OK;
}

RESULT CIrTransceiver5631::ResumeReceive() {
    if (m_status != RES_OK) return m_status;
    if (m_receive) {
        // Polling begins before the unit runs, and if the timer cannot be made the unit stays
        // stopped.
        RESULT result = m_receive->StartPolling();
        if (result != RES_OK) return result;
    }
    m_context.Control->Control.Write(IR_UNIT_RUN);
    return RES_OK;
}

// Callers have checked m_receive. The transfer must stop first, because StartReceiving rewrites
// the descriptor chain it follows; the polling timer keeps running and finds the channel idle
// meanwhile.
RESULT CIrTransceiver5631::RestartReceiving() {
    m_receive->StopReceiving();
    m_infraredClock->Write((m_infraredClock->Read() & ~1u) | (m_learning ? 1u : 0u));
    m_receive->SetTimeoutUs(m_timeoutUs);
    return m_receive->StartReceiving(m_learning, m_ledPin, m_ledPolarity);
}

RESULT CIrTransceiver5631::SetReceiveMode(UCHAR learning, ULONG receiver, ULONG timeoutMs) {
    if (m_status != RES_OK) return m_status;
    if (receiver > m_receivePorts) return kNoSuchReceiver;
    if (!m_receive) return RES_NOT_INITIALIZED;
    // Kept in the object, so ResetReceiver and a later Start use the same mode.
    m_learning = learning ? 1 : 0;
    // The time-out comes from the application's enter-priority-receive
    // request; one beyond the microsecond counter's range is taken as the
    // longest it can hold, not wrapped to a short one that would cut every
    // burst into pieces.
    constexpr ULONG kLongestMs = 0xFFFFFFFFu / 1000;
    // Below 100 ms the default of 100000 µs applies. 250 ms gives 250000, and 5000000 ms is held
    // to 4294967 * 1000 = 4294967000.
    m_timeoutUs = timeoutMs < 100         ? CIrReceiveChannel::DEFAULT_TIMEOUT_US
                  : timeoutMs > kLongestMs ? kLongestMs * 1000
                                           : timeoutMs * 1000;
    return RestartReceiving();
}

RESULT CIrTransceiver5631::ResetReceiver() {
    if (m_status != RES_OK) return m_status;
    if (!m_receive) return RES_NOT_INITIALIZED;
    return RestartReceiving();
}

RESULT CIrTransceiver5631::SetWakePattern(ULONG protocol, ULONG payload, UCHAR address) {
    if (m_status != RES_OK) return m_status;
    IrWakeWords words;
    RESULT result = IrWakeWordsFor(protocol, payload, address, &words);
    // Replaced only when the request was valid, so a refused one keeps the earlier pattern. The
    // words reach the registers in ArmWake, on the way to sleep.
    if (result == RES_OK) m_wake = words;
    return result;
}

RESULT CIrTransceiver5631::FlashReceiver(ULONG) {
    if (m_status != RES_OK) return m_status;
    if (m_ledPin == 0xFF) return RES_OK;
    // Ten flashes of 300 ms, so the caller is held for about 3 seconds.
    for (ULONG step = 0; step < 20; ++step) {
        m_context.Gpio->SetPin(m_ledPin, (step % 2 == 0) ? m_ledPolarity : !m_ledPolarity);
        m_delay->SleepMs(150);
    }
    return RES_OK;
}

RESULT CIrTransceiver5631::GetDeviceCaps(IrDeviceCaps* caps) {
    if (m_status != RES_OK) return m_status;
    if (!caps) return RES_NULL_ARG;
    *caps = {0x100, m_transmitPorts, m_receivePorts, m_learningMask, 4};
    return RES_OK;
}

RESULT CIrTransceiver5631::GetDeviceCapsV2(IrDeviceCapsV2* caps) {
    if (m_status != RES_OK) return m_status;
    if (!caps) return RES_NULL_ARG;
    *caps = {0x200, m_transmitPorts, m_receivePorts, m_learningMask, 0x54, 3, 0};
    return RES_OK;
}

// Without sense pins the mask follows from the port count: 0, 1 or 2 ports give 0, 1 or 3. With
// them the outputs are driven to the level opposite to idle and the pins are read, with the unit
// stopped meanwhile.
RESULT CIrTransceiver5631::GetEmitters(ULONG* mask) {
    if (m_status != RES_OK) return m_status;
    if (!mask) return RES_NULL_ARG;
    if (!m_sensePins) {
        *mask = m_transmitPorts == 0 ? 0 : m_transmitPorts == 1 ? 1 : 3;
        return RES_OK;
    }
    CInfraredControlRegisters* regs = m_context.Control;
    regs->Control.Write(IR_UNIT_STOP);
    regs->Output.Write(m_idleLevel == 0xA0 ? 0x50 : 0xA0);
    regs->Output.Write(0);
    regs->Word00C.Write(0);
    // Gives the sense lines time to settle before they are read.
    m_delay->SleepMs(10);
    ULONG result = 0;
    for (ULONG i = 0; i < 2; ++i) {
        // 0xFF marks a port without a sense pin, whose bit stays 0. Otherwise the low seven bits
        // name the pin and the top bit inverts it: 0x85 reads pin 5 and counts a low level as an
        // emitter.
        if (m_sense[i] == 0xFF) continue;
        UCHAR level = 0;
        m_context.Gpio->GetPin(m_sense[i] & 0x7F, &level);
        if (m_sense[i] & 0x80) level = !level;
        if (level) result |= 1u << i;
    }
    regs->Output.Write(m_idleLevel);
    regs->Output.Write(0);
    regs->Word00C.Write(0);
    regs->Control.Write(IR_UNIT_RUN);
    *mask = result;
    return RES_OK;
}

RESULT CIrTransceiver5631::Receive(IrReceiveRecord* record) {
    if (m_status != RES_OK) return m_status;
    if (!m_receive) return RES_NOT_INITIALIZED;
    return m_receive->Read(record);
}

RESULT CIrTransceiver5631::ReceiveLocked(IrReceiveRecord* record) {
    if (m_status != RES_OK) return m_status;
    if (m_suspended || !m_receive) return RES_NOT_INITIALIZED;
    // The flag is held during the whole read, so Teardown cannot delete the channel under this
    // reader, and other locked readers wait their turn.
    if (!ClaimBusy()) return RES_WRITE_FAILED;
    // The channel may have gone while this reader waited for the flag.
    RESULT result = m_receive ? m_receive->Read(record) : (RESULT)RES_NOT_INITIALIZED;
    ReleaseBusy();
    return result;
}

RESULT CIrTransceiver5631::Transmit(const IrTransmitRecord* record) {
    if (m_status != RES_OK) return m_status;
    if (!record) return RES_NULL_ARG;
    // Works on a copy, so the caller's record keeps its repeat count of 0.
    IrTransmitRecord copy = *record;
    if (copy.RepeatCount == 0) copy.RepeatCount = 1;
    RESULT result = RES_OK;
    for (ULONG i = 0; i < 2; ++i) {
        // With port masks 1 and 2, a PortMask of 2 sends on the second channel only. If none
        // matches, nothing is sent and the result is RES_OK.
        if (!m_transmit[i] || !(m_portMask[i] & copy.PortMask)) continue;
        result = m_transmit[i]->Send(&copy, m_idleLevel);
    }
    // The pause follows only the last chunk; earlier chunks return without it so the next can
    // follow closely.
    if (!copy.MoreChunks) m_delay->SleepMs(100);
    return result;
}

RESULT CIrTransceiver5631::IsReady(UCHAR* ready) {
    if (m_status != RES_OK) return m_status;
    if (!ready) return RES_NULL_ARG;
    *ready = (m_configured && m_started) ? 1 : 0;
    return RES_OK;
}

RESULT CIrTransceiver5631::GetWakeSource(UCHAR* wokeByIr) {
    if (m_status != RES_OK) return m_status;
    if (!wokeByIr) return RES_NULL_ARG;
    *wokeByIr = m_wokeByIr;
    return RES_OK;
}

// Loads the wake pattern and arms it last, once pattern and masks are complete. Needs m_started
// set, which SetPowerState restores for this call.
void CIrTransceiver5631::ArmWake() {
    m_wakeRegs->InterruptClear.Write(m_wakeRegs->InterruptStatus.Read());
    m_wokeByIr = 0;
    if (!m_configured || !m_started) return;
    m_wakeRegs->RxControl0.Write(m_wake.Configuration | (m_wakeEnable ? 1u : 0u));
    m_wakeRegs->RxControl1.Write(m_wake.Timing);
    for (ULONG i = 0; i < 4; ++i) {
        WriteIf(m_wakeRegs->WakePattern(i), m_wake.Pattern[i]);
        WriteIf(m_wakeRegs->WakeMask(i), m_wake.Mask[i]);
    }
    WriteIf(m_wakeRegs->WakeArmed(), 1);
    // Clears again, so that status raised while the registers were being written does not count as
    // a wake-up.
    m_wakeRegs->InterruptClear.Write(m_wakeRegs->InterruptStatus.Read());
}

void CIrTransceiver5631::CheckWake() {
    if (m_suspended) return;
    m_wokeByIr = 0;
    const ULONG status = m_wakeRegs->InterruptStatus.Read();
    if (status) {
        m_wakeRegs->InterruptClear.Write(status);
        // Only bit 0 counts as an infrared wake-up; other pending bits are cleared without being
        // recorded.
        if (m_configured && m_started && (status & 1u)) m_wokeByIr = 1;
    }
    WriteIf(m_wakeRegs->WakeArmed(), 0);
}

// A higher state is a deeper sleep. Mode 0xFFFFFFFF suspends or resumes the unit; other modes only
// change the clock.
RESULT CIrTransceiver5631::SetPowerState(ULONG state, ULONG mode) {
    if (m_status != RES_OK) return m_status;
    if (state > 3) return RES_NOT_SUPPORTED;
    const ULONG from = m_powerState;
    const bool toSleep = state > from;
    const bool toWake = state < from;
    if (mode == 0xFFFFFFFFu) {
        if (toWake && m_suspended) {
            // Must be cleared first, because CheckWake returns at once while the unit is
            // suspended.
            m_suspended = 0;
            if (m_configured) {
                // The wake check must see the started state of before the sleep.
                const UCHAR wasStarted = m_started;
                m_started = 1;
                CheckWake();
                m_started = wasStarted;
                // Going to sleep cleared m_started, so this builds new channels. Polling still
                // needs ResumeReceive.
                Start();
            }
        } else if (toSleep && !m_suspended && m_configured) {
            const UCHAR wasStarted = m_started;
            Stop();
            // Stop has cleared the flag, but ArmWake programs the pattern only for a started unit.
            m_started = wasStarted;
            ArmWake();
            m_started = 0;
            // Set last, since Stop does nothing once the unit is suspended.
            m_suspended = 1;
        }
    } else {
        m_clockHz = toSleep ? IR_CLOCK_SLEEP_HZ : IR_CLOCK_WORKING_HZ;
        // The channels convert ticks to microseconds with this clock, so they must follow it;
        // channels built later take m_clockHz.
        if (m_receive) m_receive->SetClock(m_clockHz);
        for (CIrTransmitChannel* t : m_transmit) {
            if (t) t->SetClock(m_clockHz);
        }
    }
    m_powerState = state;
    return RES_OK;
}

// Acknowledges the unit's interrupt status. No data is handled here, as reception is polled by a
// timer.
RESULT CIrTransceiver5631::Service(PVOID, ULONG) {
    if (m_status != RES_OK) return m_status;
    if (m_suspended) return RES_OK;
    CInfraredControlRegisters* regs = m_context.Control;
    ULONG value = regs->InterruptStatus.Read();
    // Reads until two values in a row agree, six reads at most: 0x1, 0x3, 0x3 stops with 0x3.
    for (ULONG i = 1; i < 6; ++i) {
        const ULONG again = regs->InterruptStatus.Read();
        if (again == value) break;
        value = again;
    }
    if (value) regs->StatusClear.Write(value);
    return RES_OK;
}

RESULT CIrTransceiver5631::Deferred(PVOID, ULONG) {
    return RES_OK;
}

CBridgeInfrared* IrTransceiver_CreateForBridge(const InfraredBlockParts& parts) {
    // The same controller serves for both controller parameters. Failed set-up still yields an
    // object, which reports it through its status.
    CIrTransceiver5631* transceiver =
        new CIrTransceiver5631(parts.Os, parts.Gpio, parts.Controller, parts.Registers, parts.InfraredClock,
                               parts.Memory, parts.Transfer, parts.Clock, parts.Controller, parts.Variant);
    return transceiver;
}
