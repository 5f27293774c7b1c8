// kernel32's file and folder routines over the simulated install.
#include "platform/win32/fileapi.h"
#include "platform/win32/internal/Files.h"
#include "platform/win32/internal/Security.h"

#include "platform/internal/Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace ocq::win32 {

namespace {

// Win32 paths are parsed and resolved to host paths, and POSIX calls on the host then do the work.
// Attributes, file times and sharing modes are kept beside the host files, in Sim().meta and in
// the map behind Opens(), both keyed by host path and used under Sim().lock. OpenSimFile enters an
// OpenFile in that map and the OpenFile destructor takes it out again; opening, deleting, moving
// and removing check the map for conflicts. Handles stand for an OpenFile or a FindState, and a
// routine given the wrong kind refuses it. Errors reach the caller through SetLastError, often by
// way of Fail.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | 0x2000 /* not indexed */;

// Files open per host path, for the sharing rules.
std::multimap<std::string, OpenFile*>& Opens() {
    // Allocated on first use and never deleted, so an OpenFile destroyed late in program exit
    // still finds the map. The pointers are not owning: each stays valid because ~OpenFile erases
    // its own entry. Hold Sim().lock while using the map.
    static auto* opens = new std::multimap<std::string, OpenFile*>;
    return *opens;
}

// Folds the specific rights into the three bits that the sharing and access tests look at, so
// FILE_APPEND_DATA alone counts as GENERIC_WRITE and GENERIC_ALL becomes all three. Other bits are
// dropped; an open that asks for none of these ends up with access 0.
DWORD NormalizeAccess(DWORD access) {
    DWORD out = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) out |= GENERIC_READ;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) out |= GENERIC_WRITE;
    if (access & (DELETE | GENERIC_ALL)) out |= DELETE;
    return out;
}

// Whether a new open (access, share) is compatible with an existing one.
bool Compatible(DWORD access, DWORD share, const OpenFile& other) {
    // Sharing has to hold in both directions: the new access must be allowed by the older share
    // mode, and the older access by the new share mode. With a reader open that shares only
    // reading, a new GENERIC_WRITE open fails the first test whatever it shares itself.
    auto conflicts = [](DWORD wantAccess, DWORD theirShare) {
        return ((wantAccess & GENERIC_READ) && !(theirShare & FILE_SHARE_READ)) ||
               ((wantAccess & GENERIC_WRITE) && !(theirShare & FILE_SHARE_WRITE)) ||
               ((wantAccess & DELETE) && !(theirShare & FILE_SHARE_DELETE));
    };
    return !conflicts(access, other.share) && !conflicts(other.access, share);
}

FILETIME HostMTime(const std::string& host) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return {};
    // File times count 100-nanosecond ticks, hence 10,000,000 per second and one per 100 ns. A
    // host time of 1.5 s past the Unix epoch adds 10,000,000 + 5,000,000 ticks to the base. A
    // failed stat gives a zero time instead.
    return ToFileTime(kFileTimeOfUnixEpoch + int64_t(st.st_mtim.tv_sec) * 10000000LL +
                      st.st_mtim.tv_nsec / 100);
}

uint64_t HostSize(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void NewMeta(const std::string& host, DWORD attributes) {
    FileMeta meta;
    // FILE_ATTRIBUTE_NORMAL and FILE_ATTRIBUTE_DIRECTORY are outside the mask and so are never
    // stored here; AttributesOf works them out when asked.
    meta.attributes = attributes & kSettableAttributes;
    meta.creation = meta.lastAccess = meta.lastWrite = ToFileTime(NowFileTime());
    SetMeta(host, meta);
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// The state behind a search handle. The entries are complete when FindFirstFileW returns, so later
// changes to the folder do not show up in a running search; next is the index FindNextFileW will
// hand out.
struct FindState : HandleObject {
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

WIN32_FIND_DATAW FindEntry(const std::string& host, const std::u16string& name, bool isDir) {
    WIN32_FIND_DATAW data{};
    const FileMeta meta = MetaOf(host, isDir);
    data.dwFileAttributes = AttributesOf(host, isDir);
    data.ftCreationTime = meta.creation;
    data.ftLastAccessTime = meta.lastAccess;
    data.ftLastWriteTime = meta.lastWrite;
    if (!isDir) {
        // The size is split into two 32-bit halves: 0x100000005 bytes give a high part of 1 and a
        // low part of 5. Folders keep the zeros from the initialiser.
        const uint64_t size = HostSize(host);
        data.nFileSizeHigh = DWORD(size >> 32);
        data.nFileSizeLow = DWORD(size);
    }
    // Longer names are cut to MAX_PATH - 1 characters. u16string::copy writes no terminator; the
    // zeroed structure supplies it.
    const size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    name.copy(data.cFileName, n);
    return data;
}

} // namespace

// Gives up the sharing claim and the host descriptor together. Several opens may share one host
// path, so the entry is found by pointer and just that one is erased. An object that OpenSimFile
// abandons before registering it simply finds no entry.
OpenFile::~OpenFile() {
    SimGuard guard(Sim().lock);
    auto range = Opens().equal_range(host);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
            Opens().erase(it);
            break;
        }
    }
    if (hostFd >= 0) close(hostFd);
}

// FILE_ATTRIBUTE_NORMAL means that no other attribute is set, so it is returned just for a file
// whose stored set is 0, never combined with other bits.
DWORD AttributesOf(const std::string& host, bool isDir) {
    DWORD attributes = MetaOf(host, isDir).attributes;
    if (isDir) return attributes | FILE_ATTRIBUTE_DIRECTORY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Objects with no stored entry, such as files put on the host directly, get defaults: the archive
// bit for a file, nothing for a folder, and the host's modification time for all three times. The
// defaults are computed on each call and not saved.
FileMeta MetaOf(const std::string& host, bool isDir) {
    SimGuard guard(Sim().lock);
    auto it = Sim().meta.find(host);
    if (it != Sim().meta.end()) return it->second;
    FileMeta meta;
    meta.attributes = isDir ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    meta.creation = meta.lastAccess = meta.lastWrite = HostMTime(host);
    return meta;
}

void SetMeta(const std::string& host, const FileMeta& meta) {
    SimGuard guard(Sim().lock);
    Sim().meta[host] = meta;
}

void ForgetMeta(const std::string& host) {
    SimGuard guard(Sim().lock);
    Sim().meta.erase(host);
}

// Marks a file as changed. The lock is held across the read, the change and the store so that no
// other update is lost in between; MetaOf takes it again inside, so the lock must allow nesting.
// The object is treated as a file, so do not call this for folders.
void TouchWrite(const std::string& host) {
    SimGuard guard(Sim().lock);
    FileMeta meta = MetaOf(host, false);
    meta.lastWrite = meta.lastAccess = ToFileTime(NowFileTime());
    meta.attributes |= FILE_ATTRIBUTE_ARCHIVE;
    Sim().meta[host] = meta;
}

// Returns 0 with *out set, or a Win32 error code; setting the last error is left to the caller.
// The order of the checks decides which error wins: path, disposition, attributes, access rights,
// then sharing. Nothing on the host is created or truncated until all of them have passed.
DWORD OpenSimFile(const WCHAR* path, DWORD access, DWORD share, DWORD disposition,
                  DWORD newAttributes, bool allowDirectory, std::shared_ptr<OpenFile>* out,
                  bool* alreadyExisted) {
    WinPath win;
    if (DWORD error = ParseWinPath(path, false, &win)) return error;
    ApplyRedirection(&win);
    // No parts means the root of the drive, which cannot be opened here even when folders are
    // allowed.
    if (win.parts.empty()) return allowDirectory ? DWORD(ERROR_ACCESS_DENIED) : DWORD(ERROR_PATH_NOT_FOUND);
    const HostPath host = ResolveHost(win);
    if (!host.parentExists) return ERROR_PATH_NOT_FOUND;
    if (win.trailingSlash && !(host.exists && host.isDir)) return ERROR_INVALID_NAME;
    // Must come before the tests below, which look at GENERIC_READ, GENERIC_WRITE and DELETE
    // alone.
    access = NormalizeAccess(access);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    if (alreadyExisted) *alreadyExisted = host.exists;

    // Held from the sharing check to the registration in Opens(), so that two conflicting opens
    // cannot both pass the check before either is listed.
    SimGuard guard(Sim().lock);
    if (host.exists) {
        if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
        if (host.isDir && !allowDirectory) return ERROR_ACCESS_DENIED;
        const DWORD attributes = AttributesOf(host.host, host.isDir);
        // Both of these empty the file, so they count as writing for the read-only test and for
        // the rights below, even if the caller asked for no write access.
        const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        if (!host.isDir && (attributes & FILE_ATTRIBUTE_READONLY) &&
            ((access & (GENERIC_WRITE | DELETE)) || truncates))
            return ERROR_ACCESS_DENIED;
        if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return ERROR_INVALID_PARAMETER;
        const DWORD rights = (access & GENERIC_READ ? kReadData : 0) |
                             ((access & GENERIC_WRITE) || truncates ? kWriteData : 0) | (access & DELETE ? kDelete : 0);
        if (DWORD error = CheckAccess(host.host, host.isDir, rights)) return error;
        auto range = Opens().equal_range(host.host);
        for (auto it = range.first; it != range.second; ++it)
            if (!Compatible(access, share, *it->second)) return ERROR_SHARING_VIOLATION;
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        return ERROR_FILE_NOT_FOUND;
    } else if (DWORD error = CheckAccess(host.host.substr(0, host.host.rfind('/')), true, kWriteData)) {
        // Creating a file needs kWriteData on the parent folder, whose host path is everything
        // before the last slash: "/r/Data/new.txt" is checked against "/r/Data".
        return error;
    }

    auto file = std::make_shared<OpenFile>();
    file->host = host.host;
    file->access = access;
    file->share = share;
    file->isDir = host.exists && host.isDir;
    if (!file->isDir) {
        int flags = O_CLOEXEC | (access & GENERIC_WRITE ? O_RDWR : O_RDONLY);
        // A new file is opened for both reading and writing on the host whatever was asked for.
        // The limit on the handle comes from file->access, which ReadFile and WriteFile test.
        if (!host.exists) flags |= O_CREAT | O_RDWR;
        file->hostFd = open(host.host.c_str(), flags, 0644);
        if (file->hostFd < 0) return ERROR_ACCESS_DENIED;
        if (host.exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
            // The file is emptied here and not with O_TRUNC. Afterwards CREATE_ALWAYS starts the
            // metadata afresh, with a new creation time and the caller's attributes, while
            // TRUNCATE_EXISTING keeps both and only updates the write and access times and the
            // archive bit.
            if (ftruncate(file->hostFd, 0) != 0) return ERROR_ACCESS_DENIED;
            if (disposition == CREATE_ALWAYS)
                NewMeta(host.host, (newAttributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE);
            else
                TouchWrite(host.host);
        }
        if (!host.exists) NewMeta(host.host, (newAttributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE);
    }
    // The map gets a plain pointer and the caller the owning one, so the sharing claim lasts
    // exactly as long as the OpenFile.
    Opens().emplace(host.host, file.get());
    *out = std::move(file);
    return 0;
}

} // namespace ocq::win32

using namespace ocq::win32;

// The security attributes and the template handle are ignored. The low 16 bits of
// flagsAndAttributes are passed on as attributes; of the flags above them,
// FILE_FLAG_BACKUP_SEMANTICS is honoured, and without it a folder cannot be opened.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE) {
    std::shared_ptr<OpenFile> file;
    bool existed = false;
    const DWORD error = OpenSimFile(fileName, desiredAccess, shareMode, creationDisposition,
                                    flagsAndAttributes & 0xFFFF,
                                    (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0, &file,
                                    &existed);
    if (error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // Success also sets the last error: with CREATE_ALWAYS or OPEN_ALWAYS this is how a caller
    // learns whether the file was there before.
    SetLastError(existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return InsertHandle(std::move(file));
}

// Reads at the host descriptor's own position, which WriteFile and SetFilePointer move too. At the
// end of the file the call succeeds with a count of 0. The count is cleared before any check, so
// it is 0 after a failure as well.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, void*) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (read) *read = 0;
    if (!file || file->isDir) return Fail(ERROR_INVALID_HANDLE);
    if (!(file->access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
    const ssize_t n = ::read(file->hostFd, buffer, toRead);
    if (n < 0) return Fail(ERROR_ACCESS_DENIED);
    if (read) *read = DWORD(n);
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, void*) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (written) *written = 0;
    if (!file || file->isDir) return Fail(ERROR_INVALID_HANDLE);
    if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    const ssize_t n = ::write(file->hostFd, buffer, toWrite);
    if (n < 0) return Fail(ERROR_ACCESS_DENIED);
    // The times live in the metadata, so each write has to stamp them; the host's own modification
    // time is not consulted once an entry exists.
    TouchWrite(file->host);
    if (written) *written = DWORD(n);
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file || file->isDir) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part the two halves form one 64-bit offset, and the cast to uint32_t stops the
    // low half from spreading its sign: high 0 and low -1 mean 4294967295. Without a high part the
    // distance is signed, so -1 moves back by one byte.
    int64_t offset = distanceHigh ? (int64_t(*distanceHigh) << 32) | uint32_t(distance) : distance;
    const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t pos = lseek(file->hostFd, offset, whence);
    if (pos < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = LONG(uint64_t(pos) >> 32);
    // A valid position may have a low half equal to INVALID_SET_FILE_POINTER, such as 0xFFFFFFFF
    // itself. The cleared last error is what tells that apart from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(pos);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_ATTRIBUTES;
    }
    // The size is asked of the host by path at each call, so bytes written through other handles
    // count as well. Folders report 0.
    const uint64_t size = file->isDir ? 0 : HostSize(file->host);
    if (sizeHigh) *sizeHigh = DWORD(size >> 32);
    return DWORD(size);
}

// WriteFile passes its bytes straight to the host and keeps no buffer, so just the handle is
// checked.
BOOL FlushFileBuffers(HANDLE handle) {
    return LookupHandleAs<OpenFile>(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

// Accepts any kind of handle in the table. Once nothing refers to an OpenFile any more, its
// destructor frees the sharing claim; closing the same handle twice fails the second time.
BOOL CloseHandle(HANDLE object) {
    if (!RemoveHandle(object)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    const FileMeta meta = MetaOf(file->host, file->isDir);
    if (creation) *creation = meta.creation;
    if (lastAccess) *lastAccess = meta.lastAccess;
    if (lastWrite) *lastWrite = meta.lastWrite;
    return TRUE;
}

// A null pointer leaves that time as it was. The times belong to the path and not to the handle,
// so they outlive it and show up in GetFileTime and in searches.
BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
    auto file = LookupHandleAs<OpenFile>(handle);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    SimGuard guard(Sim().lock);
    FileMeta meta = MetaOf(file->host, file->isDir);
    if (creation) meta.creation = *creation;
    if (lastAccess) meta.lastAccess = *lastAccess;
    if (lastWrite) meta.lastWrite = *lastWrite;
    SetMeta(file->host, meta);
    return TRUE;
}

namespace {

// Resolves a path for the attribute and delete routines; false with the
// last error set when it does not exist.
bool ResolveExisting(LPCWSTR name, HostPath* out) {
    WinPath win;
    // The false argument refuses wildcards in the path; FindFirstFileW passes true.
    if (DWORD error = ParseWinPath(name, false, &win)) return Fail(error);
    ApplyRedirection(&win);
    *out = ResolveHost(win);
    // Tested before the object itself, so a missing folder on the way gives ERROR_PATH_NOT_FOUND
    // and a missing last name gives ERROR_FILE_NOT_FOUND.
    if (!out->parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    if (!out->exists) return Fail(ERROR_FILE_NOT_FOUND);
    if (win.trailingSlash && !out->isDir) return Fail(ERROR_INVALID_NAME);
    return true;
}

} // namespace

DWORD GetFileAttributesW(LPCWSTR fileName) {
    HostPath host;
    if (!ResolveExisting(fileName, &host)) return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(host.host, host.isDir);
}

// Replaces the whole stored set and leaves the times alone. Passing FILE_ATTRIBUTE_NORMAL stores
// 0, since the mask removes it, and AttributesOf then reports a file as normal again.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
    HostPath host;
    if (!ResolveExisting(fileName, &host)) return FALSE;
    if (DWORD error = CheckAccess(host.host, host.isDir, kWriteAttributes)) return Fail(error);
    SimGuard guard(Sim().lock);
    FileMeta meta = MetaOf(host.host, host.isDir);
    meta.attributes = attributes & kSettableAttributes;
    SetMeta(host.host, meta);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    HostPath host;
    if (!ResolveExisting(fileName, &host)) return FALSE;
    SimGuard guard(Sim().lock);
    if (host.isDir) return Fail(ERROR_ACCESS_DENIED);
    if (AttributesOf(host.host, false) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD error = CheckDeleteAccess(host.host, false)) return Fail(error);
    auto range = Opens().equal_range(host.host);
    // One open without FILE_SHARE_DELETE is enough to keep the file.
    for (auto it = range.first; it != range.second; ++it)
        if (!(it->second->share & FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
    if (unlink(host.host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
    // Without this, MetaOf would give the old attributes and times to whatever is later placed at
    // the same path.
    ForgetMeta(host.host);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) {
    std::shared_ptr<const SimDescriptor> descriptor;
    // The descriptor is checked before the path, so a bad one fails with no folder made.
    if (!DescriptorOf(security, &descriptor)) return Fail(ERROR_INVALID_PARAMETER);
    WinPath win;
    if (DWORD error = ParseWinPath(pathName, false, &win)) return Fail(error);
    ApplyRedirection(&win);
    const HostPath host = ResolveHost(win);
    if (win.parts.empty() || host.exists) return Fail(ERROR_ALREADY_EXISTS);
    if (!host.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    if (DWORD error = CheckAccess(host.host.substr(0, host.host.rfind('/')), true, kAddSubdirectory))
        return Fail(error);
    if (mkdir(host.host.c_str(), 0755) != 0) return Fail(ERROR_ACCESS_DENIED);
    // Stores an empty set of attributes and the current simulated time; AttributesOf adds the
    // directory bit.
    NewMeta(host.host, 0);
    if (descriptor) SetDescriptor(host.host, std::move(descriptor));
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    HostPath host;
    if (!ResolveExisting(pathName, &host)) return FALSE;
    WinPath win;
    // Parsed a second time because ResolveExisting hands back the host path alone, and the parts
    // are needed to recognise the root. The same text has already parsed, so the result is not
    // tested.
    ParseWinPath(pathName, false, &win);
    if (win.parts.empty()) return Fail(ERROR_ACCESS_DENIED);
    if (!host.isDir) return Fail(ERROR_DIRECTORY);
    SimGuard guard(Sim().lock);
    if (AttributesOf(host.host, true) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD error = CheckDeleteAccess(host.host, true)) return Fail(error);
    if (!ListHostFolder(host.host).empty()) return Fail(ERROR_DIR_NOT_EMPTY);
    // Any open handle on the folder blocks its removal, whatever its share mode, unlike in
    // DeleteFileW.
    if (Opens().count(host.host)) return Fail(ERROR_SHARING_VIOLATION);
    if (rmdir(host.host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
    ForgetMeta(host.host);
    return TRUE;
}

// An existing target is never replaced. The source must allow deletion, and the target's parent
// must allow a new file or a new subfolder, depending on what is moved.
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
    HostPath from;
    if (!ResolveExisting(existingFileName, &from)) return FALSE;
    WinPath win;
    if (DWORD error = ParseWinPath(newFileName, false, &win)) return Fail(error);
    ApplyRedirection(&win);
    const HostPath to = ResolveHost(win);
    if (win.parts.empty() || to.exists) return Fail(ERROR_ALREADY_EXISTS);
    if (!to.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    SimGuard guard(Sim().lock);
    if (DWORD error = CheckDeleteAccess(from.host, from.isDir)) return Fail(error);
    if (DWORD error = CheckAccess(to.host.substr(0, to.host.rfind('/')), true,
                                  from.isDir ? kAddSubdirectory : kWriteData))
        return Fail(error);
    // A file held open without FILE_SHARE_DELETE keeps its name.
    auto range = Opens().equal_range(from.host);
    for (auto it = range.first; it != range.second; ++it)
        if (!(it->second->share & FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
    if (rename(from.host.c_str(), to.host.c_str()) != 0) return Fail(ERROR_ACCESS_DENIED);
    // What the stand-in keeps of the object (and, for a folder, of what it holds) moves along.
    std::map<std::string, FileMeta> moved;
    for (auto it = Sim().meta.begin(); it != Sim().meta.end();) {
        // The added slash keeps siblings out: moving "/r/Data" to "/r/New" turns "/r/Data/a.txt"
        // into "/r/New/a.txt" but leaves "/r/Database" alone.
        if (it->first == from.host || it->first.rfind(from.host + "/", 0) == 0) {
            moved[to.host + it->first.substr(from.host.size())] = it->second;
            it = Sim().meta.erase(it);
        } else {
            ++it;
        }
    }
    // Inserted after the scan, so the loop above walks the old keys and never meets one it has
    // just renamed.
    for (auto& [host, meta] : moved) Sim().meta[host] = meta;
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
    WinPath win;
    if (DWORD error = ParseWinPath(fileName, true, &win)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (win.trailingSlash || win.parts.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    ApplyRedirection(&win);
    // The last part is the pattern, even without a wildcard, and the parts before it name the
    // folder to list. Redirection has been applied by now, so the folder is the one the thread
    // really sees.
    const std::u16string pattern = win.parts.back();
    WinPath folder = win;
    folder.parts.pop_back();
    const HostPath dir = ResolveHost(folder);
    if (!dir.exists || !dir.isDir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Windows lists a folder in the order of the upper-cased names; the
    // root has no "." and "..".
    std::vector<std::u16string> names = ListHostFolder(dir.host);
    if (!folder.parts.empty()) {
        names.push_back(u".");
        names.push_back(u"..");
    }
    std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return UpcaseName(a) < UpcaseName(b);
    });
    auto state = std::make_shared<FindState>();
    for (const auto& name : names) {
        if (!WildcardMatch(pattern, name)) continue;
        std::string host = dir.host;
        // "." and ".." both keep the listed folder's own host path, so both show its attributes
        // and times.
        if (name != u"." && name != u"..") host += "/" + ocq::platform::Utf16ToUtf8(name);
        struct stat st;
        const bool isDir = stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        state->entries.push_back(FindEntry(host, name, isDir));
    }
    // Below the root, "*" matches at least the dot entries, so an empty folder still gives a
    // handle. This is reached when nothing fits the pattern.
    if (state->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *findData = state->entries[0];
    // Entry 0 has just been returned, so FindNextFileW goes on from 1.
    state->next = 1;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(state));
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
    auto state = LookupHandleAs<FindState>(findFile);
    if (!state) return Fail(ERROR_INVALID_HANDLE);
    if (state->next >= state->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *findData = state->entries[state->next++];
    return TRUE;
}

// Checks the type first, so a file handle is refused here and stays open.
BOOL FindClose(HANDLE findFile) {
    if (!LookupHandleAs<FindState>(findFile)) return Fail(ERROR_INVALID_HANDLE);
    RemoveHandle(findFile);
    return TRUE;
}

namespace {

// Follows the Win32 length rule: on success the length without the terminator, otherwise the size
// needed with it. For "C:\" a buffer of 4 returns 3, while a buffer of 3, or none, returns 4 and
// nothing is written.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
    if (!buffer || size < text.size() + 1) return DWORD(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return DWORD(text.size());
}

} // namespace

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    std::u16string temp;
    {
        SimGuard guard(Sim().lock);
        temp = Sim().options.tempFolder;
    }
    // Callers append a file name directly, so the result must end in a backslash.
    if (temp.empty() || temp.back() != u'\\') temp += u'\\';
    return CopyOut(temp, buffer, bufferLength);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    std::u16string current;
    {
        SimGuard guard(Sim().lock);
        current = Sim().currentDirectory;
    }
    // The stored folder ends in a backslash, as SetCurrentDirectoryW ensures. "C:\data\" loses it;
    // "C:\", with its 3 characters, keeps it.
    if (current.size() > 3) current.pop_back(); // no trailing backslash but at the root
    return CopyOut(current, buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
    WinPath win;
    if (DWORD error = ParseWinPath(pathName, false, &win)) return Fail(error);
    const HostPath host = ResolveHost(win);
    if (!host.exists) return Fail(host.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (!host.isDir) return Fail(ERROR_DIRECTORY);
    std::u16string text = win.Text();
    // Keeps the rule GetCurrentDirectoryW relies on when it drops the last character. The root's
    // text may end in a backslash already, and a second one must not be added.
    if (text.back() != u'\\') text += u'\\';
    SimGuard guard(Sim().lock);
    Sim().currentDirectory = text;
    return TRUE;
}
