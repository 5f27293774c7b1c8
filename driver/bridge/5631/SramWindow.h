// The 5631's 16 KB on-chip memory at the very start of its register window:
// word access and a small block allocator over its two regions.
//
//   region 1: bytes 0x0000..0x3BFF, blocks of up to 7168 bytes, at most
//             15356 bytes allocated in all
//   region 2: bytes 0x3C00..0x3FFF, blocks of up to 160 bytes, at most
//             1020 bytes allocated in all
//
// The block table has ten entries; Allocate and Free hold the window's spin
// lock. Word access needs no lock (one bus access per word).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/OnChipMemory.h"
#include "driver/frame/os/PoolObject.h"

class CBusInterface;
class COsServicesBase;
class COsSpinLock;

constexpr ULONG SRAM_SIZE = 16384;

class CSramWindow : public CPoolObject, public COnChipMemory {
public:
    static constexpr ULONG TABLE_ENTRIES = 10;

    // Status 0 when bus, services and the spin lock exist, else RES_NOT_INITIALIZED. The bus
    // and the services are not owned.
    CSramWindow(CBusInterface* bus, COsServicesBase* os);
    ~CSramWindow() override;

    // RES_NULL_ARG null out; RES_OFFSET_BEYOND_MEMORY offset at or beyond
    // 16384; the status; else the bus result (the out value stays 0xFFFFFFFF
    // when the read fails).
    RESULT ReadWord(ULONG offset, ULONG* value) override;
    RESULT WriteWord(ULONG offset, ULONG value) override;

    // A block of the region (1 or 2) at the lowest free offset: RES_OK with
    // its start; RES_INVALID_ARG other region; RES_OFFSET_BEYOND_MEMORY size
    // above the region's largest block; RES_CONFLICT table full, region full
    // or no gap large enough; RES_NULL_ARG null out.
    RESULT Allocate(ULONG region, ULONG size, ULONG* offset) override;
    // Releases the block that starts at the offset (none: still 0).
    RESULT Free(ULONG offset) override;

    ULONG Status() const { return m_status; }

private:
    struct Block {
        ULONG start;
        ULONG lastWord;
        ULONG region; // 0 free
    };

    // The lowest start in the region where size bytes fit, or false.
    bool FindGap(ULONG region, ULONG size, ULONG* start) const;

    ULONG m_status = RES_NOT_INITIALIZED;
    CBusInterface* m_bus;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    Block m_blocks[TABLE_ENTRIES] = {};
};
