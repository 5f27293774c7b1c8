// The sixteen configuration words of a 5631 chip behind the index/data pair
// of the indirect access block (interface id 0x80000001). Word 0 is the
// board's strap word. A write needs the chip's write enable (bit 0 of system
// control register 0x000) around the commit and is refused (26) while the
// word's write lock is set: bit 31 of register 0x00C for words 0 to 5, bit 31
// of word 6 for words 6 to 15.
//
// Note the slot order: the first operation reads and the second writes, the
// reverse of CBusInterface.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/bridge/IndirectRegisters.h"

class CIndirectAccessRegisters;
class CSystemControlRegisters;
class COsServicesBase;
class COsSpinLock;

class CIndirectRegisterPort : public CIndirectRegisters {
public:
    static constexpr ULONG WORDS = 16;
    static constexpr ULONG WRITE_LOCK_BIT = 0x80000000u;
    static constexpr ULONG LOCK_WORD = 6;
    // The chip's write command in the index register; bits 0-3 carry the index.
    static constexpr ULONG WRITE_COMMAND = 0x80000000u;

    CIndirectRegisterPort(COsServicesBase* os, CIndirectAccessRegisters* indirect, CSystemControlRegisters* system);
    ~CIndirectRegisterPort() override;

    // (pointer to u32 index, 4, pointer to u32 value, 4): 9 unless both
    // lengths are 4 and both pointers set, or for an index beyond 15.
    RESULT Read(const ULONG* index, ULONG indexLength, ULONG* value, ULONG valueLength) override;
    // Same arguments; RES_LOCKED while the word is locked; otherwise the OR of 9, 24
    // and RES_LOCKED for the chip's status bits 0, 1 and 3/4 after the commit.
    RESULT Write(const ULONG* index, ULONG indexLength, const ULONG* value, ULONG valueLength) override;

    ULONG Status() const { return m_status; }

private:
    RESULT ReadWord(ULONG index, ULONG* value);
    RESULT WriteWord(ULONG index, ULONG value);

    ULONG m_status = RES_NOT_INITIALIZED;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    CIndirectAccessRegisters* m_indirect;
    CSystemControlRegisters* m_system;
};
