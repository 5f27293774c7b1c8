// A bridge's configuration words behind an index/data pair, as the layers
// above it reach them (interface id 0x80000001): word 0 is the board's strap
// word. The 5631 bridge implements it (5631/IndirectRegisterPort.h).
//
// Note the slot order: the first operation reads and the second writes, the
// reverse of CBusInterface.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CIndirectRegisters : public CPoolObject {
public:
    ~CIndirectRegisters() override = default;

    // (pointer to u32 index, 4, pointer to u32 value, 4).
    virtual RESULT Read(const ULONG* index, ULONG indexLength, ULONG* value, ULONG valueLength) = 0;
    virtual RESULT Write(const ULONG* index, ULONG indexLength, const ULONG* value, ULONG valueLength) = 0;
};
