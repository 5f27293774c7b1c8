#include "tools/ocqsim/MpegPictureCut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ocq::tools {
namespace {

using Bytes = std::vector<uint8_t>;

void Code(Bytes& out, uint8_t code, size_t body, uint8_t fill) {
    out.insert(out.end(), {0x00, 0x00, 0x01, code});
    out.insert(out.end(), body, fill);
}

// A video elementary stream: sequence and group headers, then `pictures`
// pictures of two slices each; `starts` gets where each picture's headers
// begin.
Bytes Video(int pictures, std::vector<size_t>* starts) {
    Bytes es;
    for (int p = 0; p < pictures; ++p) {
        starts->push_back(es.size());
        if (p % 3 == 0) {
            Code(es, 0xB3, 8, 0x2D);
            Code(es, 0xB5, 6, 0x14);
            Code(es, 0xB8, 4, 0x08);
        }
        Code(es, 0x00, 4, 0x3F);
        Code(es, 0x01, 57, (uint8_t)(0x40 + p));
        Code(es, 0x02, 31, (uint8_t)(0x80 + p));
    }
    return es;
}

// The video stream packed as a program stream: packs of one pack header
// and one video PES packet of up to `chunk` bytes, an audio packet after
// every second one.
Bytes Program(const Bytes& es, size_t chunk) {
    Bytes ps;
    for (size_t at = 0, n = 0; at < es.size(); at += chunk, ++n) {
        ps.insert(ps.end(), {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8});
        const size_t take = std::min(chunk, es.size() - at);
        const size_t length = 3 + 5 + take;
        ps.insert(ps.end(), {0x00, 0x00, 0x01, 0xE0, (uint8_t)(length >> 8), (uint8_t)length, 0x81, 0x80, 5,
                             0x21, 0, 1, 0, 1});
        ps.insert(ps.end(), es.begin() + (std::ptrdiff_t)at, es.begin() + (std::ptrdiff_t)(at + take));
        if (n % 2) ps.insert(ps.end(), {0x00, 0x00, 0x01, 0xC0, 0, 6, 0x81, 0x00, 0, 0xAA, 0xBB, 0xCC});
    }
    return ps;
}

// The payloads of a program stream's video packets; false when a packet
// runs past the end (unless `cut`: then its bytes up to the end count) or a
// header is missing.
bool VideoOf(const Bytes& ps, Bytes* es, bool cut = false) {
    size_t at = 0;
    while (at + 4 <= ps.size()) {
        if (ps[at] || ps[at + 1] || ps[at + 2] != 1) return false;
        const uint8_t id = ps[at + 3];
        if (id == 0xB9) return at + 4 == ps.size();
        if (at + 14 > ps.size()) return cut; // a header cut short
        if (id == 0xBA) {
            at += 14 + (ps[at + 13] & 7);
            continue;
        }
        size_t end = at + 6 + ((size_t)ps[at + 4] << 8 | ps[at + 5]);
        if (end > ps.size() && !cut) return false;
        end = std::min(end, ps.size());
        if (id == 0xE0) es->insert(es->end(), ps.begin() + (std::ptrdiff_t)(at + 9 + ps[at + 8]),
                                   ps.begin() + (std::ptrdiff_t)end);
        at = end;
    }
    return cut || at == ps.size();
}

// Feeds the stream in uneven pieces, as capture buffers cut it.
Bytes Cut(MpegPictureCut::Form form, const Bytes& in) {
    MpegPictureCut cut(form);
    Bytes out;
    size_t at = 0;
    for (size_t piece = 1; at < in.size(); piece = piece * 3 % 97 + 1) {
        const size_t take = std::min(piece, in.size() - at);
        cut.Take(in.data() + at, take, out);
        at += take;
    }
    cut.Finish(out);
    return out;
}

TEST(MpegPictureCutTest, AVideoStreamEndsAtItsLastWholePicture) {
    std::vector<size_t> starts;
    const Bytes es = Video(7, &starts);
    // Cut inside each picture's slices and right at a picture's start.
    for (size_t end : {starts[4] + 40, starts[6] + 20, starts[6], es.size()}) {
        SCOPED_TRACE(end);
        const Bytes in(es.begin(), es.begin() + (std::ptrdiff_t)end);
        // The last picture whose headers began before the end is left out.
        const size_t whole = *std::prev(std::upper_bound(starts.begin(), starts.end(), end - 1));
        Bytes expected(es.begin(), es.begin() + (std::ptrdiff_t)whole);
        expected.insert(expected.end(), {0x00, 0x00, 0x01, 0xB7});
        EXPECT_EQ(expected, Cut(MpegPictureCut::Form::VideoElementary, in));
    }
}

TEST(MpegPictureCutTest, AProgramStreamKeepsTheWholePicturesInWellFormedPackets) {
    std::vector<size_t> starts;
    const Bytes es = Video(8, &starts);
    // Chunks that split start codes across packets, and one where the last
    // picture starts a packet (of a pack: the pack goes too).
    for (size_t chunk : {(size_t)50, (size_t)61, starts[7]}) {
        SCOPED_TRACE(chunk);
        const Bytes ps = Program(es, chunk);
        for (size_t cutAt : {ps.size() - 30, ps.size() * 3 / 4}) {
            const Bytes in(ps.begin(), ps.begin() + (std::ptrdiff_t)cutAt);
            Bytes inVideo; // what arrived, the last packet cut
            ASSERT_TRUE(VideoOf(in, &inVideo, true));
            const Bytes out = Cut(MpegPictureCut::Form::ProgramStream, in);
            Bytes outVideo;
            ASSERT_TRUE(VideoOf(out, &outVideo)) << "packets stay whole, the end code last";
            const size_t whole = *std::prev(std::upper_bound(starts.begin(), starts.end(), inVideo.size() - 4));
            EXPECT_EQ(Bytes(es.begin(), es.begin() + (std::ptrdiff_t)whole), outVideo);
        }
    }
}

TEST(MpegPictureCutTest, AStreamItCannotFollowIsWrittenAsItCame) {
    std::vector<size_t> starts;
    Bytes ps = Program(Video(3, &starts), 70);
    ps[14 + 6] = 0x0F; // an MPEG-1 PES header on video
    EXPECT_EQ(ps, Cut(MpegPictureCut::Form::ProgramStream, ps));
    const Bytes noise(500, 0x5A);
    EXPECT_EQ(noise, Cut(MpegPictureCut::Form::ProgramStream, noise));
    EXPECT_EQ(noise, Cut(MpegPictureCut::Form::VideoElementary, noise));
}

} // namespace
} // namespace ocq::tools
