// The port's control requests: capabilities, emitters, reset, wake pattern,
// and entering and leaving priority (learning) receive.
#include "driver/components/infrared/TransceiverIrClassPort.h"

#include "driver/frame/os/OsSpinLock.h"

namespace {

constexpr ULONG RESET_SETTLE_MS = 500;
constexpr ULONG PRIORITY_SETTLE_MS = 200;
// Receiver values of enter-priority-receive that set the emitter override.
constexpr ULONG OVERRIDE_OFF = 0xFFFFFFFF;
constexpr ULONG OVERRIDE_PREFIX = 0xFFFF0000;
constexpr ULONG OVERRIDE_MASK_BITS = 3;

} // namespace

NTSTATUS CTransceiverIrClassPort::GetDeviceCaps(PIRP irp, ULONG outputLength) {
    // Read once, so that the size check and the layout written below agree even if the driver-wide
    // flag changes meanwhile.
    const bool v2 = VersionTwoCapabilities() != 0;
    // The length must match exactly; a larger buffer is refused as well.
    if (outputLength != (v2 ? sizeof(IrClassCapsV2) : sizeof(IrClassCaps))) return STATUS_BUFFER_TOO_SMALL;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    if (!buffer) return STATUS_INVALID_PARAMETER;
    // Clears whatever the assignments below leave unset, so no old buffer content goes back to the
    // caller.
    RtlZeroMemory(buffer, outputLength);
    IrClassCaps* caps = static_cast<IrClassCaps*>(buffer);
    if (v2) {
        IrDeviceCapsV2 device = {};
        if (m_transceiver->GetDeviceCapsV2(&device) != RES_OK) return STATUS_UNSUCCESSFUL;
        caps->ProtocolVersion = device.ProtocolVersion;
        caps->NumTransmitPorts = device.TransmitPorts;
        caps->NumReceivePorts = device.ReceivePorts;
        caps->DevCapsFlags = device.Flags;
        // The common fields were written through the IrClassCaps pointer, so the version-2
        // structure must begin with that same layout.
        static_cast<IrClassCapsV2*>(buffer)->WakeProtocols = device.WakeProtocols;
    } else {
        IrDeviceCaps device = {};
        if (m_transceiver->GetDeviceCaps(&device) != RES_OK) return STATUS_UNSUCCESSFUL;
        caps->ProtocolVersion = device.ProtocolVersion;
        caps->NumTransmitPorts = device.TransmitPorts;
        caps->NumReceivePorts = device.ReceivePorts;
        caps->DevCapsFlags = device.Flags;
    }
    // Whatever the board says, the learning receiver is reported as receiver 2.
    caps->LearningReceiverMask = IR_CLASS_LEARNING_RECEIVER_MASK;
    // Set only on success; Dispatch zeroed it beforehand, so every failure reports no bytes.
    irp->IoStatus.Information = outputLength;
    return STATUS_SUCCESS;
}

NTSTATUS CTransceiverIrClassPort::GetEmitters(PIRP irp, ULONG outputLength) {
    if (outputLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    ULONG* out = static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
    if (!out) return STATUS_INVALID_PARAMETER;
    ULONG mask = 0;
    if (m_transceiver->GetEmitters(&mask) != RES_OK) return STATUS_UNSUCCESSFUL;
    // An override set through EnterPriorityReceive replaces the transceiver's answer, though the
    // query above must still succeed.
    if (ReadAcquire(&m_emitterOverride)) mask = (ULONG)ReadAcquire(&m_emitterMask);
    *out = mask;
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS CTransceiverIrClassPort::ResetDevice() {
    WriteRelease(&m_resetInProgress, 1);
    CancelAllReceives();
    // Gives the cancelled receives time to end before the receiver is reset; the calling thread is
    // blocked for this half second.
    SleepMs(RESET_SETTLE_MS);
    const RESULT result = m_transceiver->ResetReceiver();
    // Cleared before the result is looked at, so a failed reset does not leave the flag set.
    WriteRelease(&m_resetInProgress, 0);
    return result == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CTransceiverIrClassPort::SetWakePattern(PIRP irp, ULONG inputLength) {
    if (inputLength < sizeof(IrClassWakePatternParams)) return STATUS_BUFFER_TOO_SMALL;
    const IrClassWakePatternParams* params =
        static_cast<const IrClassWakePatternParams*>(irp->AssociatedIrp.SystemBuffer);
    if (!params) return STATUS_INVALID_PARAMETER;
    // The wake detector's tables have rows for small addresses only; a
    // larger one must not wrap onto one of them.
    if (params->Address > 0xFF) return STATUS_UNSUCCESSFUL;
    // The range check makes this cast lossless; without it address 0x101 would arrive as 1.
    const RESULT result = m_transceiver->SetWakePattern(params->Protocol, params->Payload, (UCHAR)params->Address);
    return result == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Serves two purposes, chosen by the receiver value: special values only change the emitter mask
// that GetEmitters reports and return with the mode untouched, while 0 or the learning mask really
// enters priority mode. Both need priority mode to be off and the capabilities to be readable.
NTSTATUS CTransceiverIrClassPort::EnterPriorityReceive(const IrClassEnterPriorityParams* params) {
    if (GetStatus() != RES_OK || !params) return STATUS_UNSUCCESSFUL;
    if (PriorityMode()) return STATUS_INVALID_DEVICE_STATE;
    IrDeviceCaps caps = {};
    if (m_transceiver->GetDeviceCaps(&caps) != RES_OK) return STATUS_UNSUCCESSFUL;
    const ULONG receiver = (ULONG)params->Receiver;
    // Must be tested before the prefix, which this value matches too; it would otherwise turn the
    // override on with mask 3.
    if (receiver == OVERRIDE_OFF) {
        WriteRelease(&m_emitterMask, 0);
        WriteRelease(&m_emitterOverride, 0);
        return STATUS_SUCCESS;
    }
    if ((receiver & OVERRIDE_PREFIX) == OVERRIDE_PREFIX) {
        // Just the low two bits are kept, so 0xFFFF0002 gives mask 2. The mask is stored ahead of
        // the flag, so a reader that sees the override switched on also sees its mask.
        WriteRelease(&m_emitterMask, (LONG)(receiver & OVERRIDE_MASK_BITS));
        WriteRelease(&m_emitterOverride, 1);
        return STATUS_SUCCESS;
    }
    if (receiver != 0 && receiver != caps.LearningMask) return STATUS_UNSUCCESSFUL;
    // Two callers entering at once: one of them gets the mode.
    if (InterlockedCompareExchange(&m_priorityMode, 1, 0) != 0) return STATUS_INVALID_DEVICE_STATE;
    // Only the caller that won the exchange gets here, and numbering restarts with each entry into
    // the mode; the lock guards the counter against other users of the queue.
    m_lock->Acquire();
    m_sequence = 0;
    m_lock->Release();
    if (m_transceiver->SetReceiveMode(1, receiver, (ULONG)params->TimeOut) != RES_OK) {
        // Gives back the mode claimed above; left set, it would make later attempts fail with
        // STATUS_INVALID_DEVICE_STATE.
        SetPriorityMode(false);
        return STATUS_UNSUCCESSFUL;
    }
    // The mode is already on during this wait, so other requests see it before the caller gets its
    // answer.
    SleepMs(PRIORITY_SETTLE_MS);
    return STATUS_SUCCESS;
}

NTSTATUS CTransceiverIrClassPort::ExitPriorityReceive() {
    if (GetStatus() != RES_OK) return STATUS_UNSUCCESSFUL;
    // The exchange lets just one of two simultaneous callers leave the mode; the other gets
    // STATUS_INVALID_DEVICE_STATE, as does a call made outside the mode. The mode is thus off
    // before the receiver is switched back and the waiting receives are cancelled.
    if (InterlockedCompareExchange(&m_priorityMode, 0, 1) != 1) return STATUS_INVALID_DEVICE_STATE;
    m_transceiver->SetReceiveMode(0, 0, 0);
    CancelAllReceives();
    return STATUS_SUCCESS;
}
