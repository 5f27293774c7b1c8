// GUID definition helpers for the kernel-streaming and broadcast headers.
//
// A named GUID is an inline constexpr object, so that descriptors can take its
// address (&KSCATEGORY_CAPTURE) and initialise GUID arrays from it, with one
// address across the program and no run-time construction.
#pragma once

#include "platform/nt/types.h"

#define OCQ_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// GUID of a named object, as the kernel-streaming headers write it.
#define STATICGUIDOF(name) (name)
#define KSDATAFORMAT_SUBTYPE_FROM_FOURCC(a, b, c, d)                                          \
    GUID {                                                                                   \
        (ULONG)(UCHAR)(a) | ((ULONG)(UCHAR)(b) << 8) | ((ULONG)(UCHAR)(c) << 16) |           \
            ((ULONG)(UCHAR)(d) << 24),                                                       \
            0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 }              \
    }
