#include "driver/bridge/FrameTable.h"

#include "driver/frame/os/DmaBuffer.h"

namespace {

// The entries around a frame's mapped range are a handful (the bounce page's,
// the page after an unaligned last mapping, one scratch entry): copied an
// entry at a time rather than through a general copy routine.
void CopyEntries(PUCHAR to, const UCHAR* from, ULONG entries) {
    for (ULONG i = 0; i < entries; ++i) {
        ULONGLONG entry;
        RtlCopyMemory(&entry, from + i * PAGE_TABLE_ENTRY_BYTES, sizeof entry);
        RtlCopyMemory(to + i * PAGE_TABLE_ENTRY_BYTES, &entry, sizeof entry);
    }
}

} // namespace

RESULT FrameTableCopy(const PortFrameRecord* frame, CDmaBuffer* source, ULONG firstEntry, ULONG bytes,
                      PVOID target) {
    if (!source || !target || bytes > PAGE_TABLE_BYTES) return RES_INVALID_ARG;
    auto* to = static_cast<PUCHAR>(target);
    // The entries these bytes touch (the last one perhaps in part), and
    // which of them, counted from firstEntry, are mapped.
    const ULONG entries = (bytes + PAGE_TABLE_ENTRY_BYTES - 1) / PAGE_TABLE_ENTRY_BYTES;
    ULONG begin = 0, end = 0;
    if (frame && frame->mappedTo > frame->mappedFrom) {
        if (!frame->mappings) return RES_INVALID_ARG;
        const ULONG last = firstEntry + entries;
        if (frame->mappedTo > firstEntry && frame->mappedFrom < last) {
            begin = frame->mappedFrom > firstEntry ? frame->mappedFrom - firstEntry : 0;
            end = frame->mappedTo < last ? frame->mappedTo - firstEntry : entries;
        }
    }
    const ULONG rest = bytes % PAGE_TABLE_ENTRY_BYTES;
    if (begin == 0 && end == entries && rest == 0) {
        // Every entry is a mapped page: nothing comes from the source.
        FrameTableWritePages(reinterpret_cast<ULONG*>(to), frame->mappings + firstEntry, entries);
        return RES_OK;
    }
    PVOID from = nullptr;
    if (source->GetVirtualAddress(&from) != RES_OK || !from) return RES_INVALID_ARG;
    const auto* copied = static_cast<const UCHAR*>(from);
    if (begin >= end) {
        RtlCopyMemory(to, copied, bytes);
        return RES_OK;
    }
    if (rest == 0) {
        // Whole entries (every table length is).
        CopyEntries(to, copied, begin);
        FrameTableWritePages(reinterpret_cast<ULONG*>(to + begin * PAGE_TABLE_ENTRY_BYTES),
                             frame->mappings + firstEntry + begin, end - begin);
        const ULONG tail = end * PAGE_TABLE_ENTRY_BYTES;
        CopyEntries(to + tail, copied + tail, entries - end);
        return RES_OK;
    }
    // A length that ends inside an entry writes that entry's first bytes:
    // the whole entry goes to a scratch word first.
    const ULONG whole = bytes / PAGE_TABLE_ENTRY_BYTES;
    ULONG partial[2] = {0, 0};
    const ULONG mappedWhole = end < whole ? end : whole;
    CopyEntries(to, copied, begin < whole ? begin : whole);
    if (begin < mappedWhole) {
        FrameTableWritePages(reinterpret_cast<ULONG*>(to + begin * PAGE_TABLE_ENTRY_BYTES),
                             frame->mappings + firstEntry + begin, mappedWhole - begin);
    }
    if (mappedWhole < whole) {
        const ULONG tail = mappedWhole * PAGE_TABLE_ENTRY_BYTES;
        CopyEntries(to + tail, copied + tail, whole - mappedWhole);
    }
    const ULONG offset = whole * PAGE_TABLE_ENTRY_BYTES;
    if (whole >= begin && whole < end) {
        FrameTableWritePages(partial, frame->mappings + firstEntry + whole, 1);
    } else {
        CopyEntries(reinterpret_cast<PUCHAR>(partial), copied + offset, 1);
    }
    RtlCopyMemory(to + offset, partial, rest);
    return RES_OK;
}
