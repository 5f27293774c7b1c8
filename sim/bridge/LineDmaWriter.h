// Writes a buffer of lines the way a bridge's DMA engine streams it into host
// memory. Line n (of `lines`, each `bytesPerLine` bytes) lies n x `pitch`
// bytes into the buffer's device span; the engine model translates the span
// through its own page tables and hands each page it reached to the writer
// (AddPage), or each line's pieces one by one when lines overlap (pitch below
// the line length: AddLinePiece). The writer queues each page's part of each
// line and writes a batch of pages under one hold of the physical address
// space (PhysFillPieces): every line is made once, in line order, into the
// engine's line buffer (MakeLine) and copied into the pages a cache line a
// store (PhysFillCopy), so the frame is written once. A page the engine
// could not translate (SkipPage) or that is not mapped leaves its pieces
// unwritten; Finish tells how many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/device/PhysicalMemory.h"

namespace ocq::sim {

class LineDmaWriter {
public:
    struct Geometry {
        uint32_t lines;
        uint32_t bytesPerLine;
        uint32_t pitch;
    };
    // Makes line `line` into `bytes` (bytesPerLine of them, the line buffer).
    // Called once per line with a piece to write, in line order, under the
    // physical address space's lock: it calls nothing of the platform.
    using MakeLine = void (*)(void* context, uint32_t line, uint8_t* bytes);

    LineDmaWriter(const Geometry& geometry, std::vector<uint8_t>& lineBuffer, MakeLine make, void* context);
    ~LineDmaWriter() = default;
    LineDmaWriter(const LineDmaWriter&) = delete;
    LineDmaWriter& operator=(const LineDmaWriter&) = delete;

    // Whether lines follow each other without overlap (pitch at least the
    // line length), so the span can be handed over page by page.
    bool Disjoint() const { return geometry_.pitch >= geometry_.bytesPerLine; }
    uint32_t Lines() const { return geometry_.lines; }
    uint32_t BytesPerLine() const { return geometry_.bytesPerLine; }
    uint32_t Pitch() const { return geometry_.pitch; }
    // Bytes from the first line's first byte to the last line's last byte.
    uint64_t SpanBytes() const;

    // `length` bytes of the span from `spanOffset` on lie at bus address
    // `bus` (a page or part of one). Only while Disjoint().
    void AddPage(uint64_t bus, uint64_t spanOffset, uint32_t length);
    // The engine could not translate these bytes of the span: the line
    // pieces in them stay unwritten. Only while Disjoint().
    void SkipPage(uint64_t spanOffset, uint32_t length);
    // `length` bytes of line `line` from `column` on lie at bus address `bus`.
    void AddLinePiece(uint64_t bus, uint32_t line, uint32_t column, uint32_t length);
    // Writes what is queued. Returns the pieces (page parts of lines) left
    // unwritten since the writer was made.
    uint64_t Finish();

private:
    static constexpr size_t kBatch = 256;
    static void Fill(void* context, void* out, size_t offset, size_t n);
    void Flush();
    uint64_t LineAt(uint64_t spanOffset) const;

    const Geometry geometry_;
    std::vector<uint8_t>& line_;
    const MakeLine make_;
    void* const context_;
    uint64_t made_ = UINT64_MAX; // the line the line buffer holds
    uint64_t hintLine_ = 0;      // the line the last page added ended in
    // Where the last part Fill wrote ended: its offset, line and column.
    uint64_t cursor_ = UINT64_MAX;
    uint64_t cursorLine_ = 0;
    size_t cursorColumn_ = 0;
    uint64_t unwritten_ = 0;
    size_t queued_ = 0;
    platform::PhysPiece pieces_[kBatch];
};

} // namespace ocq::sim
