// A frame's page table as a port writes it into its own table page.
//
// An entry is a 4 KB page's bus address, low word first. The pin that maps a
// frame writes the entries of its bounce page, of the page after an
// unaligned last mapping and of the scratch page behind the frame into the
// frame's own table pages; the pages of the frame's mappings (the bulk of a
// large frame) it may leave to the port, which then writes them from the
// mappings straight into its table page while it copies the rest: one pass
// over the mappings per frame instead of a build and a copy.
#pragma once

#include "platform/nt.h"
#include "platform/ks.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/PortRecords.h"

class CDmaBuffer;

// Writes `count` entries from `mappings`: each mapping's address with its
// in-page offset cleared.
void FrameTableWritePages(ULONG* entries, const KSMAPPING* mappings, ULONG count);

// Writes `bytes` bytes of a frame's table, from entry `firstEntry` on (0 for
// the first table page, 512 for the second), into `target`: copied from
// `source`, the frame's table page that holds these entries, except the
// entries of the frame's mapped range, which come from its mappings. `frame`
// is the record whose table `source` is, or null when `source` is another
// table (a blank or scratch table), which is copied whole. RES_INVALID_ARG
// for a null source or target, more than one table page, or a mapped range
// without mappings; nothing is written then.
RESULT FrameTableCopy(const PortFrameRecord* frame, CDmaBuffer* source, ULONG firstEntry, ULONG bytes, PVOID target);
