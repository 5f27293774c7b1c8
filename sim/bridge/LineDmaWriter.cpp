#include "sim/bridge/LineDmaWriter.h"

#include <algorithm>

namespace ocq::sim {

LineDmaWriter::LineDmaWriter(const Geometry& geometry, std::vector<uint8_t>& lineBuffer, MakeLine make,
                             void* context)
    : geometry_(geometry), line_(lineBuffer), make_(make), context_(context) {
    if (line_.size() != geometry_.bytesPerLine) line_.resize(geometry_.bytesPerLine);
}

uint64_t LineDmaWriter::SpanBytes() const {
    if (geometry_.lines == 0 || geometry_.bytesPerLine == 0) return 0;
    return uint64_t{geometry_.lines - 1} * geometry_.pitch + geometry_.bytesPerLine;
}

void LineDmaWriter::AddPage(uint64_t bus, uint64_t spanOffset, uint32_t length) {
    const uint64_t pitch = geometry_.pitch, perLine = geometry_.bytesPerLine, end = spanOffset + length;
    if (perLine == 0) return;
    // The lines whose bytes meet [spanOffset, end), and each one's part.
    uint64_t line = LineAt(spanOffset);
    for (; line < geometry_.lines; ++line) {
        const uint64_t start = line * pitch;
        if (start >= end) break;
        const uint64_t from = std::max(start, spanOffset), to = std::min(start + perLine, end);
        if (from < to)
            AddLinePiece(bus + (from - spanOffset), static_cast<uint32_t>(line), static_cast<uint32_t>(from - start),
                         static_cast<uint32_t>(to - from));
    }
    // The next page starts where this one ends, mostly in its last line.
    if (line > 0) hintLine_ = line - 1;
}

// The line whose pitch holds byte `spanOffset` of the span. Pages come in
// span order, so the hint (the last line of the page before) mostly is it,
// which spares a division per page.
uint64_t LineDmaWriter::LineAt(uint64_t spanOffset) const {
    const uint64_t pitch = geometry_.pitch;
    if (pitch == 0) return 0;
    const uint64_t hintStart = hintLine_ * pitch;
    if (spanOffset >= hintStart && spanOffset - hintStart < pitch) return hintLine_;
    return spanOffset / pitch;
}

void LineDmaWriter::SkipPage(uint64_t spanOffset, uint32_t length) {
    const uint64_t pitch = geometry_.pitch, perLine = geometry_.bytesPerLine, end = spanOffset + length;
    if (perLine == 0) return;
    for (uint64_t line = pitch ? spanOffset / pitch : 0; line < geometry_.lines; ++line) {
        const uint64_t start = line * pitch;
        if (start >= end) break;
        if (std::max(start, spanOffset) < std::min(start + perLine, end)) ++unwritten_;
    }
}

void LineDmaWriter::AddLinePiece(uint64_t bus, uint32_t line, uint32_t column, uint32_t length) {
    if (length == 0) return;
    pieces_[queued_++] = {bus, uint64_t{line} * geometry_.bytesPerLine + column, length};
    if (queued_ == kBatch) Flush();
}

uint64_t LineDmaWriter::Finish() {
    Flush();
    return unwritten_;
}

void LineDmaWriter::Flush() {
    if (queued_ == 0) return;
    unwritten_ += platform::PhysFillPieces(pieces_, queued_, &LineDmaWriter::Fill, this);
    queued_ = 0;
}

// A page's part of one or more lines: `offset` counts the lines' bytes one
// after another (line x bytesPerLine + column). The platform hands a batch's
// parts over in order, so a part mostly starts where the one before ended,
// and the line and column carry on from there.
void LineDmaWriter::Fill(void* context, void* out, size_t offset, size_t n) {
    auto* self = static_cast<LineDmaWriter*>(context);
    auto* to = static_cast<uint8_t*>(out);
    const uint64_t perLine = self->geometry_.bytesPerLine;
    uint64_t line = self->cursorLine_;
    size_t column = self->cursorColumn_;
    if (offset != self->cursor_) {
        line = offset / perLine;
        column = static_cast<size_t>(offset % perLine);
    }
    for (size_t filled = 0; filled < n;) {
        if (line != self->made_) {
            self->make_(self->context_, static_cast<uint32_t>(line), self->line_.data());
            self->made_ = line;
        }
        const size_t piece = std::min<size_t>(n - filled, perLine - column);
        platform::PhysFillCopy(to + filled, self->line_.data() + column, piece);
        filled += piece;
        column += piece;
        if (column == perLine) {
            ++line;
            column = 0;
        }
    }
    self->cursor_ = offset + n;
    self->cursorLine_ = line;
    self->cursorColumn_ = column;
}

} // namespace ocq::sim
