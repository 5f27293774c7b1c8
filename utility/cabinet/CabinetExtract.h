// The cabinet extractor: unpacks every member of a cabinet into a folder (or
// into memory) through the FDI functions of Cabinet.dll, loaded at run time.
//
// Cabinet.dll calls back through plain functions without an object, so each
// thread has at most one registered extractor, kept in a thread-local slot,
// to which the callbacks forward. Paths travel through the library in UTF-8.
#pragma once

#include "platform/win32/fdi.h"
#include "platform/win32/windows.h"

#include <atomic>
#include <string>

namespace Cabinet {

// Codes of ExtractError::Code beside the FDI error numbers.
enum ExtractCode : int {
    CAB_ERR_NO_LIBRARY = 1000,   // Cabinet.dll or one of its four functions missing
    CAB_ERR_BAD_PATH = 1002,     // target folder or cabinet path too short
    CAB_ERR_ENCRYPTED = 1008,    // the cabinet starts with "CRYP"
    CAB_ERR_MEMORY_FULL = 1009,  // the memory target cannot take the data
    CAB_ERR_WRONG_THREAD = 1011, // called from a thread other than the creator
    CAB_ERR_BUSY = 1012,         // an extractor is already registered on this thread
    CAB_ERR_BAD_MEMBER = 1013,   // a member name that would leave the target folder or name a
                                 // device; a next cabinet that is no plain file name
};

struct ExtractError {
    ERF erf{};           // filled by Cabinet.dll
    int Code = 0;        // an FDI error number or an ExtractCode
    DWORD SystemError = 0;

    bool HasError() const { return erf.fError || Code != 0 || SystemError != 0; }
    void Reset() { *this = ExtractError{}; }
};

// Handles the library opened for reading, with their positions: two parallel
// arrays that double from a capacity of 4.
class HandlePositionMap {
public:
    HandlePositionMap() = default;
    ~HandlePositionMap();
    HandlePositionMap(const HandlePositionMap&) = delete;
    HandlePositionMap& operator=(const HandlePositionMap&) = delete;

    // -1 for a handle that is not in the map.
    int32_t PositionOf(int32_t handle) const;
    bool Contains(int32_t handle) const;
    // Appends an absent handle; nothing for handle 0 or -1.
    void SetPosition(int32_t handle, int32_t position);
    void Remove(int32_t handle);
    void Clear() { count_ = 0; }

private:
    int Find(int32_t handle) const;
    int32_t* handles_ = nullptr;
    int32_t* positions_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// The memory target: one member at a time.
class MemoryFileBuffer {
public:
    MemoryFileBuffer() = default;
    ~MemoryFileBuffer();
    MemoryFileBuffer(const MemoryFileBuffer&) = delete;
    MemoryFileBuffer& operator=(const MemoryFileBuffer&) = delete;

    // The largest member held in memory.
    static constexpr uint32_t kMaxMember = 64u << 20;

    // Takes a member the cabinet declares size bytes long: false for one
    // over kMaxMember. Memory follows the bytes that arrive, never the
    // declared size alone, so a cabinet that declares more than it holds
    // costs no more than what it holds.
    bool Prepare(uint32_t size);
    // False when the bytes would pass the declared size (or memory cannot
    // be had). Two zero bytes always follow the data.
    bool Append(const void* data, uint32_t size);
    void Free();
    const BYTE* Data() const { return data_; }
    uint32_t Used() const { return uint32_t(used_); }

private:
    BYTE* data_ = nullptr;
    uint64_t capacity_ = 0;  // the declared size of the member
    uint64_t allocated_ = 0; // bytes at data_, the two zero bytes included
    uint64_t used_ = 0;
};

struct CabinetInfo {
    std::string nextCabinet; // as the library gives them
    std::string nextDisk;
    std::u16string cabinetPath;
    USHORT setId = 0;
    USHORT cabinetIndex = 0;
};

struct BeforeCopyInfo {
    std::u16string fileName;
    std::u16string subFolder; // inside the cabinet, with a trailing backslash, or empty
    std::u16string pathInCabinet;
    std::u16string targetFolder; // full
    std::u16string targetPath;   // full
    LONG size = 0;
    FILETIME time{}; // from the cabinet's DOS date and time, not converted from local time
    USHORT attributes = 0;
};

typedef void (*CabinetInfoHookFn)(const CabinetInfo& info, void* user);
// 0 skips the member.
typedef int (*BeforeCopyHookFn)(const BeforeCopyInfo& info, void* user);
typedef void (*AfterCopyHookFn)(const std::u16string& targetPath, const MemoryFileBuffer* memory, void* user);
typedef void (*NextCabinetHookFn)(const CabinetInfo& info, int error, void* user);

class CExtract {
public:
    CExtract();
    ~CExtract();
    CExtract(const CExtract&) = delete;
    CExtract& operator=(const CExtract&) = delete;

    // Loads Cabinet.dll when needed, creates the decompression context and
    // registers the extractor for this thread.
    bool Initialize();
    // Extracts every member of the cabinet (a full path) into the target
    // folder, or into memory for the target "MEMORY" (any case, with or
    // without a backslash). True when no error was recorded.
    bool ExtractCabinet(const WCHAR* cabinetPath, const WCHAR* targetFolder, void* userParameter);
    // Destroys the context and leaves the thread's slot (the destructor does).
    void Shutdown();
    const ExtractError& Error() const { return error_; }

    // The next notification of the library answers -1 (any thread).
    virtual void Cancel();
    // The run-time library's low-level file functions; FileOpen first makes
    // a file it may create writable, so that a read-only one is overwritten.
    virtual int FileRead(int handle, void* buffer, unsigned int count);
    virtual int FileWrite(int handle, const void* buffer, unsigned int count);
    virtual int FileClose(int handle);
    virtual LONG FileSeek(int handle, LONG offset, int origin);
    virtual int FileOpen(const WCHAR* path, int openFlags, int permission);

    BeforeCopyHookFn BeforeCopyHook = nullptr;
    AfterCopyHookFn AfterCopyHook = nullptr;
    CabinetInfoHookFn CabinetInfoHook = nullptr;
    NextCabinetHookFn NextCabinetHook = nullptr;

    // The bodies of the library's callbacks.
    INT_PTR OnFdiOpen(const WCHAR* path, int openFlags, int permission);
    int OnFdiRead(INT_PTR handle, void* buffer, UINT count);
    int OnFdiWrite(INT_PTR handle, const void* buffer, UINT count);
    int OnFdiClose(INT_PTR handle);
    LONG OnFdiSeek(INT_PTR handle, LONG offset, int origin);
    INT_PTR OnFdiNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION note);

private:
    bool OnCreatorThread();
    INT_PTR OnCopyFile(PFDINOTIFICATION note);
    INT_PTR OnCloseFileInfo(PFDINOTIFICATION note);
    INT_PTR OnNextCabinet(PFDINOTIFICATION note);
    // Target folder and path of a member; false for a name refused.
    bool MemberPaths(const char* stored, USHORT attributes, BeforeCopyInfo* out);

    HandlePositionMap map_;
    std::u16string targetFolder_;
    std::u16string currentCabinet_;
    MemoryFileBuffer memory_;
    ExtractError error_;
    HFDI context_ = nullptr;
    std::atomic<int> cancel_{0};
    int memoryMode_ = 0;
    int32_t outputHandle_ = 0;
    std::u16string outputPath_;
    void* user_ = nullptr;
    DWORD creatorThread_ = 0;
    HMODULE library_ = nullptr;
    PFN_FDICreate fdiCreate_ = nullptr;
    PFN_FDICopy fdiCopy_ = nullptr;
    PFN_FDIIsCabinet fdiIsCabinet_ = nullptr;
    PFN_FDIDestroy fdiDestroy_ = nullptr;
};

// The process's slot of the current extractor, allocated at program start.
extern const DWORD ExtractorTlsSlot;
// Writes value into the slot first when set is non-zero (null when that
// fails); answers the slot's value.
CExtract* CurrentExtractor(int set, CExtract* value);

// Creates a folder and its missing parents: 0 or a Win32 error.
DWORD CreateFolderTree(const std::u16string& path);
// Stamps an extracted file with the cabinet's date and time (local time
// unless the attributes carry 0x100) and its attributes masked with 0x27.
void SetFileTimeAndAttributes(const std::u16string& path, USHORT date, USHORT time, USHORT attributes);
// Whether a member name stays inside the target folder: not absolute, no
// drive or ':', no empty, "." or ".." component (nor one of dots and spaces
// only, which Windows reads as such), no component that names a device
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, CLOCK$, with any
// extension or trailing spaces).
bool IsSafeMemberName(const std::u16string& name);
// A next cabinet's name: a safe member name without a folder.
bool IsSafeCabinetName(const std::u16string& name);

} // namespace Cabinet
