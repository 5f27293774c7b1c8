// The run-time library's low-level file functions and its streams, over the
// simulated install's files.
#include "platform/win32/crt/io.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/internal/Devices.h"
#include "platform/win32/internal/Files.h"
#include "platform/win32/internal/Format.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace ocq::win32 {

namespace {

// One open descriptor. LookupFd hands out copies, so the shared file stays open during a read or
// write even if another thread closes the descriptor meanwhile.
struct Descriptor {
    std::shared_ptr<OpenFile> file;
    bool text = true;
};

// Guarded by Sim().lock, which each user takes before calling Crt().
struct CrtTable {
    std::map<int, Descriptor> descriptors;
    std::set<void*> streams; // cookies of open streams
};
CrtTable& Crt() {
    // Never deleted, so the table stays usable for calls made while the process shuts down.
    static CrtTable* table = new CrtTable;
    return *table;
}

// Errors not listed, sharing conflicts included, come out as EACCES.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_NAME: case ERROR_INVALID_PARAMETER: return EINVAL;
    default: return EACCES;
    }
}

int FailErrno(int error) {
    errno = error;
    return -1;
}

// Writes bytes, a line feed becoming CR LF in text mode. Answers the bytes of
// the caller's buffer that went out, or -1.
ssize_t WriteOut(OpenFile& file, bool text, const char* data, size_t count) {
    // Append mode moves to the end before each write, whatever position an earlier seek or read
    // left.
    if (file.append) lseek(file.hostFd, 0, SEEK_END);
    std::string out;
    if (text) {
        out.reserve(count + count / 8);
        for (size_t i = 0; i < count; ++i) {
            // "a\nb" goes out as 4 bytes, yet the result is 3, because callers compare it with the
            // count they passed. A CR already before the line feed is not recognised: "\r\n"
            // becomes CR CR LF.
            if (data[i] == '\n') out += '\r';
            out += data[i];
        }
    } else {
        out.assign(data, count);
    }
    size_t done = 0;
    // The host may take only part of the data in one call, so the rest is offered again until all
    // is out.
    while (done < out.size()) {
        const ssize_t n = ::write(file.hostFd, out.data() + done, out.size() - done);
        if (n <= 0) return -1;
        done += size_t(n);
    }
    TouchWrite(file.host);
    return ssize_t(count);
}

// Reads bytes; in text mode CR LF comes back as a line feed and Ctrl-Z ends
// the file.
ssize_t ReadIn(OpenFile& file, bool text, char* data, size_t count) {
    // Text translation compacts the buffer in place; out never passes i, so no unread byte is
    // overwritten.
    ssize_t n = ::read(file.hostFd, data, count);
    if (n <= 0 || !text) return n;
    size_t out = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (data[i] == 0x1A) {
            // With 10 bytes read and Ctrl-Z at index 4 this moves back 6, onto the Ctrl-Z itself.
            // The next read meets it first and returns 0, so the end of file persists.
            lseek(file.hostFd, i - n, SEEK_CUR); // leave the file at the Ctrl-Z
            return ssize_t(out);
        }
        if (data[i] == '\r') {
            char next;
            if (i + 1 < n) {
                // Only the CR is dropped here; the next round stores the line feed. A CR followed
                // by something else is kept.
                if (data[i + 1] == '\n') continue;
            } else if (::read(file.hostFd, &next, 1) == 1) {
                if (next == '\n') {
                    data[out++] = '\n';
                    continue;
                }
                lseek(file.hostFd, -1, SEEK_CUR);
            }
        }
        data[out++] = data[i];
    }
    return ssize_t(out);
}

DWORD AccessOf(int flags) {
    switch (flags & 3) {
    case _O_WRONLY: return GENERIC_WRITE;
    case _O_RDWR: return GENERIC_READ | GENERIC_WRITE;
    default: return GENERIC_READ;
    }
}

DWORD DispositionOf(int flags) {
    // The order decides: _O_EXCL is tested before _O_TRUNC, so mode "wx", which sets both, refuses
    // an existing file instead of emptying it. Without _O_CREAT, _O_EXCL has no effect.
    if ((flags & _O_CREAT) && (flags & _O_EXCL)) return CREATE_NEW;
    if ((flags & _O_CREAT) && (flags & _O_TRUNC)) return CREATE_ALWAYS;
    if (flags & _O_CREAT) return OPEN_ALWAYS;
    if (flags & _O_TRUNC) return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

// The CRT flag names what others are denied, the result what they are still allowed: _SH_DENYWR
// leaves them reading.
DWORD ShareOf(int shareFlag) {
    switch (shareFlag) {
    case _SH_DENYRW: return 0;
    case _SH_DENYWR: return FILE_SHARE_READ;
    case _SH_DENYRD: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
}

// Opens for a descriptor or a stream; errno set on failure.
std::shared_ptr<OpenFile> OpenCrt(const WCHAR* name, int flags, int pmode, int shareFlag) {
    std::shared_ptr<OpenFile> file;
    // A file made without _S_IWRITE is read-only once created (the handle
    // that creates it may still write).
    const DWORD attributes = (flags & _O_CREAT) && !(pmode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY : 0;
    const DWORD error = OpenSimFile(name, AccessOf(flags), ShareOf(shareFlag), DispositionOf(flags),
                                    attributes, false, &file, nullptr);
    if (error) {
        errno = ErrnoOf(error);
        return nullptr;
    }
    // WriteOut acts on this flag.
    file->append = (flags & _O_APPEND) != 0;
    return file;
}

// Streams: a glibc FILE whose bytes go through the simulated file.
struct StreamCookie {
    std::shared_ptr<OpenFile> file;
    bool text;
};

ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
    auto* c = static_cast<StreamCookie*>(cookie);
    return ReadIn(*c->file, c->text, buffer, size);
}

ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
    auto* c = static_cast<StreamCookie*>(cookie);
    if (!(c->file->access & GENERIC_WRITE)) return -1;
    const ssize_t n = WriteOut(*c->file, c->text, buffer, size);
    // A failed WriteOut is reported as 0, which glibc takes as a write error.
    return n < 0 ? 0 : n;
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<StreamCookie*>(cookie);
    // Offsets are those of the stored file, where CR LF counts as two bytes. glibc expects the new
    // absolute position back through offset.
    const off_t pos = lseek(c->file->hostFd, *offset, whence);
    if (pos < 0) return -1;
    *offset = pos;
    return 0;
}

int StreamClose(void* cookie) {
    auto* c = static_cast<StreamCookie*>(cookie);
    {
        SimGuard guard(Sim().lock);
        Crt().streams.erase(cookie);
    }
    // Done after the lock is released, since this may drop the last reference to the file.
    delete c;
    return 0;
}

} // namespace

size_t CrtOpenCount() {
    // Streams are not entered among the descriptors, so no open file is counted twice.
    SimGuard guard(Sim().lock);
    return Crt().descriptors.size() + Crt().streams.size();
}

void CloseAllCrt() {
    // Declared before the guard and therefore destroyed after it: the files are released once the
    // lock is free.
    std::map<int, Descriptor> descriptors;
    SimGuard guard(Sim().lock);
    descriptors.swap(Crt().descriptors);
    // Streams belong to their FILE: the program closes them. A stream left
    // open keeps its file until then.
}

size_t SimOpenHandleCount() { return HandleCount() + CrtOpenCount() + DeviceInfoListCount(); }

} // namespace ocq::win32

using namespace ocq::win32;

int _wopen(const WCHAR* fileName, int openFlag, int pmode) {
    auto file = OpenCrt(fileName, openFlag, pmode, _SH_DENYNO);
    if (!file) return -1;
    SimGuard guard(Sim().lock);
    // The numbers are keys of this table, not host descriptors. They start after the three
    // standard streams, and the lowest free one is taken: with 3 and 5 open the next is 4. The
    // lock covers search and insertion, so two threads cannot get the same number.
    int fd = 3;
    while (Crt().descriptors.count(fd)) ++fd;
    Crt().descriptors[fd] = Descriptor{std::move(file), !(openFlag & _O_BINARY)};
    return fd;
}

namespace {

bool LookupFd(int fd, Descriptor* out) {
    SimGuard guard(Sim().lock);
    auto it = Crt().descriptors.find(fd);
    if (it == Crt().descriptors.end()) return false;
    *out = it->second;
    return true;
}

} // namespace

int _read(int fd, void* buffer, unsigned int count) {
    Descriptor d;
    if (!LookupFd(fd, &d)) return FailErrno(EBADF);
    // A descriptor opened without read access fails like an unknown one, with EBADF.
    if (!(d.file->access & GENERIC_READ)) return FailErrno(EBADF);
    const ssize_t n = ReadIn(*d.file, d.text, static_cast<char*>(buffer), count);
    return n < 0 ? FailErrno(EIO) : int(n);
}

int _write(int fd, const void* buffer, unsigned int count) {
    Descriptor d;
    if (!LookupFd(fd, &d)) return FailErrno(EBADF);
    if (!(d.file->access & GENERIC_WRITE)) return FailErrno(EBADF);
    const ssize_t n = WriteOut(*d.file, d.text, static_cast<const char*>(buffer), count);
    return n < 0 ? FailErrno(ENOSPC) : int(n);
}

LONG _lseek(int fd, LONG offset, int origin) {
    Descriptor d;
    if (!LookupFd(fd, &d)) return FailErrno(EBADF);
    // Keeps out further origins that the host's lseek may know beyond the three standard ones.
    if (origin < SEEK_SET || origin > SEEK_END) return FailErrno(EINVAL);
    const off_t pos = lseek(d.file->hostFd, offset, origin);
    // 0x7FFFFFFF is the highest position the result can report.
    if (pos < 0 || pos > 0x7FFFFFFF) return FailErrno(EINVAL);
    return LONG(pos);
}

int _close(int fd) {
    Descriptor d;
    {
        SimGuard guard(Sim().lock);
        auto it = Crt().descriptors.find(fd);
        if (it == Crt().descriptors.end()) return FailErrno(EBADF);
        // Moved out so that the file is released when d goes, after the lock.
        d = std::move(it->second);
        Crt().descriptors.erase(it);
    }
    return 0;
}

int _wchmod(const WCHAR* fileName, int mode) {
    DWORD attributes = GetFileAttributesW(fileName);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailErrno(ENOENT);
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is removed here and passed below only
    // when no other attribute remains, as when a file that was merely read-only becomes writable.
    attributes &= ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
    attributes = mode & _S_IWRITE ? attributes & ~FILE_ATTRIBUTE_READONLY
                                  : attributes | FILE_ATTRIBUTE_READONLY;
    if (!SetFileAttributesW(fileName, attributes ? attributes : FILE_ATTRIBUTE_NORMAL))
        return FailErrno(ENOENT);
    return 0;
}

int _wunlink(const WCHAR* fileName) {
    if (DeleteFileW(fileName)) return 0;
    return FailErrno(GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT);
}

FILE* _wfsopen(const WCHAR* fileName, const WCHAR* mode, int shareFlag) {
    if (!fileName || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = 0;
    std::string glibcMode;
    switch (mode[0]) {
    case u'r': flags = _O_RDONLY; glibcMode = "r"; break;
    case u'w': flags = _O_WRONLY | _O_CREAT | _O_TRUNC; glibcMode = "w"; break;
    case u'a': flags = _O_WRONLY | _O_CREAT | _O_APPEND; glibcMode = "a"; break;
    default: errno = EINVAL; return nullptr;
    }
    bool text = true;
    for (const WCHAR* p = mode + 1; *p; ++p) {
        if (*p == u'+') {
            // Replaces only the access bits; creation flags stay, so "w+" still empties the file.
            flags = (flags & ~3) | _O_RDWR;
            glibcMode += "+";
        } else if (*p == u'b') {
            // Not passed on to glibcMode, because the cookie functions do the text translation. Of
            // several "b" and "t" the last one counts, and unknown letters are ignored.
            text = false;
        } else if (*p == u't') {
            text = true;
        } else if (*p == u'x' && mode[0] == u'w') {
            flags |= _O_EXCL; // fail when the file (or a link) exists
        }
    }
    auto file = OpenCrt(fileName, flags, _S_IREAD | _S_IWRITE, shareFlag);
    if (!file) return nullptr;
    auto* cookie = new StreamCookie{std::move(file), text};
    FILE* stream = fopencookie(cookie, glibcMode.c_str(),
                               cookie_io_functions_t{StreamRead, StreamWrite, StreamSeek, StreamClose});
    if (!stream) {
        // Without a stream StreamClose will never run, so the cookie has to be freed here.
        delete cookie;
        errno = ENOMEM;
        return nullptr;
    }
    SimGuard guard(Sim().lock);
    Crt().streams.insert(cookie);
    return stream;
}

FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode) {
    return _wfsopen(fileName, mode, _SH_DENYNO);
}

int fputws(const WCHAR* text, FILE* stream) {
    // The "C" locale converts a wide character to the byte of the same value,
    // and nothing above 0xFF.
    int written = 0;
    for (const WCHAR* p = text; *p; ++p) {
        // Characters before the offending one have already gone to the stream by then.
        if (*p > 0xFF) {
            errno = EILSEQ;
            return -1;
        }
        if (fputc(int(*p), stream) == EOF) return -1;
        ++written;
    }
    return written;
}

int vfwprintf(FILE* stream, const WCHAR* format, va_list args) {
    // The whole text is formatted in memory before anything reaches the stream.
    const std::u16string text = FormatWide(format, args);
    const int n = fputws(text.c_str(), stream);
    return n < 0 ? -1 : int(text.size());
}

int fwprintf(FILE* stream, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vfwprintf(stream, format, args);
    va_end(args);
    return n;
}
