// The driver's one allocation routine and its one free routine.
//
// Every object and buffer of the driver comes from non-paged pool through
// AllocZeroed and goes back through FreeMemory, so that the pool tags, the
// pool type and the IRQL rules are the same everywhere. Blocks are allocated
// with the tag "Ravn" and freed with the tag "x055" (the two differ on
// purpose; the pool accepts either on free).
#pragma once

#include "platform/nt.h"

// A pool tag as the kernel stores it: a 32-bit value whose bytes in memory are
// the four characters in the order written.
constexpr ULONG MakePoolTag(char a, char b, char c, char d) {
    return (ULONG)(UCHAR)a | ((ULONG)(UCHAR)b << 8) | ((ULONG)(UCHAR)c << 16) |
           ((ULONG)(UCHAR)d << 24);
}

constexpr ULONG DRIVER_ALLOC_TAG = MakePoolTag('R', 'a', 'v', 'n');
constexpr ULONG DRIVER_FREE_TAG = MakePoolTag('x', '0', '5', '5');

// Zero-filled non-paged block of the given size; null for size 0, when called
// above DISPATCH_LEVEL, or when the pool is exhausted. A part that accounts
// for its blocks under a tag of its own (the PBDA service's "BdaT") passes
// that tag; everything else uses the driver's.
PVOID AllocZeroed(SIZE_T size, ULONG tag = DRIVER_ALLOC_TAG);

// Returns a block from AllocZeroed. Does nothing for null or above
// DISPATCH_LEVEL (the block is then lost, so no code frees from an ISR).
void FreeMemory(PVOID block, ULONG tag = DRIVER_FREE_TAG);
