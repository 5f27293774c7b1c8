// The file a capture writes, and the formats it writes in.
//
// The bytes go to a temporary file beside the target ("FILE.partial-PID"),
// which is renamed to the target only when the capture is complete; a failed
// or cut capture removes it, so no file that looks whole is left behind. An
// existing target is replaced only when it is a regular file: a directory, a
// symbolic link, a device node, a pipe or a socket is refused when the file
// is created and again before the rename.
//
// The writers by stream kind:
//   Y4M   YUY2 video: the YUV4MPEG2 header (width, height, frame rate from the
//         frame time, interlace from the format (Y4mInterlace), C422), then
//         per frame "FRAME" and the planes Y, U, V of
//         the packed frame;
//   WAV   PCM audio: RIFF header from the connected WAVEFORMATEX, the
//         sizes written when the file is complete;
//   MPEG  an MPEG-2 program stream or video elementary stream: the bytes
//         as they came up to the last whole picture, then the stream's end
//         code (MpegPictureCut);
//   raw   transport streams, VBI lines and anything else: the bytes as they
//         came.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ocq::tools {

class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Creates the temporary file beside `target`; false with a message when
    // it cannot be written there or the target exists and is not a regular
    // file.
    bool Create(const std::string& target, std::string* error);
    bool Write(const void* bytes, size_t size);
    bool WriteAt(uint64_t offset, const void* bytes, size_t size);
    // Flushes, closes and renames the file to its target.
    bool Commit(std::string* error);
    // Closes and removes the temporary file (nothing when committed).
    void Discard();

    uint64_t Bytes() const { return bytes_; }
    const std::string& Target() const { return target_; }

private:
    static bool RenameOverRegularFile(const std::string& from, const std::string& to);

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temporary_;
    uint64_t bytes_ = 0;
    bool failed_ = false;
};

// How frames of one stream kind go into the file.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual const char* Kind() const = 0;
    virtual bool Begin(CaptureFile& file) = 0;
    // One completed buffer: its DataUsed bytes.
    virtual bool Frame(CaptureFile& file, const uint8_t* data, size_t size) = 0;
    virtual bool End(CaptureFile& file) { (void)file; return true; }
};

// The size of a connected PCM format: KSDATAFORMAT and WAVEFORMATEX.
constexpr size_t kWaveFormatSize = 82;

// The writer for a connected data format (KSDATAFORMAT and its body).
std::unique_ptr<FrameWriter> MakeFrameWriter(const void* format, size_t formatSize);

// The Y4M frame rate of a frame time in 100 ns units, as "num:den".
std::string Y4mFrameRate(int64_t averageTimePerFrame);
// The Y4M interlace letter of a connected video format: from a
// VIDEOINFOHEADER2's interlace flags when given ('p', or 't' / 'b' for the
// top or bottom field first); for a VIDEOINFOHEADER 't' for a frame of two
// fields' height (480, 486, 576, 1080 lines) at a frame rate of 30 or less,
// which the capture weaves from its two fields, else 'p'.
char Y4mInterlace(uint32_t height, int64_t averageTimePerFrame, const uint32_t* interlaceFlags);

// Packed YUY2 (Y0 U Y1 V) to planar 4:2:2 (Y plane, U plane, V plane).
void Yuy2ToPlanar422(const uint8_t* packed, uint32_t width, uint32_t height, uint32_t stride, uint8_t* planar);

} // namespace ocq::tools
