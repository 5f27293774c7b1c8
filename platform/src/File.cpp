// File access: kernel paths mapped onto host folders.
#include "platform/internal/BugCheck.h"
#include "platform/internal/ObjectManager.h"
#include "platform/internal/Utf.h"
#include "platform/nt.h"
#include "platform/testing/FileHooks.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ocq::platform;

namespace {

// Where kernel path prefixes lead on the host. An empty systemRoot or a drive without an entry
// makes MapPath report STATUS_OBJECT_PATH_NOT_FOUND. The lock guards both fields.
struct Mappings {
    std::mutex lock;
    std::string systemRoot;
    std::map<char, std::string> drives; // upper-case letter
};

// Created on first use and not deleted, so it outlives other static objects.
Mappings& TheMappings() {
    static Mappings* m = new Mappings;
    return *m;
}

// Follows the lifetime of FileObject, so it also counts a file whose handle is gone but which is
// still referenced.
std::atomic<size_t> g_openFiles{0};

// The object behind a file handle. It owns the host descriptor and closes it when the object is
// destroyed. The access rights are fixed at creation and may be narrower than the mode of the
// descriptor.
class FileObject : public KernelObjectBase {
public:
    FileObject(int fd, bool canRead, bool canWrite)
        : KernelObjectBase(ObjectKind::File), fd_(fd), canRead_(canRead), canWrite_(canWrite) {
        ++g_openFiles;
    }
    ~FileObject() override {
        ::close(fd_);
        --g_openFiles;
    }
    int fd() const { return fd_; }
    bool canRead() const { return canRead_; }
    bool canWrite() const { return canWrite_; }
    std::mutex lock; // guards position
    // The current file position, kept here and not in the descriptor, as reads and writes use
    // pread and pwrite.
    uint64_t position = 0;

private:
    int fd_;
    bool canRead_;
    bool canWrite_;
};

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The backslash is not listed because MapPath has already split the name at it.
bool IsBadNameChar(char16_t c) {
    return c < 0x20 || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
           c == u'<' || c == u'>' || c == u'|';
}

// Finds the host entry whose name matches the component case-insensitively;
// the exact name when nothing matches.
fs::path ResolveComponent(const fs::path& folder, const std::u16string& component) {
    // The exact name is tried first. On a case-sensitive host with both a.txt and A.TXT, the
    // spelling that was asked for wins; otherwise the first match in directory order is taken.
    const std::string exact = Utf16ToUtf8(component);
    std::error_code ec;
    if (fs::exists(folder / exact, ec)) return folder / exact;
    // With the error code, a folder that can't be read yields an empty range instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::u16string name;
        // Host names that can't be converted to UTF-16 are passed over.
        if (Utf8ToUtf16(entry.path().filename().string(), &name) && EqualNoCase(name, component))
            return entry.path();
    }
    // A missing entry is not an error here: ZwCreateFile needs this path to create a new file.
    return folder / exact;
}

// Maps a kernel path to a host path.
NTSTATUS MapPath(const std::u16string& name, fs::path* out) {
    std::string root;
    std::u16string rest;
    {
        auto& m = TheMappings();
        std::lock_guard<std::mutex> guard(m.lock);
        static const std::u16string kSystemRoot = u"\\SystemRoot\\";
        static const std::u16string kDosDevices[] = {u"\\??\\", u"\\DosDevices\\"};
        if (StartsWithNoCase(name, kSystemRoot)) {
            root = m.systemRoot;
            rest = name.substr(kSystemRoot.size());
        } else {
            for (const auto& prefix : kDosDevices) {
                if (!StartsWithNoCase(name, prefix)) continue;
                const std::u16string drivePart = name.substr(prefix.size());
                // The shortest accepted form is a letter, a colon and a backslash.
                if (drivePart.size() < 3 || drivePart[1] != u':' || drivePart[2] != u'\\')
                    return STATUS_OBJECT_PATH_NOT_FOUND;
                // Upper-cased because the drive map is keyed by upper-case letters.
                const char16_t letter = UpcaseChar(drivePart[0]);
                if (letter < u'A' || letter > u'Z') return STATUS_OBJECT_NAME_INVALID;
                auto it = m.drives.find(static_cast<char>(letter));
                if (it != m.drives.end()) root = it->second;
                rest = drivePart.substr(3);
            }
        }
    }
    // Reached with an empty root for an unknown prefix, an unmapped drive and an unset system
    // root.
    if (root.empty()) return STATUS_OBJECT_PATH_NOT_FOUND;

    // Check every component before touching the host file system.
    std::vector<std::u16string> components;
    // Splits at backslashes. A doubled or trailing backslash yields an empty component, which is
    // refused, and so does a bare root with nothing after it.
    size_t start = 0;
    while (true) {
        const size_t end = rest.find(u'\\', start);
        components.push_back(rest.substr(start, end == std::u16string::npos ? end : end - start));
        const std::u16string& component = components.back();
        // Refusing ".." keeps the components of a name from stepping up above the mapped folder.
        if (component.empty() || component == u"." || component == u"..")
            return STATUS_OBJECT_NAME_INVALID;
        for (char16_t c : component)
            if (IsBadNameChar(c)) return STATUS_OBJECT_NAME_INVALID;
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    fs::path path(root);
    // Components before the last must be existing folders. The last may be missing, as it can name
    // a file that is about to be created.
    for (size_t i = 0; i < components.size(); ++i) {
        path = ResolveComponent(path, components[i]);
        std::error_code ec;
        if (i + 1 < components.size() && !fs::is_directory(path, ec)) return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    *out = path;
    return STATUS_SUCCESS;
}

// MAXIMUM_ALLOWED counts as a request for reading here and for writing in WantsWrite, so it yields
// a handle with both rights.
bool WantsRead(ACCESS_MASK access) {
    return (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | MAXIMUM_ALLOWED)) != 0;
}
bool WantsWrite(ACCESS_MASK access) {
    return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA |
                      MAXIMUM_ALLOWED)) != 0;
}

void RequirePassive(const char* routine) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u", routine, KeGetCurrentIrql());
}

// The file behind a handle, with a reference; null for another kind of handle.
FileObject* LookupFile(HANDLE handle) {
    // The lookup adds a reference. It is dropped here for another kind of object; for a file it
    // passes to the caller, who must call Release.
    KernelObjectBase* object = ObLookupHandle(handle);
    if (!object) return nullptr;
    if (object->Kind() != ObjectKind::File) {
        object->Release();
        return nullptr;
    }
    return static_cast<FileObject*>(object);
}

// The current position is meant by a null offset or by the special value with a high part of -1.
// The other special value, for appending, is handled in ZwWriteFile.
bool UsesCurrentPosition(const LARGE_INTEGER* offset) {
    return !offset ||
           (offset->HighPart == -1 && offset->LowPart == FILE_USE_FILE_POINTER_POSITION);
}

} // namespace

namespace ocq::platform {

// Affects paths mapped from now on. Files that are already open keep their descriptors.
void FileSetSystemRoot(const std::string& hostFolder) {
    auto& m = TheMappings();
    std::lock_guard<std::mutex> guard(m.lock);
    m.systemRoot = hostFolder;
}

std::string FileGetSystemRoot() {
    auto& m = TheMappings();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.systemRoot;
}

// An empty folder removes the drive. The letter is stored in upper case, so 'c' and 'C' name the
// same entry and MapPath finds it.
void FileMapDrive(char drive, const std::string& hostFolder) {
    auto& m = TheMappings();
    std::lock_guard<std::mutex> guard(m.lock);
    const char letter = static_cast<char>(drive >= 'a' && drive <= 'z' ? drive - 32 : drive);
    if (hostFolder.empty()) m.drives.erase(letter);
    else m.drives[letter] = hostFolder;
}

void FileResetMappings() {
    auto& m = TheMappings();
    std::lock_guard<std::mutex> guard(m.lock);
    m.systemRoot.clear();
    m.drives.clear();
}

size_t FileOpenCount() { return g_openFiles.load(); }

} // namespace ocq::platform

// Maps the name, settles the disposition against what exists on the host, opens a descriptor and
// wraps it in a handle. FileHandle stays null when a step after the parameter checks fails.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
    RequirePassive("ZwCreateFile");
    if (!FileHandle || !ObjectAttributes || !IoStatusBlock || !ObjectAttributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    if (ObjectAttributes->RootDirectory) return STATUS_NOT_SUPPORTED;
    // FILE_OVERWRITE_IF is the highest disposition, so the switch below has a case for each value
    // that gets past this line.
    if (CreateDisposition > FILE_OVERWRITE_IF) return STATUS_INVALID_PARAMETER;
    if (CreateOptions & FILE_DIRECTORY_FILE) return STATUS_NOT_SUPPORTED;
    *FileHandle = nullptr;

    fs::path path;
    NTSTATUS status = MapPath(FromCounted(ObjectAttributes->ObjectName), &path);
    if (!NT_SUCCESS(status)) {
        IoStatusBlock->Status = status;
        IoStatusBlock->Information = 0;
        return status;
    }
    std::error_code ec;
    // Looked up once before the open; the disposition, the open flags and the reported information
    // all follow from it.
    const bool exists = fs::exists(path, ec);
    if (exists && fs::is_directory(path, ec)) return IoStatusBlock->Status = STATUS_FILE_IS_A_DIRECTORY;

    int flags = 0;
    ULONG_PTR information = 0;
    switch (CreateDisposition) {
    case FILE_OPEN:
        if (!exists) return IoStatusBlock->Status = STATUS_OBJECT_NAME_NOT_FOUND;
        information = FILE_OPENED;
        break;
    case FILE_CREATE:
        if (exists) return IoStatusBlock->Status = STATUS_OBJECT_NAME_COLLISION;
        // O_EXCL makes the open fail if the file has appeared since the check above.
        flags = O_CREAT | O_EXCL;
        information = FILE_CREATED;
        break;
    case FILE_OPEN_IF:
        // An existing file is opened with its contents kept and reported as FILE_OPENED; a missing
        // one is created and reported as FILE_CREATED.
        flags = exists ? 0 : O_CREAT;
        information = exists ? FILE_OPENED : FILE_CREATED;
        break;
    case FILE_OVERWRITE:
        if (!exists) return IoStatusBlock->Status = STATUS_OBJECT_NAME_NOT_FOUND;
        flags = O_TRUNC;
        information = FILE_OVERWRITTEN;
        break;
    case FILE_OVERWRITE_IF:
        flags = exists ? O_TRUNC : O_CREAT;
        information = exists ? FILE_OVERWRITTEN : FILE_CREATED;
        break;
    case FILE_SUPERSEDE:
        // Superseding truncates the existing file in place, as overwriting does; the difference is
        // in the value reported.
        flags = exists ? O_TRUNC : O_CREAT;
        information = exists ? FILE_SUPERSEDED : FILE_CREATED;
        break;
    }
    const bool canRead = WantsRead(DesiredAccess);
    const bool canWrite = WantsWrite(DesiredAccess);
    // Creating or truncating needs a writable host descriptor; the handle
    // still allows only the access that was asked for.
    const int mode = (flags & (O_CREAT | O_TRUNC)) || canWrite ? O_RDWR : O_RDONLY;
    // O_CLOEXEC keeps the descriptor out of programs started from this process. The mode 0644
    // matters only when the file is created.
    const int fd = ::open(path.c_str(), flags | mode | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Dispositions that need an existing file have already returned if it was missing, so
        // ENOENT points at the path.
        const NTSTATUS failure = errno == EACCES ? STATUS_ACCESS_DENIED
                                 : errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND
                                                   : STATUS_UNSUCCESSFUL;
        IoStatusBlock->Status = failure;
        IoStatusBlock->Information = 0;
        return failure;
    }
    *FileHandle = ObInsertHandle(new FileObject(fd, canRead, canWrite));
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = information;
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                    POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                    ULONG ShareAccess, ULONG OpenOptions) {
    // FILE_OPEN means that a missing file is reported and not created.
    return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0,
                        ShareAccess, FILE_OPEN, OpenOptions, nullptr, 0);
}

// Reads synchronously: the result is in IoStatusBlock by the time the call returns. Reading from
// an explicit offset moves the current position as well.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                    PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                    ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
    RequirePassive("ZwReadFile");
    if (!IoStatusBlock || (!Buffer && Length)) return STATUS_INVALID_PARAMETER;
    FileObject* file = LookupFile(FileHandle);
    if (!file) return STATUS_INVALID_HANDLE;
    NTSTATUS status = STATUS_SUCCESS;
    ssize_t done = 0;
    if (!file->canRead()) {
        status = STATUS_ACCESS_DENIED;
    } else {
        // Held across the read, so that two reads from the current position can't start at the
        // same offset.
        std::lock_guard<std::mutex> guard(file->lock);
        const uint64_t offset = UsesCurrentPosition(ByteOffset) ? file->position
                                                                : uint64_t(ByteOffset->QuadPart);
        struct stat st {};
        ::fstat(file->fd(), &st);
        // In a file of 10 bytes, a read of 5 at offset 8 succeeds with 2 bytes and leaves the
        // position at 10; the next read gets STATUS_END_OF_FILE. A read of length 0 succeeds even
        // there.
        if (offset >= uint64_t(st.st_size) && Length > 0) {
            status = STATUS_END_OF_FILE;
        } else {
            done = ::pread(file->fd(), Buffer, Length, static_cast<off_t>(offset));
            if (done < 0) {
                status = STATUS_IO_DEVICE_ERROR;
                done = 0;
            } else {
                file->position = offset + uint64_t(done);
            }
        }
    }
    // The access and read failures above only set status, so they pass through here too and give
    // back the reference from LookupFile.
    file->Release();
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = static_cast<ULONG_PTR>(done);
    return status;
}

// The counterpart of ZwReadFile, with the same locking and the same move of the position, and with
// appending as a third way to choose the offset.
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
    RequirePassive("ZwWriteFile");
    if (!IoStatusBlock || (!Buffer && Length)) return STATUS_INVALID_PARAMETER;
    FileObject* file = LookupFile(FileHandle);
    if (!file) return STATUS_INVALID_HANDLE;
    NTSTATUS status = STATUS_SUCCESS;
    ssize_t done = 0;
    if (!file->canWrite()) {
        status = STATUS_ACCESS_DENIED;
    } else {
        std::lock_guard<std::mutex> guard(file->lock);
        uint64_t offset = file->position;
        // Appending takes the size at this moment: 20 bytes added to a file of 100 go to offset
        // 100 and leave the position at 120.
        if (ByteOffset && ByteOffset->HighPart == -1 && ByteOffset->LowPart == FILE_WRITE_TO_END_OF_FILE) {
            struct stat st {};
            ::fstat(file->fd(), &st);
            offset = uint64_t(st.st_size);
        } else if (!UsesCurrentPosition(ByteOffset)) {
            offset = uint64_t(ByteOffset->QuadPart);
        }
        done = ::pwrite(file->fd(), Buffer, Length, static_cast<off_t>(offset));
        if (done < 0) {
            // errno is read straight after pwrite, before another call can change it.
            status = errno == ENOSPC ? STATUS_DISK_FULL : STATUS_IO_DEVICE_ERROR;
            done = 0;
        } else {
            file->position = offset + uint64_t(done);
        }
    }
    file->Release();
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = static_cast<ULONG_PTR>(done);
    return status;
}

// Answers the standard and position classes. Length is checked before the caller's buffer is
// written, and Information reports the size filled in, or 0 on failure.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
    RequirePassive("ZwQueryInformationFile");
    if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
    FileObject* file = LookupFile(FileHandle);
    if (!file) return STATUS_INVALID_HANDLE;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    if (FileInformationClass == FileStandardInformation) {
        if (Length < sizeof(FILE_STANDARD_INFORMATION)) {
            status = STATUS_INFO_LENGTH_MISMATCH;
        } else {
            struct stat st {};
            ::fstat(file->fd(), &st);
            auto* info = static_cast<PFILE_STANDARD_INFORMATION>(FileInformation);
            info->EndOfFile.QuadPart = st.st_size;
            // The size rounded up to whole pages, not the space used on the host: 5000 bytes are
            // reported as 8192 with 4 KB pages.
            info->AllocationSize.QuadPart = static_cast<LONGLONG>(ROUND_TO_PAGES(st.st_size));
            info->NumberOfLinks = 1;
            info->DeletePending = FALSE;
            // Fixed, because ZwCreateFile refuses to open folders.
            info->Directory = FALSE;
            information = sizeof(FILE_STANDARD_INFORMATION);
        }
    } else if (FileInformationClass == FilePositionInformation) {
        if (Length < sizeof(FILE_POSITION_INFORMATION)) {
            status = STATUS_INFO_LENGTH_MISMATCH;
        } else {
            // Reads and writes move the position under this lock.
            std::lock_guard<std::mutex> guard(file->lock);
            static_cast<PFILE_POSITION_INFORMATION>(FileInformation)->CurrentByteOffset.QuadPart =
                static_cast<LONGLONG>(file->position);
            information = sizeof(FILE_POSITION_INFORMATION);
        }
    } else {
        status = STATUS_INVALID_INFO_CLASS;
    }
    file->Release();
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = information;
    return status;
}

// Moves the position or sets the end of the file. Moving the position needs no particular access
// right, but changing the size needs write access. A new size cuts or extends the file and leaves
// the position where it was.
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                              PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
    RequirePassive("ZwSetInformationFile");
    if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
    FileObject* file = LookupFile(FileHandle);
    if (!file) return STATUS_INVALID_HANDLE;
    NTSTATUS status = STATUS_SUCCESS;
    if (FileInformationClass == FilePositionInformation) {
        const LONGLONG position =
            static_cast<PFILE_POSITION_INFORMATION>(FileInformation)->CurrentByteOffset.QuadPart;
        if (Length < sizeof(FILE_POSITION_INFORMATION)) status = STATUS_INFO_LENGTH_MISMATCH;
        else if (position < 0) status = STATUS_INVALID_PARAMETER;
        else {
            std::lock_guard<std::mutex> guard(file->lock);
            // The position may lie beyond the end: a read from there reports STATUS_END_OF_FILE,
            // while a write extends the file.
            file->position = uint64_t(position);
        }
    } else if (FileInformationClass == FileEndOfFileInformation) {
        const LONGLONG end = static_cast<PFILE_END_OF_FILE_INFORMATION>(FileInformation)->EndOfFile.QuadPart;
        if (Length < sizeof(FILE_END_OF_FILE_INFORMATION)) status = STATUS_INFO_LENGTH_MISMATCH;
        else if (!file->canWrite()) status = STATUS_ACCESS_DENIED;
        else if (end < 0 || ::ftruncate(file->fd(), end) != 0) status = STATUS_INVALID_PARAMETER;
    } else {
        status = STATUS_INVALID_INFO_CLASS;
    }
    // Success and failure both come through here, so the reference from LookupFile is given back
    // in either case.
    file->Release();
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = 0;
    return status;
}
