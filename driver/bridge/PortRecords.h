// The records a port stream hands to a bridge port: the stream's format (the
// first nine words are the port format block that the port programs) and one
// frame record per hardware buffer slot.
//
// Both are shared between the streaming side, which fills them, and the port
// implementations, which read them; their layouts are fixed (80 and 104
// bytes on x64).
#pragma once

#include "platform/nt.h"
#include "platform/ks.h"

class CDmaBuffer;
class CPinClock;
class CInterruptSync;
class CFrameCompletion;

// PORT_TYPE_* mask bits: what a port takes and what a format carries in its
// port-type word.
enum : ULONG {
    PORT_TYPE_AUDIO = 1,
    PORT_TYPE_VIDEO = 2,
    PORT_TYPE_VBI = 4,
    PORT_TYPE_TS = 8,
    PORT_TYPE_MPEG = 16,
};

// Words of the port format block, numbered from 0 here (the block's word n is
// index n - 1).
enum : ULONG {
    PORT_FORMAT_WORDS = 9,
    PORT_WORD_BITS = 0,      // bits per pixel or sample
    PORT_WORD_WIDTH = 1,     // width, samples per line or channels
    PORT_WORD_HEIGHT = 2,    // height, lines, sample frames or packets per buffer
    PORT_WORD_STRIDE = 3,    // stride, bytes per line, sample frame or packet
    PORT_WORD_FIRST_LINE = 4,
    PORT_WORD_SUBFORMAT = 6, // subformat flags
    PORT_WORD_TYPE = 7,      // PORT_TYPE_* value
    PORT_WORD_TIMING = 8,    // timing row
};

// GetBufferLayout's three answer words.
enum : ULONG {
    PORT_LAYOUT_WORDS = 3,
    PORT_LAYOUT_SLOTS = 0,
    PORT_LAYOUT_VECTOR = 1,
    PORT_LAYOUT_START_MINIMUM = 2,
};

// One page-table page holds 512 entries of 8 bytes (low and high 32 bits of
// a 4 KB page's bus address).
constexpr ULONG PAGE_TABLE_ENTRIES = 512;
constexpr ULONG PAGE_TABLE_ENTRY_BYTES = 8;
constexpr ULONG PAGE_TABLE_BYTES = PAGE_TABLE_ENTRIES * PAGE_TABLE_ENTRY_BYTES;

struct PortStreamFormat {
    ULONG block[PORT_FORMAT_WORDS];     // the port format block
    CDmaBuffer* scratchTable;           // 512 entries, all the pin's scratch page
    CPinClock* clock;                   // time stamps of completed frames
    CInterruptSync* interruptLock;      // the card's interrupt synchronisation
    CFrameCompletion* completion;       // where completed frames are reported
    ULONG frameCount;                   // capacity reserved for the frame lists
    ULONG reserved;
};

// State of a frame record.
enum : ULONG {
    FRAME_PENDING = 0, // a client frame not yet filled
    FRAME_FILLED = 1,  // a client frame the hardware filled
    FRAME_SCRATCH = 2, // the stream's scratch frame
};

struct PortFrameRecord {
    CDmaBuffer* pageTable;       // first 512 page-table entries
    CDmaBuffer* secondPageTable; // entries from 512 on, or null
    CDmaBuffer* bouncePage;      // replaces the partial first page of an unaligned frame
    ULONG frameExtent;
    ULONG dataUsed;
    PVOID data;                  // the stream header's Data
    ULONG tableLength;           // bytes of page-table entries in use
    ULONG firstPageOffset;       // offset of the data in its first page
    PVOID streamPointer;         // the frame's cloned KSSTREAM_POINTER; null for scratch
    LONGLONG timeStamp;          // reference time at completion (100 ns units)
    ULONG state;                 // FRAME_*
    ULONG missedCount;           // stream's missed count when the frame completed
    ULONG sequenceNumber;        // stream's sequence counter when the frame completed
    ULONG mapNumber;             // the pin's running count of mapped frames
    ULONG* frameFlags;           // dwFrameFlags of the frame's KS_FRAME_INFO, or null
    // Entries [mappedFrom, mappedTo) of the frame's table are the pages of
    // mappings[mappedFrom...]: a port writes them straight into its own
    // table page (FrameTableCopy) instead of copying them, and the frame's
    // table pages hold every other entry. Null: the table pages hold all.
    const KSMAPPING* mappings;
    ULONG mappedFrom;
    ULONG mappedTo;
};

static_assert(sizeof(PortStreamFormat) == 80, "PortStreamFormat is 80 bytes");
static_assert(sizeof(PortFrameRecord) == 104, "PortFrameRecord is 104 bytes");
