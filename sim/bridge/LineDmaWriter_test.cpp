// The line writer of the bridges' DMA engines: each line lands n x pitch
// into the span whatever the layout (back to back, every other line of a
// woven frame, overlapping), is made once and in order, and a page the
// engine could not reach or that is not mapped leaves its parts of lines
// unwritten and counted, while the other pages are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"
#include "sim/bridge/LineDmaWriter.h"

namespace ocq::sim {
namespace {

constexpr uint8_t kUntouched = 0xEE;

uint8_t LineByte(uint32_t line, size_t i) { return static_cast<uint8_t>(line * 7 + i); }

struct Made {
    std::vector<uint32_t> lines;
};

void MakeTestLine(void* context, uint32_t line, uint8_t* bytes) {
    auto* made = static_cast<Made*>(context);
    made->lines.push_back(line);
    for (size_t i = 0; i < 1000; ++i) bytes[i] = LineByte(line, i);
}

struct Layout {
    const char* name;
    uint32_t lines, pitch;
    int unreachablePage;      // a page the engine could not translate (-1: none)
    uint64_t unwritten;       // pieces left unwritten
    std::vector<uint32_t> made; // lines made, in order
};

TEST(LineDmaWriter, EachLineLandsAtItsPitchOnceAndInOrderAndUnreachablePagesAreCounted) {
    const std::vector<Layout> layouts = {
        {"back to back", 9, 1000, -1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // Page 1 holds parts of lines 4 to 8: five pieces.
        {"back to back, page 1 unreachable", 9, 1000, 1, 5, {0, 1, 2, 3, 4, 8}},
        {"woven (every other line)", 4, 2000, -1, 0, {0, 1, 2, 3}},
        // Page 1 (4096-8191) holds the end of line 2 and all of line 3.
        {"woven, page 1 unreachable", 4, 2000, 1, 2, {0, 1, 2}},
        {"overlapping", 6, 600, -1, 0, {0, 1, 2, 3, 4, 5}},
    };
    constexpr size_t kPages = 3, kPerLine = 1000;
    std::vector<uint8_t> host((kPages + 1) * PAGE_SIZE);
    uint8_t* pages = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(host.data()) + PAGE_SIZE - 1) &
                                                ~uintptr_t(PAGE_SIZE - 1));
    const uint64_t first = platform::phys::MapContiguous(platform::phys::Region::Below4G, pages, kPages);
    ASSERT_NE(0u, first);
    const uint64_t bus = first << PAGE_SHIFT;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::memset(pages, kUntouched, kPages * PAGE_SIZE);
        std::vector<uint8_t> line;
        Made made;
        LineDmaWriter writer({layout.lines, kPerLine, layout.pitch}, line, MakeTestLine, &made);
        ASSERT_LE(writer.SpanBytes(), kPages * PAGE_SIZE);
        if (writer.Disjoint()) {
            for (uint64_t at = 0; at < writer.SpanBytes(); at += PAGE_SIZE) {
                const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(PAGE_SIZE, writer.SpanBytes() - at));
                if (static_cast<int>(at / PAGE_SIZE) == layout.unreachablePage)
                    writer.SkipPage(at, length);
                else
                    writer.AddPage(bus + at, at, length);
            }
        } else {
            // Each line on its own, split where it crosses a page.
            for (uint32_t n = 0; n < layout.lines; ++n) {
                const uint64_t start = uint64_t{n} * layout.pitch;
                const uint32_t firstPart = static_cast<uint32_t>(
                    std::min<uint64_t>(kPerLine, PAGE_SIZE - start % PAGE_SIZE));
                writer.AddLinePiece(bus + start, n, 0, firstPart);
                writer.AddLinePiece(bus + start + firstPart, n, firstPart, kPerLine - firstPart);
            }
        }
        EXPECT_EQ(layout.unwritten, writer.Finish());
        EXPECT_EQ(layout.made, made.lines);

        // What each byte of the span should hold: the last line over it, on a
        // page that was reached; the gaps between lines stay as they were.
        std::vector<uint8_t> expected(kPages * PAGE_SIZE, kUntouched);
        for (uint32_t n = 0; n < layout.lines; ++n)
            for (size_t i = 0; i < kPerLine; ++i) {
                const size_t at = size_t{n} * layout.pitch + i;
                if (static_cast<int>(at / PAGE_SIZE) != layout.unreachablePage) expected[at] = LineByte(n, i);
            }
        size_t wrong = 0;
        for (size_t i = 0; i < expected.size(); ++i) wrong += pages[i] != expected[i];
        EXPECT_EQ(0u, wrong);
    }

    // A page that is not mapped (the frame after the run) is left, the
    // pages before it written.
    std::memset(pages, kUntouched, kPages * PAGE_SIZE);
    std::vector<uint8_t> line;
    Made made;
    LineDmaWriter writer({2, kPerLine, PAGE_SIZE}, line, MakeTestLine, &made);
    writer.AddPage(bus + 2 * PAGE_SIZE, 0, PAGE_SIZE);
    writer.AddPage(bus + 3 * PAGE_SIZE, PAGE_SIZE, kPerLine);
    EXPECT_EQ(1u, writer.Finish());
    EXPECT_EQ(LineByte(0, 999), pages[2 * PAGE_SIZE + 999]);
    EXPECT_EQ(kUntouched, pages[2 * PAGE_SIZE + 1000]);
    platform::phys::Unmap(first, kPages);
}

} // namespace
} // namespace ocq::sim
