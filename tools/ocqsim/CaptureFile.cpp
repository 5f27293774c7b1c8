/*
 * Writes captured stream data to disk under a temporary name and gives it the target's name once
 * it is complete, in a form that suits the stream. A CaptureFile goes through Create, the writes
 * and Commit; a failed write is remembered and makes Commit fail. MakeFrameWriter chooses a writer
 * from the connected format, whose Begin, Frame and End belong in that order between Create and
 * Commit. Writers do not keep the file, it is passed to each call, but some carry state from frame
 * to frame, so one writer serves one capture.
 */
#include "tools/ocqsim/CaptureFile.h"

#include "platform/ks.h"
#include "tools/ocqsim/MpegPictureCut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <vector>

namespace ocq::tools {

// The header gives this size as a plain number, because it does not include the KS structures. The
// assertion ties that number to them: 64 + 18 = 82.
static_assert(kWaveFormatSize == sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX));

// --- the file ------------------------------------------------------------------

CaptureFile::~CaptureFile() { Discard(); }

namespace {

// Why an existing `target` must not be replaced by the capture: only a
// regular file is (a rename over a device node, a pipe or a link would put a
// plain file in its place, and a directory cannot be). Empty when the target
// is absent or a regular file.
std::string TargetRefusal(const std::string& target) {
    struct stat info {};
    // lstat looks at the link itself. With stat, a link to a regular file would pass as a regular
    // file.
    if (::lstat(target.c_str(), &info) != 0) {
        // An absent file is fine, but an empty name or one ending in a slash cannot become a file.
        // A folder missing further up, as in "none/a.wav", also gives ENOENT and passes here; the
        // open in Create then reports it.
        if (errno == ENOENT && !target.empty() && target.back() != '/') return {};
        if (errno == ENOENT) return "'" + target + "' names a folder that does not exist";
        return "cannot write '" + target + "': " + std::strerror(errno);
    }
    if (S_ISREG(info.st_mode)) return {};
    const char* what = S_ISLNK(info.st_mode)   ? "a symbolic link"
                       : S_ISDIR(info.st_mode) ? "a directory"
                       : S_ISFIFO(info.st_mode) ? "a pipe"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "a device";
    return "'" + target + "' is " + what + "; a capture replaces only a regular file";
}

} // namespace

bool CaptureFile::Create(const std::string& target, std::string* error) {
    // A capture left over from an earlier Create is dropped first, so that one object has at most
    // one temporary file to look after.
    Discard();
    if (std::string refusal = TargetRefusal(target); !refusal.empty()) {
        *error = std::move(refusal);
        return false;
    }
    target_ = target;
    // The name lies beside the target so that the later rename stays within one folder. The
    // process id keeps two runs with the same target apart.
    temporary_ = target + ".partial-" + std::to_string(::getpid());
    // A new file only: an existing file of that name (or a link planted
    // there) is never written through.
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write '" + target + "': " + std::strerror(errno);
        // The open failed, so a file of this name, if there is one, belongs to someone else. With
        // the name kept, Discard would remove that file.
        temporary_.clear();
        return false;
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        *error = "cannot write '" + target + "': " + std::strerror(errno);
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    bytes_ = 0;
    failed_ = false;
    return true;
}

// A failure sticks until the next Create: later writes are refused, and Commit removes the file
// instead of renaming it. A size of 0 succeeds without touching the file.
bool CaptureFile::Write(const void* bytes, size_t size) {
    if (!file_ || failed_) return false;
    if (size && std::fwrite(bytes, 1, size, file_) != size) failed_ = true;
    if (!failed_) bytes_ += size;
    return !failed_;
}

// Meant for bytes that are already in the file, such as a header whose sizes are known at the end.
// The position goes back to where it was, so that later writes still append, and bytes_ stays as
// it is because nothing is added.
bool CaptureFile::WriteAt(uint64_t offset, const void* bytes, size_t size) {
    if (!file_ || failed_) return false;
    const long end = std::ftell(file_);
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes, 1, size, file_) != size || std::fseek(file_, end, SEEK_SET) != 0)
        failed_ = true;
    return !failed_;
}

bool CaptureFile::Commit(std::string* error) {
    if (!file_) {
        *error = "no capture file";
        return false;
    }
    // fflush hands the buffered bytes to the system and fsync brings them to the disk. Both come
    // before the rename, so that the target's name is not given to data that is still on its way.
    const bool written = !failed_ && std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    // fclose ends the stream even when it reports an error, so the pointer is dropped in both
    // cases; Discard would otherwise close it a second time.
    file_ = nullptr;
    // The target is looked at again: what was put there while the card ran
    // is replaced only when it is a regular file.
    std::string refusal = TargetRefusal(target_);
    if (refusal.empty() && (!written || !closed || !RenameOverRegularFile(temporary_, target_)))
        refusal = "cannot write '" + target_ + "': " + std::strerror(errno);
    if (!refusal.empty()) {
        *error = std::move(refusal);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    // The temporary name no longer exists after the rename. Clearing it leaves the destructor's
    // Discard with nothing to remove.
    temporary_.clear();
    return true;
}

bool CaptureFile::RenameOverRegularFile(const std::string& from, const std::string& to) {
    // Where there is no file, a rename that replaces nothing: whatever
    // appears there meanwhile is left alone and looked at again.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EEXIST says that something is at the target; EINVAL and ENOSYS say that the file system or
    // the kernel lacks the no-replace rename. These three go on to another look at the target and
    // a plain rename, while other errors are final.
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return false;
    if (!TargetRefusal(to).empty()) {
        // A refusal by file type leaves no fitting errno behind, and Commit takes its message from
        // errno when the target passes its own check.
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Can be called repeatedly, as each step clears what it has released. After Commit, whether it
// succeeded or not, there is nothing left to do.
void CaptureFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

// --- the writers ---------------------------------------------------------------

namespace {

// Adds nothing to the bytes, so it has no header and keeps the base class's empty End. The kind is
// held as a pointer and must outlive the writer; MakeFrameWriter passes string literals.
class RawWriter : public FrameWriter {
public:
    explicit RawWriter(const char* kind) : kind_(kind) {}
    const char* Kind() const override { return kind_; }
    bool Begin(CaptureFile&) override { return true; }
    bool Frame(CaptureFile& file, const uint8_t* data, size_t size) override { return file.Write(data, size); }

private:
    const char* kind_;
};

// An MPEG-2 program or video elementary stream, ended at its last whole
// picture (MpegPictureCut).
class MpegWriter : public FrameWriter {
public:
    MpegWriter(const char* kind, MpegPictureCut::Form form) : kind_(kind), cut_(form) {}
    const char* Kind() const override { return kind_; }
    bool Begin(CaptureFile&) override { return true; }
    bool Frame(CaptureFile& file, const uint8_t* data, size_t size) override {
        ready_.clear();
        cut_.Take(data, size, ready_);
        // The cut may hand out nothing for a buffer, which is a success and not a failed write.
        // ready_ is a member so that its storage is reused from buffer to buffer.
        return ready_.empty() || file.Write(ready_.data(), ready_.size());
    }
    // Must be called before Commit: what the cut still has to hand out, the end code included,
    // reaches the file here.
    bool End(CaptureFile& file) override {
        ready_.clear();
        cut_.Finish(ready_);
        return ready_.empty() || file.Write(ready_.data(), ready_.size());
    }

private:
    const char* kind_;
    MpegPictureCut cut_;
    std::vector<uint8_t> ready_;
};

// Takes frames of two bytes per pixel without padding between lines. The planar copy has the same
// size as the packed frame, 720 x 480 x 2 = 691200 bytes, and is allocated once for the whole
// capture.
class Y4mWriter : public FrameWriter {
public:
    Y4mWriter(uint32_t width, uint32_t height, int64_t frameTime, char interlace)
        : width_(width), height_(height), frameTime_(frameTime), interlace_(interlace), stride_(width * 2),
          planar_(size_t(width) * height * 2) {}
    const char* Kind() const override { return "Y4M (YUY2 video as planar 4:2:2)"; }
    bool Begin(CaptureFile& file) override {
        const std::string header = "YUV4MPEG2 W" + std::to_string(width_) + " H" + std::to_string(height_) + " F" +
                                   Y4mFrameRate(frameTime_) + " I" + interlace_ + " A1:1 C422\n";
        return file.Write(header.data(), header.size());
    }
    bool Frame(CaptureFile& file, const uint8_t* data, size_t size) override {
        // A short frame is written whole nonetheless: missing lines black.
        std::vector<uint8_t> full;
        if (size < size_t(stride_) * height_) {
            full.assign(size_t(stride_) * height_, 0);
            // The odd bytes are U and V, where 0x80 means no colour. Left at 0 like the Y bytes,
            // the missing lines would come out green instead of black.
            for (size_t i = 0; i + 1 < full.size(); i += 2) full[i + 1] = 0x80;
            std::memcpy(full.data(), data, size);
            data = full.data();
        }
        Yuy2ToPlanar422(data, width_, height_, stride_, planar_.data());
        static const char kFrame[] = "FRAME\n";
        // The literal's closing zero byte is left out. The planes have a fixed size, so bytes that
        // a longer buffer holds after the last line are not written.
        return file.Write(kFrame, sizeof(kFrame) - 1) && file.Write(planar_.data(), planar_.size());
    }

private:
    uint32_t width_, height_;
    int64_t frameTime_;
    char interlace_; // 'p' progressive, 't' or 'b' the top or bottom field first
    uint32_t stride_;
    std::vector<uint8_t> planar_;
};

class WavWriter : public FrameWriter {
public:
    explicit WavWriter(const WAVEFORMATEX& format) : format_(format) {}
    const char* Kind() const override { return "WAV (PCM audio)"; }
    // A header with a data size of 0 holds the place of the first 44 bytes; End writes the real
    // one over it.
    bool Begin(CaptureFile& file) override { return file.Write(Header(0).data(), 44); }
    bool Frame(CaptureFile& file, const uint8_t* data, size_t size) override {
        dataBytes_ += size;
        return file.Write(data, size);
    }
    bool End(CaptureFile& file) override {
        // RIFF chunks start at even offsets, so odd data gets a pad byte, which counts in the RIFF
        // size but not in the data size. With 5 data bytes the data size is 5, the RIFF size 36 +
        // 5 + 1 = 42 and the file 50 bytes long.
        if (dataBytes_ & 1) {
            static const uint8_t kPad = 0;
            if (!file.Write(&kPad, 1)) return false;
        }
        return file.WriteAt(0, Header(dataBytes_).data(), 44);
    }

private:
    // The 44-byte RIFF header, written into a fixed array (its size is known).
    std::array<uint8_t, 44> Header(uint64_t dataBytes) const {
        const uint32_t data = dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataBytes);
        std::array<uint8_t, 44> h{};
        size_t at = 0;
        // Writes the low byte first, as RIFF wants it: 44100 in 4 bytes becomes 44 AC 00 00 in
        // hex.
        auto put = [&](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) h[at++] = static_cast<uint8_t>(value >> (8 * i));
        };
        // The array type admits just literals of four letters and their closing zero, so a tag of
        // another length does not compile.
        auto tag = [&](const char (&text)[5]) {
            for (int i = 0; i < 4; ++i) h[at++] = static_cast<uint8_t>(text[i]);
        };
        tag("RIFF");
        put(36 + data + (data & 1), 4);
        tag("WAVE");
        tag("fmt ");
        put(16, 4);
        put(format_.wFormatTag, 2);
        put(format_.nChannels, 2);
        put(format_.nSamplesPerSec, 4);
        put(format_.nAvgBytesPerSec, 4);
        put(format_.nBlockAlign, 2);
        put(format_.wBitsPerSample, 2);
        tag("data");
        put(data, 4);
        return h;
    }
    WAVEFORMATEX format_;
    uint64_t dataBytes_ = 0;
};

} // namespace

char Y4mInterlace(uint32_t height, int64_t frameTime, const uint32_t* interlaceFlags) {
    // The DirectShow interlace flags of a VIDEOINFOHEADER2.
    constexpr uint32_t kIsInterlaced = 0x1, kField1First = 0x4;
    if (interlaceFlags) {
        if (!(*interlaceFlags & kIsInterlaced)) return 'p';
        return (*interlaceFlags & kField1First) ? 't' : 'b';
    }
    // A VIDEOINFOHEADER carries no flags: a frame of two fields' height at a
    // frame rate (not a field rate) of the interlaced standards is woven
    // from its two fields, the first field on the top line.
    const bool frameRate = frameTime >= 333333;
    const bool twoFields = height == 480 || height == 486 || height == 576 || height == 1080;
    return frameRate && twoFields ? 't' : 'p';
}

std::string Y4mFrameRate(int64_t t) {
    if (t == 333667 || t == 333666) return "30000:1001";
    if (t == 166833 || t == 166834) return "60000:1001";
    if (t <= 0) return "30000:1001";
    // Reduces the fraction of units per second over units per frame: 400000 has the common divisor
    // 400000 and gives 25:1.
    const int64_t g = std::gcd<int64_t, int64_t>(10000000, t);
    return std::to_string(10000000 / g) + ":" + std::to_string(t / g);
}

// The output needs width x height x 2 bytes for an even width. With 4 pixels by 2 lines, Y starts
// at 0, U at 8 and V at 12; each four packed bytes give two Y samples, one U and one V.
void Yuy2ToPlanar422(const uint8_t* packed, uint32_t width, uint32_t height, uint32_t stride, uint8_t* planar) {
    uint8_t* y = planar;
    uint8_t* u = planar + size_t(width) * height;
    uint8_t* v = u + size_t(width / 2) * height;
    for (uint32_t line = 0; line < height; ++line) {
        const uint8_t* p = packed + size_t(line) * stride;
        for (uint32_t x = 0; x + 1 < width; x += 2, p += 4) {
            *y++ = p[0];
            *u++ = p[1];
            *y++ = p[2];
            *v++ = p[3];
        }
        if (width & 1) *y++ = p[0];
    }
}

// Returns a writer for whatever format comes in: one that is too short or unknown is stored as raw
// bytes. The size is compared with each larger structure before the format is read as that
// structure.
std::unique_ptr<FrameWriter> MakeFrameWriter(const void* format, size_t formatSize) {
    if (formatSize < sizeof(KSDATAFORMAT)) return std::make_unique<RawWriter>("raw bytes");
    const auto* data = static_cast<const KSDATAFORMAT*>(format);
    if (data->MajorFormat == KSDATAFORMAT_TYPE_VIDEO && data->SubFormat == KSDATAFORMAT_SUBTYPE_YUY2) {
        const KS_BITMAPINFOHEADER* bitmap = nullptr;
        int64_t frameTime = 0;
        const uint32_t* interlaceFlags = nullptr;
        if (data->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO &&
            formatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
            const auto* video = static_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
            bitmap = &video->VideoInfoHeader.bmiHeader;
            frameTime = video->VideoInfoHeader.AvgTimePerFrame;
        } else if (data->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO2 &&
                   formatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2)) {
            const auto* video = static_cast<const KS_DATAFORMAT_VIDEOINFOHEADER2*>(format);
            bitmap = &video->VideoInfoHeader2.bmiHeader;
            frameTime = video->VideoInfoHeader2.AvgTimePerFrame;
            interlaceFlags = &video->VideoInfoHeader2.dwInterlaceFlags;
        }
        // A YUY2 format without a usable picture size matches none of the later tests either and
        // ends up as raw bytes.
        if (bitmap && bitmap->biWidth > 0 && bitmap->biHeight != 0 && bitmap->biWidth <= 8192) {
            // A negative height marks the order of the lines, not their number: -480 means 480
            // lines.
            const uint32_t height =
                static_cast<uint32_t>(bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight);
            return std::make_unique<Y4mWriter>(static_cast<uint32_t>(bitmap->biWidth), height, frameTime,
                                               Y4mInterlace(height, frameTime, interlaceFlags));
        }
    }
    // A connected WAVEFORMATEX format is the 64-byte KSDATAFORMAT and the
    // 18 bytes of the WAVEFORMATEX (82 bytes, less than the padded struct).
    if (data->MajorFormat == KSDATAFORMAT_TYPE_AUDIO && data->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX &&
        formatSize >= kWaveFormatSize) {
        const auto* audio = static_cast<const KSDATAFORMAT_WAVEFORMATEX*>(format);
        if (audio->WaveFormatEx.wFormatTag == WAVE_FORMAT_PCM) return std::make_unique<WavWriter>(audio->WaveFormatEx);
    }
    if (data->MajorFormat == KSDATAFORMAT_TYPE_STREAM &&
        (data->SubFormat == KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT ||
         data->SubFormat == KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT))
        return std::make_unique<RawWriter>("transport stream (packets as delivered)");
    if (data->MajorFormat == KSDATAFORMAT_TYPE_STREAM && data->SubFormat == KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM)
        return std::make_unique<MpegWriter>("MPEG-2 program stream (to the last whole picture)",
                                            MpegPictureCut::Form::ProgramStream);
    if (data->SubFormat == KSDATAFORMAT_SUBTYPE_MPEG2_VIDEO)
        return std::make_unique<MpegWriter>("MPEG-2 video (to the last whole picture)",
                                            MpegPictureCut::Form::VideoElementary);
    if (data->MajorFormat == KSDATAFORMAT_TYPE_VBI && data->SubFormat == KSDATAFORMAT_SUBTYPE_RAW8)
        return std::make_unique<RawWriter>("raw VBI lines");
    return std::make_unique<RawWriter>("raw bytes");
}

} // namespace ocq::tools
