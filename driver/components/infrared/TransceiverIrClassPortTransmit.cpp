// Transmitting: the chunk list of the application's output buffer, checked
// whole before anything is sent, then sent chunk by chunk (a long chunk in
// segments) through the transceiver.
#include "driver/components/infrared/TransceiverIrClassPort.h"

#include "driver/components/infrared/IrTransmitChunks.h"

namespace {

// Cap on the wait for a lone duration, whose length comes from the application.
constexpr ULONG SINGLE_ENTRY_MAX_WAIT_MS = 5000;

} // namespace

// The parameters come from the system buffer, the chunk list from the mapped MDL.
NTSTATUS CTransceiverIrClassPort::StartTransmit(PIRP irp, ULONG inputLength, ULONG outputLength) {
    if (inputLength < sizeof(IrClassTransmitParams)) return STATUS_BUFFER_TOO_SMALL;
    if (!irp->MdlAddress || !MmGetMdlVirtualAddress(irp->MdlAddress)) return STATUS_INVALID_PARAMETER;
    const IrClassTransmitParams* params = static_cast<const IrClassTransmitParams*>(irp->AssociatedIrp.SystemBuffer);
    if (!params || outputLength < IR_CLASS_CHUNK_HEADER) return STATUS_BUFFER_TOO_SMALL;
    const UCHAR* chunks = MapRequestBuffer(irp, outputLength);
    if (!chunks) return STATUS_UNSUCCESSFUL;
    ULONG_PTR firstBytes;
    // Copied out so that the comparison works on one fixed value. This is only an early test of
    // the first chunk; Transmit checks the whole list.
    RtlCopyMemory(&firstBytes, chunks + FIELD_OFFSET(IrClassTransmitChunk, ByteCount), sizeof firstBytes);
    if (outputLength - IR_CLASS_CHUNK_HEADER < firstBytes) return STATUS_BUFFER_TOO_SMALL;
    return Transmit(params, chunks, outputLength);
}

NTSTATUS CTransceiverIrClassPort::Transmit(const IrClassTransmitParams* params, const UCHAR* chunks, ULONG length) {
    if (GetStatus() != RES_OK || !params || !chunks) return STATUS_UNSUCCESSFUL;
    // Nothing goes out unless the whole list is sound.
    NTSTATUS result = IrCheckChunkList(chunks, length);
    if (!NT_SUCCESS(result)) return result;
    const ULONG portMask = (ULONG)params->TransmitPortMask;
    // With the override on, a request that names none of the enabled emitters succeeds without
    // sending. Ports 2 against mask 1 share no bit, so nothing goes out; ports 3 would pass, with
    // the port mask unchanged.
    if (ReadAcquire(&m_emitterOverride) && !(portMask & (ULONG)ReadAcquire(&m_emitterMask))) return STATUS_SUCCESS;

    // m_transmit is shared by all transmissions, so the gate is held from here until the event is
    // set again. The loop must be left by break, never by return, or the next caller would wait
    // for good.
    KeWaitForSingleObject(&m_transmitGate, Executive, KernelMode, FALSE, nullptr);
    m_transmit.PortMask = portMask;
    m_transmit.CarrierPeriodUs = (ULONG)params->CarrierPeriod;
    m_transmit.Flags = (ULONG)params->Flags;
    m_transmit.PulseSize = (ULONG)params->PulseSize;
    ULONG position = 0;
    for (;;) {
        // Read and checked again: the application's buffer may have changed
        // since the list was checked.
        IrChunk chunk;
        result = IrReadChunk(chunks, length, position, &chunk);
        if (!NT_SUCCESS(result)) break;
        bool finished = false;
        result = TransmitChunk(chunk, &finished);
        // An OffsetToNext of 0 marks the last chunk; on any other, it is the distance from this
        // chunk to the next.
        if (!NT_SUCCESS(result) || finished || chunk.OffsetToNext == 0) break;
        position += chunk.OffsetToNext;
    }
    KeSetEvent(&m_transmitGate, IO_NO_INCREMENT, FALSE);
    return result;
}

// Relies on IrNextSegment giving at least one entry on success, or the loop would not advance, and
// no more than m_transmit.Data can hold.
NTSTATUS CTransceiverIrClassPort::TransmitChunk(const IrChunk& chunk, bool* finished) {
    const ULONG total = chunk.ByteCount / sizeof(LONG);
    for (ULONG first = 0; first < total;) {
        IrChunkSegment segment;
        NTSTATUS result = IrNextSegment(chunk, first, &segment);
        if (!NT_SUCCESS(result)) return result;
        if (segment.Entries == 1) {
            // One duration is no pulse train: it is waited out and ends the
            // transmission.
            const LONG v = chunk.Data[first];
            // Widened before negating, as the lowest LONG has no positive counterpart. A value of
            // -2500 gives 2 ms; 8000000 gives 8000 and is cut to 5000.
            const ULONG ms = (ULONG)((v < 0 ? -(LONGLONG)v : (LONGLONG)v) / 1000);
            SleepMs(ms < SINGLE_ENTRY_MAX_WAIT_MS ? ms : SINGLE_ENTRY_MAX_WAIT_MS);
            *finished = true;
            return STATUS_SUCCESS;
        }
        // Tells of further chunks in the list, not of further segments of this chunk.
        m_transmit.MoreChunks = chunk.OffsetToNext != 0;
        m_transmit.RepeatCount = chunk.RepeatCount;
        m_transmit.ByteCount = segment.Sent * sizeof(LONG);
        RtlCopyMemory(m_transmit.Data, chunk.Data + first, m_transmit.ByteCount);
        // Sent may be 0, which leaves just the pause. The position moves by Entries, not by Sent.
        if (segment.Sent && m_transceiver->Transmit(&m_transmit) != RES_OK) return STATUS_UNSUCCESSFUL;
        SleepMs(segment.PauseMs);
        first += segment.Entries;
    }
    return STATUS_SUCCESS;
}
