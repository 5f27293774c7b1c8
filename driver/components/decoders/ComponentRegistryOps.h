// The registry table that the board set-up builds once per path (and once
// for an HDMI receiver) for the table components: four operations over the
// card's registry object and a context.
//
// Subkey rule, the same for all four operations: "Parameters" is used as it
// is and shared by all paths; any other subkey gets "\Path<n>" with the
// path's index appended, so each path keeps its own component settings
// ("VideoDecoder\Tuner" of path 1 is "VideoDecoder\Tuner\Path1"). A subkey
// with its suffix may be at most COMPONENT_REGISTRY_MAX_SUBKEY characters
// long; a longer one is refused (32) rather than cut, which would reach
// another key.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CRegistrySettings;

constexpr ULONG COMPONENT_REGISTRY_MAX_SUBKEY = 260;

struct ComponentRegistryContext {
    CRegistrySettings* Registry;
    UCHAR PathIndex;
    ULONG Status; // 0 while usable; RES_NOT_INITIALIZED once released
};

struct ComponentRegistryOps {
    // Copies def (when given) into buffer, then the stored string.
    RESULT (*ReadString)(ComponentRegistryOps* table, PCSTR name, PCHAR buffer, ULONG size,
                         PCSTR subkey, PCSTR def);
    // Stores def in *out, then reads the DWORD over it; non-zero when the
    // value is missing or not a DWORD (the output then keeps the default).
    RESULT (*ReadDword)(ComponentRegistryOps* table, PCSTR name, ULONG* out, PCSTR subkey,
                        ULONG def);
    RESULT (*WriteString)(ComponentRegistryOps* table, PCSTR name, PCSTR value, PCSTR subkey);
    RESULT (*WriteDword)(ComponentRegistryOps* table, PCSTR name, ULONG value, PCSTR subkey);
    ComponentRegistryContext* Context;
};

static_assert(sizeof(ComponentRegistryOps) == 5 * sizeof(PVOID), "four operations and a context");

// Builds a table for a path over the registry (not owned): RES_NULL_ARG for a null
// output or registry; the allocator's code (nothing kept) when memory runs
// out; 0.
RESULT ComponentRegistry_Create(UCHAR pathIndex, CRegistrySettings* registry,
                                ComponentRegistryOps** out);
// Marks the context released (17), frees context and table; null is ignored.
void ComponentRegistry_Release(ComponentRegistryOps* table);

// The subkey a component's subkey stands for on a path, into buffer (room
// in characters, terminator included): 0; RES_NULL_ARG for null arguments; RES_TOO_LONG when
// the result does not fit the room or COMPONENT_REGISTRY_MAX_SUBKEY.
RESULT ComponentRegistry_PathSubkey(PCSTR subkey, UCHAR pathIndex, PCHAR buffer, ULONG room);

// The operations (each 40 for a null table, context or registry, the
// context's status while it is not 0, RES_TOO_LONG for an over-long subkey, else the
// registry's result). A null subkey is passed on unchanged.
RESULT ComponentRegistry_ReadString(ComponentRegistryOps* table, PCSTR name, PCHAR buffer,
                                    ULONG size, PCSTR subkey, PCSTR def);
RESULT ComponentRegistry_ReadDword(ComponentRegistryOps* table, PCSTR name, ULONG* out,
                                   PCSTR subkey, ULONG def);
RESULT ComponentRegistry_WriteString(ComponentRegistryOps* table, PCSTR name, PCSTR value,
                                     PCSTR subkey);
RESULT ComponentRegistry_WriteDword(ComponentRegistryOps* table, PCSTR name, ULONG value,
                                    PCSTR subkey);

// A component's read of a DWORD setting that writes the default back when
// the value is missing, so that it exists the next time: ReadDword, and on a
// non-zero result WriteDword of the default under the same name and subkey.
// The output holds the value or the default; the read's result is returned.
RESULT ComponentRegistry_ReadDwordWithWriteBack(ComponentRegistryOps* table, PCSTR name,
                                                ULONG* out, PCSTR subkey, ULONG def);
