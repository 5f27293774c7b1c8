/*
 * Loads a user-named file into memory, accepting only a regular file no larger than the caller's
 * cap. Type and size are first judged by name; the type is then checked again on the open
 * descriptor, and the size is enforced again as bytes arrive. Each refusal sets a message naming
 * the path and returns false.
 */
#include "platform/testing/UserFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ocq::platform {

namespace {

// Megabytes are used only for exact multiples: 2097152 prints as "2 MB", while 11 prints as "11
// bytes".
std::string TooLarge(const std::string& path, uint64_t maxBytes, const char* what) {
    const std::string cap = maxBytes >= (1u << 20) && maxBytes % (1u << 20) == 0
                                ? std::to_string(maxBytes >> 20) + " MB"
                                : std::to_string(maxBytes) + " bytes";
    return path + ": larger than the " + cap + " " + what + " may have";
}

} // namespace

bool ReadUserFile(const std::string& path, uint64_t maxBytes, const char* what, std::string* bytes,
                  std::string* error) {
    // Looked at before it is opened: opening a device can have effects of
    // its own, and opening a pipe waits for a writer.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        *error = "cannot open " + path;
        return false;
    }
    if (!S_ISREG(named.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(named.st_size) > maxBytes) {
        *error = TooLarge(path, maxBytes, what);
        return false;
    }
    // Opened without waiting, and looked at again: the name may have been
    // given to something else since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path;
        return false;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    bytes->clear();
    // The reservation is only a hint. A file that grew past the cap since the first look reserves
    // nothing, and the loop below refuses it.
    bytes->reserve(static_cast<size_t>(opened.st_size) <= maxBytes ? static_cast<size_t>(opened.st_size) : 0);
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            *error = path + ": cannot be read";
            return false;
        }
        if (got == 0) break;
        // Tested before appending, so the string never exceeds the cap. Landing exactly on the cap
        // is allowed.
        if (bytes->size() + static_cast<size_t>(got) > maxBytes) {
            ::close(fd);
            bytes->clear();
            *error = TooLarge(path, maxBytes, what);
            return false;
        }
        bytes->append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

} // namespace ocq::platform
