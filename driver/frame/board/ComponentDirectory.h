// The device's component directory: a growable array indexed by component
// id. Entry 0 is the bridge, entry 1 the board EEPROM node, then one entry
// per component record of the board configuration.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CPoolObject;

// A copy of a component's 16-byte record header; creators OR every type bit
// they created into TypeMask.
struct ComponentRecordHeader {
    UCHAR HeaderSize;
    UCHAR ComponentId;
    UCHAR ParentId;
    UCHAR BusIndex;
    ULONG TypeMask;
    USHORT SubType;
    UCHAR PathIndex;
    UCHAR Spare;
    USHORT BodyLength;
    USHORT SettingsLength;
};

static_assert(sizeof(ComponentRecordHeader) == 16, "record header copy is 16 bytes");

enum : UCHAR {
    COMPONENT_PATH_NONE = 255, // a component of no capture path (the EEPROM)
};

enum : ULONG {
    COMPONENT_ID_BRIDGE = 0,
    COMPONENT_ID_EEPROM = 1,
};

struct ComponentDirectoryEntry {
    // The bridge, a CComponentNode or the component's own object; null while
    // the component is not created.
    CPoolObject* Object;
    // The bridge's HalFunctionTable, or the table of a table-based component.
    PVOID Table;
    ComponentRecordHeader Header;
    // What creating the record's components gave: 0, or the code of the
    // first creator that failed (kept for diagnostics; nothing reads it).
    RESULT CreateResult;
};

class CComponentDirectory {
public:
    CComponentDirectory();
    // Frees the array; the entries' objects and tables belong to the device
    // object's tear-down.
    ~CComponentDirectory();
    CComponentDirectory(const CComponentDirectory&) = delete;
    CComponentDirectory& operator=(const CComponentDirectory&) = delete;

    // Grows the directory to hold at least count entries (new ones zeroed);
    // RES_NO_MEMORY when memory runs out (the directory stays as it was).
    RESULT Reserve(ULONG count);
    // The entry of an id: RES_TOO_LONG when the id is beyond the directory, RES_INVALID_ARG for a
    // null output.
    RESULT Get(ULONG id, ComponentDirectoryEntry** entry);
    // Stores an entry under an id, growing the directory as needed.
    RESULT Set(ULONG id, const ComponentDirectoryEntry& entry);
    ULONG Count() const { return m_count; }
    // Drops every entry (the array is freed).
    void Clear();

private:
    ComponentDirectoryEntry* m_entries;
    ULONG m_count;
};
