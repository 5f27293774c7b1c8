// Port 13 of bridge model 5631: the transport-stream output (render
// direction). Unlike the capture ports it does not point the hardware at the
// application's buffers: it owns a ring of 504 DMA pages that the chip's
// transport-stream output block (0x12E000) reads continuously through page-
// table unit 14, and copies the bytes of each frame the stream hands it into
// that ring, moving the block's write pointer, while the chip's fill level
// tells how far it has read.
//
// The ring's page table has 512 entries: 0-503 the ring pages, 504-511 a
// filler page; all eight table-address pairs of unit 14 point at that one
// table, so every hardware buffer index addresses the same ring. The port
// never lets more than RING_AHEAD_LIMIT bytes (just under half the ring)
// wait ahead of the chip.
//
// Slots: 32 frame-record copies with the bytes still to copy of each. A frame
// completes (the stream retires its slot) once its last byte is in the ring.
// A frame whose frame-flags pointer is set marks the end of the stream: the
// port then waits until the chip's fill level stops changing between two
// passes and pushes the tail out with up to two pages of zeros before it
// lets the frame complete.
//
// Concurrency: no lock of its own. FeedRing runs from ProgramBuffer before
// the port runs and from GetBufferStatus in the stream's interrupt handling;
// the busy flag keeps a second pass from starting while one runs.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/common/TsPacket.h"
#include "driver/bridge/BridgePort.h"

class CPortCommonRegisters;
class CPageTableUnitRegisters;
class CTsOutputRegisters5631;
class CDmaControlRegisters;
class CClockManager5631;
class COsServicesBase;
class COsDelay;
class CDmaBuffer;

class CTsPort5631 : public CBridgePort {
public:
    static constexpr ULONG PORT_NUMBER = 13;
    static constexpr ULONG VECTOR = 66;
    static constexpr ULONG WINDOW = 0x1C00000; // page-table unit 14
    static constexpr ULONG UNIT = 14;
    static constexpr ULONG CLOCK_CONSUMER = 64;
    static constexpr ULONG DEFAULT_CONFIGURATION = 0x1F8;
    static constexpr ULONG RING_PAGES = 504;
    static constexpr ULONG RING_BYTES = RING_PAGES * PAGE_SIZE; // 0x1F8000
    static constexpr ULONG RING_AHEAD_LIMIT = 0xFBFFC;
    static constexpr ULONG SLOTS = 32;
    static constexpr ULONG START_MINIMUM = 6;
    static constexpr ULONG PACKET_SIZE = TS_PACKET_SIZE;
    static constexpr ULONG START_POLLS = 1000;
    static constexpr USHORT START_POLL_US = 10;
    static constexpr LONG STOP_SLEEP_MS = 25;

    // Status RES_INVALID_ARG for a null argument, RES_NO_MEMORY when a page or the delay is missing,
    // else the ring table's programming result.
    CTsPort5631(CPortCommonRegisters* common, CTsOutputRegisters5631* output, CDmaControlRegisters* dmaControl,
                ULONG portNumber, ULONG vector, COsServicesBase* os, CClockManager5631* clock);
    ~CTsPort5631() override;

    RESULT AcknowledgeInterrupt() override { return RES_OK; }
    RESULT Reserved() override { return RES_OK; }
    RESULT GetPortType(ULONG* typeMask) override;
    RESULT GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) override;
    RESULT GetBufferStatus(ULONG* slot) override;
    RESULT SetFormat(const PortStreamFormat* format) override;
    RESULT Start() override;
    RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) override;
    RESULT Stop() override;
    RESULT Reset() override;
    RESULT Configure(const ULONG block[PORT_FORMAT_WORDS]) override;
    RESULT SetParameter(const ULONG* value, ULONG size) override;
    RESULT Abort() override { return RES_OK; }
    RESULT WriteControl(const ULONG*) override { return RES_OK; }

    // The bridge's power hook: 0 to 3 (D0 to D3).
    RESULT SetPowerState(ULONG state);

    ULONG Status() const { return m_status; }
    ULONG WriteOffset() const { return m_writeOffset; }
    ULONG CurrentSlot() const { return m_currentSlot; }
    ULONG BytesWaiting() const { return m_total; }
    ULONG ConfigurationWord() const { return m_configuration; }
    bool IsRunning() const { return m_running != 0; }
    bool EndOfStreamPending() const { return m_endOfStream != 0; }
    // The ring page (for tests and benchmarks); null beyond the ring.
    CDmaBuffer* RingPage(ULONG index) const { return index < RING_PAGES ? m_pages[index] : nullptr; }

    // One feed pass: copies (part of) the next waiting frame into the ring, or
    // after the end of the stream pushes the tail out.
    void FeedRing();

private:
    RESULT InitRingTable(bool program);
    void SetWriteOffset(ULONG offset);
    // Copies bytes into the ring at the write offset (page by page, wrapping
    // from the last page to the first); false when a page has no address.
    bool CopyIntoRing(const UCHAR* source, ULONG bytes);
    bool ZeroRing(ULONG bytes);

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_portNumber;
    ULONG m_vector;
    ULONG m_running = 0;
    ULONG m_clockTaken = 0;
    ULONG m_busy = 0;
    ULONG m_endOfStream = 0;
    ULONG m_lastFill = 0;
    ULONG m_ringStart = WINDOW;
    ULONG m_ringEnd = WINDOW + RING_BYTES;
    ULONG m_writeOffset = 0;
    ULONG m_configuration = DEFAULT_CONFIGURATION;
    ULONG m_powerState = 0;
    ULONG m_blockStored = 0;
    ULONG m_block[PORT_FORMAT_WORDS] = {};
    CPageTableUnitRegisters* m_unit = nullptr;
    CTsOutputRegisters5631* m_output;
    CDmaControlRegisters* m_dmaControl;
    [[maybe_unused]] COsServicesBase* m_os;
    CClockManager5631* m_clock;
    COsDelay* m_delay = nullptr;
    PortFrameRecord m_copies[SLOTS] = {};
    ULONG m_currentSlot = 0;
    ULONG m_bytesLeft[SLOTS] = {};
    ULONG m_total = 0;
    CDmaBuffer* m_pages[RING_PAGES] = {};
    CDmaBuffer* m_filler = nullptr;
    CDmaBuffer* m_table = nullptr;
};
