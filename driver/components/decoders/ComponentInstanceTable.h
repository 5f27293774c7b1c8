// A per-driver table of component instances: DECODER_MAX_INSTANCES entries,
// each empty or holding its owner (the component's table). The index of an
// entry is the instance number that a variant uses for its per-instance
// records.
//
// Tables are driver-wide objects (zero-initialised, no constructor). A table
// joins the driver's list on its first claim; ComponentInstanceTables_Reset
// empties every listed table and is called by the driver's unload path (and
// by tests), so that each load starts with empty tables. An entry is cleared
// when its owner goes, so a table is empty again once its last user is gone.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/DecoderConstants.h"

struct ComponentInstanceTable {
    PVOID volatile Owners[DECODER_MAX_INSTANCES];
    ComponentInstanceTable* volatile Next; // the driver's list of tables
    LONG volatile Listed;
};

// Claims the first empty entry for the owner: 0 with its index in *index;
// RES_NULL_ARG for a null table, owner or index; 14 when the owner already holds an
// entry; RES_NO_MEMORY when every entry is taken (callers map this to their own code).
RESULT InstanceTable_Claim(ComponentInstanceTable* table, PVOID owner, ULONG* index);
// Empties the entry when it holds the owner: 0; 9 otherwise.
RESULT InstanceTable_Release(ComponentInstanceTable* table, ULONG index, PVOID owner);
// The owner of an entry; null for an empty entry or an index out of range.
PVOID InstanceTable_Owner(ComponentInstanceTable* table, ULONG index);
// True with the owner's index when it holds an entry.
bool InstanceTable_Find(ComponentInstanceTable* table, PVOID owner, ULONG* index);
// Number of entries taken.
ULONG InstanceTable_Count(ComponentInstanceTable* table);

// Empties every table that has been used since the last reset.
void ComponentInstanceTables_Reset();
