// Ends an MPEG-2 video capture at its last whole picture.
//
// A capture stops after a number of buffers, wherever that falls in the
// encoder's stream, so its last picture is nearly always cut, and a player
// reports the cut picture as damaged. The cut holds back the bytes from the
// start of the latest picture (with the sequence and group headers before
// it) until the next one starts; at the end it leaves the held picture out
// and closes the stream with its end code.
//
// Two forms: a video elementary stream, and a program stream whose video
// PES packets carry it (MPEG-2 pack and PES headers). In a program stream
// the PES packet in which the last picture starts keeps the bytes before
// that start (its length rewritten) and every later packet, audio too, is
// left out. A program stream the cut cannot follow (no start code where a
// header should be, an MPEG-1 PES header on video) is written as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ocq::tools {

class MpegPictureCut {
public:
    enum class Form { VideoElementary, ProgramStream };

    explicit MpegPictureCut(Form form) : form_(form) {}

    // Takes the next captured bytes; appends to `ready` what can be written.
    void Take(const uint8_t* data, size_t size, std::vector<uint8_t>& ready);
    // The end of the capture: appends the held bytes up to the last whole
    // picture and the stream's end code.
    void Finish(std::vector<uint8_t>& ready);

private:
    // Where a video byte lies: its position and the PES packet and pack
    // that carry it (program stream).
    struct Place {
        uint64_t at = 0;
        uint64_t pes = 0;
        uint64_t payload = 0;
        uint64_t pack = 0;
        bool firstInPack = false;
    };

    void ParseProgram();
    void ScanVideo(const Place& place, uint8_t byte);
    void Release(uint64_t upTo, std::vector<uint8_t>& ready);
    uint8_t Held(uint64_t at) const { return held_[(size_t)(at - heldFrom_)]; }
    uint64_t HeldEnd() const { return heldFrom_ + held_.size(); }

    Form form_;
    std::vector<uint8_t> held_;
    uint64_t heldFrom_ = 0;        // stream position of held_[0]
    std::vector<uint8_t>* ready_ = nullptr;
    bool following_ = true;        // false: the stream is written as it came
    // Program stream parsing.
    uint64_t parseAt_ = 0;         // the next header
    uint64_t pesEnd_ = 0;          // the end of the video PES being scanned
    uint64_t scanAt_ = 0;          // its next byte to scan
    Place pesPlace_;               // the video PES being scanned (its `at` runs)
    bool inVideo_ = false;
    uint64_t pack_ = 0;
    bool firstInPack_ = false;
    // Start code scanning of the video.
    Place recent_[3];              // the last three video bytes' places
    uint8_t recentBytes_[3] = {0xFF, 0xFF, 0xFF};
    bool codeNext_ = false;        // the next video byte is a start code's value
    Place codePlace_;              // the first byte of that start code
    bool inHeaders_ = false;       // since the last picture's headers began, no slice yet
    std::optional<Place> cut_;     // where the latest picture begins
};

} // namespace ocq::tools
