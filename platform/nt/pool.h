// Pool memory of the kernel stand-in.
//
// Every block is counted under its allocation tag so that a test can assert
// that a stop or a removal left nothing behind (platform/testing/PoolHooks.h).
// Allocation above DISPATCH_LEVEL, and paged pool above APC_LEVEL, stops the
// process as a Windows bug check would; so does freeing a pointer that is not
// a live pool block.
#pragma once

#include "platform/nt/types.h"

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
    NonPagedPoolNxCacheAligned = 516,
} POOL_TYPE;

// A pool tag is a ULONG whose bytes in memory are the tag's four characters
// in order: MAKE_POOL_TAG("Ravn") is the value a Windows source writes as the
// multi-character literal 'nvaR'.
constexpr ULONG NtMakePoolTag(const char (&text)[5]) {
    return (ULONG)(UCHAR)text[0] | ((ULONG)(UCHAR)text[1] << 8) |
           ((ULONG)(UCHAR)text[2] << 16) | ((ULONG)(UCHAR)text[3] << 24);
}
#define MAKE_POOL_TAG(text) NtMakePoolTag(text)

// Returns a block of NumberOfBytes (contents undefined: the stand-in fills it
// with a pattern), or null when the pool is exhausted.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// Same with the tag "None".
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
// Frees a block. The tag need not equal the allocation tag.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);
