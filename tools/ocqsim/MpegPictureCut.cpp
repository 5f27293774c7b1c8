/*
 * Buffers captured bytes under absolute stream positions and writes them out once a later picture
 * start proves them whole. Take appends the bytes and scans them, directly for an elementary
 * stream or through ParseProgram for a program stream; both feed ScanVideo, which sets the cut and
 * calls Release. Scan state lives in the members, so headers and start codes may be split between
 * calls. Finish must come last, as it drops what lies after the cut and adds the end code.
 */
#include "tools/ocqsim/MpegPictureCut.h"

namespace ocq::tools {

namespace {

constexpr uint8_t kPictureStart = 0x00, kSliceFirst = 0x01, kSliceLast = 0xAF;
constexpr uint8_t kSequenceHeader = 0xB3, kGroupHeader = 0xB8, kSequenceEnd = 0xB7;
constexpr uint8_t kProgramEnd = 0xB9, kPackHeader = 0xBA, kFirstStreamId = 0xBB;
constexpr uint8_t kVideoFirst = 0xE0, kVideoLast = 0xEF;

void AppendEndCode(std::vector<uint8_t>& out, uint8_t code) { out.insert(out.end(), {0x00, 0x00, 0x01, code}); }

} // namespace

void MpegPictureCut::Take(const uint8_t* data, size_t size, std::vector<uint8_t>& ready) {
    // Taken before the append, so an elementary stream's bytes are scanned once each. Positions
    // are absolute and stay valid when Release removes bytes from the front during the loop.
    const uint64_t from = HeldEnd();
    held_.insert(held_.end(), data, data + size);
    ready_ = &ready;
    if (following_ && form_ == Form::VideoElementary) {
        for (uint64_t at = from; at < HeldEnd(); ++at) {
            Place place;
            place.at = at;
            ScanVideo(place, Held(at));
        }
    } else if (following_) {
        ParseProgram();
    }
    // Also reached when ParseProgram has just given up: all that was held goes out unchanged, as
    // does everything in later calls.
    if (!following_) Release(HeldEnd(), ready);
    ready_ = nullptr;
}

void MpegPictureCut::Finish(std::vector<uint8_t>& ready) {
    // Without a picture start there is nothing to cut at, so the held bytes are written whole and
    // no end code is added.
    if (!following_ || !cut_) {
        Release(HeldEnd(), ready);
        return;
    }
    const Place& cut = *cut_;
    if (form_ == Form::VideoElementary) {
        Release(cut.at, ready);
        AppendEndCode(ready, kSequenceEnd);
    } else {
        uint64_t end = cut.at;
        if (cut.at <= cut.payload) {
            // The picture starts the packet: the packet (and a pack it
            // begins) goes.
            end = cut.firstInPack ? cut.pack : cut.pes;
        } else {
            // The packet keeps the previous picture's last bytes.
            const uint64_t length = cut.at - (cut.pes + 6);
            held_[(size_t)(cut.pes + 4 - heldFrom_)] = (uint8_t)(length >> 8);
            held_[(size_t)(cut.pes + 5 - heldFrom_)] = (uint8_t)length;
        }
        Release(end, ready);
        AppendEndCode(ready, kProgramEnd);
    }
    held_.clear();
    heldFrom_ = HeldEnd();
}

// Moves the held bytes before upTo to the output. A position already released is ignored; upTo
// must not lie beyond HeldEnd().
void MpegPictureCut::Release(uint64_t upTo, std::vector<uint8_t>& ready) {
    if (upTo <= heldFrom_) return;
    const size_t count = (size_t)(upTo - heldFrom_);
    ready.insert(ready.end(), held_.begin(), held_.begin() + (std::ptrdiff_t)count);
    held_.erase(held_.begin(), held_.begin() + (std::ptrdiff_t)count);
    heldFrom_ = upTo;
}

void MpegPictureCut::ScanVideo(const Place& place, uint8_t byte) {
    if (codeNext_) {
        codeNext_ = false;
        if (byte == kSequenceHeader || byte == kGroupHeader || byte == kPictureStart) {
            // The first header after a slice starts the next picture: what
            // lies before it is whole and can be written.
            if (!inHeaders_) {
                // Set by the first header only, so a sequence header, group header and picture
                // header in a row give one cut, at the earliest of them.
                inHeaders_ = true;
                cut_ = codePlace_;
                // A program stream is released only up to the pack, because Finish may still drop
                // that pack or rewrite the length of the packet in it.
                Release(form_ == Form::VideoElementary ? codePlace_.at : codePlace_.pack, *ready_);
            }
        } else if (byte >= kSliceFirst && byte <= kSliceLast) {
            inHeaders_ = false;
        }
    }
    // The two zeros before this 0x01 are the last two entries, so the code's first byte is at
    // recent_[1]. Its place names its own packet, even when the code runs over into the next one.
    if (byte == 0x01 && recentBytes_[1] == 0 && recentBytes_[2] == 0) {
        codeNext_ = true;
        codePlace_ = recent_[1];
    }
    recent_[0] = recent_[1];
    recent_[1] = recent_[2];
    recent_[2] = place;
    recentBytes_[0] = recentBytes_[1];
    recentBytes_[1] = recentBytes_[2];
    recentBytes_[2] = byte;
}

// Walks the headers as far as the held bytes reach. Each early return for missing bytes leaves
// parseAt_ on the header, and the next Take resumes there.
void MpegPictureCut::ParseProgram() {
    while (following_) {
        if (inVideo_) {
            while (scanAt_ < pesEnd_ && scanAt_ < HeldEnd()) {
                Place place = pesPlace_;
                place.at = scanAt_;
                ScanVideo(place, Held(scanAt_));
                ++scanAt_;
            }
            if (scanAt_ < pesEnd_) return;
            inVideo_ = false;
            parseAt_ = pesEnd_;
        }
        if (parseAt_ + 4 > HeldEnd()) return;
        if (Held(parseAt_) != 0 || Held(parseAt_ + 1) != 0 || Held(parseAt_ + 2) != 1) {
            following_ = false;
            return;
        }
        const uint8_t id = Held(parseAt_ + 3);
        if (id == kPackHeader) {
            if (parseAt_ + 14 > HeldEnd()) return;
            const uint8_t mode = Held(parseAt_ + 4);
            uint64_t length = 0;
            // An MPEG-2 pack header has 14 bytes plus the stuffing counted in the low three bits
            // of its last byte: 0xF8 gives 14, 0xFA gives 16. The other form is the 12-byte MPEG-1
            // header.
            if ((mode & 0xC0) == 0x40)
                length = 14 + (Held(parseAt_ + 13) & 7);
            else if ((mode & 0xF0) == 0x20)
                length = 12;
            else {
                following_ = false;
                return;
            }
            pack_ = parseAt_;
            firstInPack_ = true;
            parseAt_ += length;
        } else if (id == kProgramEnd) {
            parseAt_ += 4;
        } else if (id >= kFirstStreamId) {
            if (parseAt_ + 9 > HeldEnd()) return;
            const uint64_t end = parseAt_ + 6 + ((uint64_t)Held(parseAt_ + 4) << 8 | Held(parseAt_ + 5));
            if (id >= kVideoFirst && id <= kVideoLast) {
                const uint64_t payload = parseAt_ + 9 + Held(parseAt_ + 8);
                // A video packet with a length field of 0 also ends the following here, since its
                // payload would start after its computed end.
                if ((Held(parseAt_ + 6) & 0xC0) != 0x80 || payload > end) {
                    following_ = false;
                    return;
                }
                pesPlace_ = Place{parseAt_, parseAt_, payload, pack_, firstInPack_};
                scanAt_ = payload;
                pesEnd_ = end;
                inVideo_ = true;
            }
            parseAt_ = end;
            // Any packet clears this, a system header or audio too, so a pack is dropped with its
            // video packet only when nothing precedes that packet in it.
            firstInPack_ = false;
        } else {
            following_ = false;
            return;
        }
    }
}

} // namespace ocq::tools
