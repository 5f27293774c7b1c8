// The part every 550x DMA port shares: the port's page tables (eight table
// pages of its page-table unit, a filler page for every entry not in use and,
// for ports that skip fields, a blank-frame table), its buffer-address set,
// the parking of its clock while no format is set, and the power hook.
//
// Addressing: port p writes to device addresses p << 21 + offset; the
// page-table unit p translates them through table k, k being the hardware
// buffer that the buffer-address set p is filling; buffer k starts at the
// set's offset register k (the frame's first-page offset).
//
// A frame's page table is copied into the port's own table page, which holds
// 512 entries: a record whose table length exceeds one page is refused with RES_INVALID_ARG
// before anything is copied.
//
// Concurrency: as every port, no lock; the port stream serialises the calls.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/BridgePort.h"

class CPageTableUnitRegisters550x;
class CPageTableSetRegisters550x;
class CBufferAddressSetRegisters550x;
class CClockUnit550x;
class COsServicesBase;
class COsDelay;
class CDmaBuffer;
class CPortBridge550x;

class CPort550x : public CBridgePort {
public:
    static constexpr ULONG TABLES = 8;
    static constexpr ULONG PARKED_FREQUENCY = 10;
    static constexpr ULONG RESET_POLLS = 100;
    static constexpr LONG RESET_POLL_MS = 25;
    static constexpr ULONG READY_POLLS = 1000;
    static constexpr USHORT READY_POLL_US = 10;

    ~CPort550x() override;

    // Power hook of the bridge device (0 to 3; 19 above).
    RESULT SetPowerState(ULONG state);

    ULONG Status() const { return m_status; }
    ULONG PortNumber() const { return m_port; }

    RESULT AcknowledgeInterrupt() override { return RES_OK; }
    RESULT Reserved() override { return RES_OK; }
    RESULT Abort() override { return RES_OK; }
    RESULT SetParameter(const ULONG* value, ULONG size) override;

protected:
    // First step: keeps the arguments (null ones leave status 9). The derived
    // constructor then calls Build.
    CPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set, ULONG port, LONG clockId,
              CClockUnit550x* clock, COsServicesBase* os, CPortBridge550x* bridge);

    // Second step: saved clock frequency, delay object, the table pages (and
    // the blank table when asked), tables programmed, clock parked. Status 0,
    // or RES_NO_MEMORY when a page or the delay object is missing.
    void Build(bool withBlankTable);
    // The video port's large frames continue into unit p + 1 and set p + 1:
    // called before Build, which then also allocates and programs the
    // second eight table pages.
    void UseSecondUnit(CBufferAddressSetRegisters550x* secondSet);

    // Fills every table page (and the blank table) with the filler page;
    // with programming also writes the table addresses into unit p.
    RESULT InitPageTables(bool program);
    // Start of Configure: set control := 64 (of set p, or of the set given).
    void BeginAddressReset();
    void BeginAddressReset(CBufferAddressSetRegisters550x* set);
    // End of Configure: waits for the set control to read 0 (RES_NOT_INITIALIZED when it
    // never does), then enables the set and clears its offsets.
    RESULT FinishAddressReset();
    // Unit start: clears and sets bit 6 of the unit control.
    void StartUnit();
    // Polls the unit's ready bit; RES_NOT_INITIALIZED when it never comes.
    RESULT WaitUnitReady();

    // Copies a frame's table into table page `page` (of unit p + 1 with
    // `second`): `length` bytes of `source`, which is the table of `frame`
    // (whose mapped pages are written from its mappings) or, with a null
    // frame, another table copied whole; RES_INVALID_ARG without addresses
    // or for more than one page.
    RESULT CopyTable(ULONG page, const PortFrameRecord* frame, CDmaBuffer* source, ULONG length,
                     bool second = false);
    RESULT FinishAddressReset(CBufferAddressSetRegisters550x* set);
    void StartUnit(CPageTableSetRegisters550x* unit);
    RESULT WaitUnitReady(CPageTableSetRegisters550x* unit);
    // RES_INVALID_ARG for a null frame, no page table or a table longer than a page.
    static RESULT CheckFrame(const PortFrameRecord* frame);
    // The common ProgramBuffer of the audio and VBI ports.
    RESULT SimpleProgramBuffer(ULONG slot, PortFrameRecord* frame);
    // The common GetBufferStatus: on revision 0, AcknowledgeInput runs and
    // the set control is written back with bits 0-2 set.
    RESULT SimpleBufferStatus(ULONG* slot);
    virtual void AcknowledgeInput() {}
    // Power-up from state 2, before the tables are programmed again.
    virtual void OnPowerUp(bool frequencyChanged) { (void)frequencyChanged; }
    // The frames the port held per stream slot when the card went down
    // (records without page table: none); returns the slot count. The
    // records are kept by hardware buffer, which is the slot unless a port
    // maps slots to buffers otherwise.
    virtual ULONG HeldFrames(PortFrameRecord held[TABLES]);
    // Before a port that ran when the card went down is programmed again:
    // forgets what the port knew of the buffers the chip was filling.
    virtual void ForgetRunningInput() {}

    // The set's current control value and the buffer it reports.
    ULONG ReadSetControl();
    // The way up for a port that ran when the card went down: its frames
    // programmed again into the tables the power-up refilled, then Start.
    void ResumeCapture(PortFrameRecord held[TABLES], ULONG slots);

    void RestoreClock(); // SetClock(saved), sleep 1 ms
    void ParkClock();    // SetClock(10)
    void UngateClock();
    void GateClock();

    bool FormatStored() const { return m_block[PORT_WORD_TYPE] != 0; }
    void StoreBlock(const ULONG block[PORT_FORMAT_WORDS]);
    void ClearBlock();
    static bool WordsPresent(const ULONG block[PORT_FORMAT_WORDS]);

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_revision = 0;
    ULONG m_port;
    LONG m_clockId;
    CPageTableUnitRegisters550x* m_units;
    CPageTableSetRegisters550x* m_unit = nullptr;
    CBufferAddressSetRegisters550x* m_set;
    CClockUnit550x* m_clock;
    COsServicesBase* m_os;
    CPortBridge550x* m_bridge;
    COsDelay* m_delay = nullptr;
    ULONG m_savedFrequency = 0;
    UCHAR m_gated = 1;
    // Set on the way down when the port ran (its clock ungated); the way up
    // starts it again. Cleared by every Stop (which gates the clock).
    UCHAR m_resume = 0;
    ULONG m_powerState = 0;
    ULONG m_block[PORT_FORMAT_WORDS] = {};
    PortFrameRecord m_records[TABLES] = {};
    CDmaBuffer* m_tables[TABLES] = {};
    CDmaBuffer* m_filler = nullptr;
    CDmaBuffer* m_blank = nullptr;
    CPageTableSetRegisters550x* m_unit2 = nullptr;
    CBufferAddressSetRegisters550x* m_set2 = nullptr;
    CDmaBuffer* m_tables2[TABLES] = {};
};
