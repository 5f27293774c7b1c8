// The cabinet extractor over Cabinet.dll's FDI functions.
#include "utility/cabinet/CabinetExtract.h"

#include "platform/win32/crt.h"
#include "platform/win32/threadlocal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Cabinet {

// One slot index for the process, with a separate value on each thread. FDI's open, read, write,
// close and seek callbacks carry no user pointer, so this slot is how they find the extractor they
// work for.
const DWORD ExtractorTlsSlot = TlsAlloc();

// Reads the slot, after storing value first when set is nonzero. Storing an extractor returns that
// extractor, so null then means failure; storing null returns null either way.
CExtract* CurrentExtractor(int set, CExtract* value) {
    if (ExtractorTlsSlot == TLS_OUT_OF_INDEXES) return nullptr;
    if (set && !TlsSetValue(ExtractorTlsSlot, value)) return nullptr;
    return static_cast<CExtract*>(TlsGetValue(ExtractorTlsSlot));
}

namespace {

// The extractors registered in some thread's slot. A slot can only be
// cleared by its own thread, so an extractor destroyed on another thread
// leaves its pointer behind in its creator's slot: such a stale pointer is
// told apart from a live registration here, and does not keep the thread
// busy.
std::mutex g_registeredLock;
// The pointers are compared but not followed, so a stale one can be looked up here without
// touching a destroyed object.
std::vector<const CExtract*> g_registered;

bool IsRegistered(const CExtract* extractor) {
    std::lock_guard<std::mutex> hold(g_registeredLock);
    return std::find(g_registered.begin(), g_registered.end(), extractor) != g_registered.end();
}

void SetRegistered(const CExtract* extractor, bool registered) {
    std::lock_guard<std::mutex> hold(g_registeredLock);
    // Erasing first keeps one entry per extractor however often it is registered, and makes
    // unregistering an absent one harmless.
    g_registered.erase(std::remove(g_registered.begin(), g_registered.end(), extractor), g_registered.end());
    if (registered) g_registered.push_back(extractor);
}

// As a signed 32-bit number this is -16777216: below 1, so OnFdiClose does not pass it to the C
// runtime, and different from the -1 that tells FDI of a failure.
constexpr uint32_t kFirstMemoryHandle = 0xFF000000u;
constexpr USHORT kTimeIsUtc = 0x100;

// The count n includes the terminating null, which pop_back removes. Empty text gives n = 1 and is
// valid; a malformed sequence gives n = 0, an empty result and valid = false, so callers that must
// tell the two apart pass valid.
std::u16string FromUtf8(const char* text, bool* valid = nullptr) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (valid) *valid = n > 0;
    if (n <= 0) return {};
    std::u16string out(size_t(n), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), n);
    out.pop_back();
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.pop_back();
    return out;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

FILETIME DosTime(USHORT date, USHORT time) {
    FILETIME ft{};
    DosDateTimeToFileTime(date, time, &ft);
    return ft;
}

// The callbacks Cabinet.dll receives: each forwards to the thread's extractor.
void* DIAMONDAPI Fdi_Alloc(ULONG cb) { return std::malloc(cb); }
void DIAMONDAPI Fdi_Free(void* memory) { std::free(memory); }

// FDI opens cabinets through this callback, so the permission is fixed to reading and OnFdiOpen
// takes the file for a cabinet. Output files don't come this way: OnCopyFile calls OnFdiOpen
// itself with write permission.
INT_PTR DIAMONDAPI Fdi_Open(char* file, int openFlags, int) {
    CExtract* extractor = CurrentExtractor(0, nullptr);
    if (!extractor || !file) return -1;
    return extractor->OnFdiOpen(FromUtf8(file).c_str(), openFlags, _S_IREAD);
}

UINT DIAMONDAPI Fdi_Read(INT_PTR handle, void* buffer, UINT count) {
    CExtract* extractor = CurrentExtractor(0, nullptr);
    return extractor ? UINT(extractor->OnFdiRead(handle, buffer, count)) : UINT(-1);
}

UINT DIAMONDAPI Fdi_Write(INT_PTR handle, void* buffer, UINT count) {
    CExtract* extractor = CurrentExtractor(0, nullptr);
    return extractor ? UINT(extractor->OnFdiWrite(handle, buffer, count)) : UINT(-1);
}

int DIAMONDAPI Fdi_Close(INT_PTR handle) {
    CExtract* extractor = CurrentExtractor(0, nullptr);
    return extractor ? extractor->OnFdiClose(handle) : -1;
}

LONG DIAMONDAPI Fdi_Seek(INT_PTR handle, LONG offset, int origin) {
    CExtract* extractor = CurrentExtractor(0, nullptr);
    return extractor ? extractor->OnFdiSeek(handle, offset, origin) : -1;
}

// A result of -1 makes FDI end the copy, so a thread without an extractor gets no further.
INT_PTR DIAMONDAPI Fdi_Notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION note) {
    CExtract* extractor = CurrentExtractor(0, nullptr);
    return extractor ? extractor->OnFdiNotify(type, note) : -1;
}

} // namespace

// --- HandlePositionMap -------------------------------------------------------

HandlePositionMap::~HandlePositionMap() {
    std::free(handles_);
    std::free(positions_);
}

int HandlePositionMap::Find(int32_t handle) const {
    for (int i = 0; i < count_; ++i)
        if (handles_[i] == handle) return i;
    return -1;
}

// The -1 for an unknown handle keeps it apart from a known one at position 0, where OnFdiRead
// checks the signature.
int32_t HandlePositionMap::PositionOf(int32_t handle) const {
    const int i = Find(handle);
    return i < 0 ? -1 : positions_[i];
}

bool HandlePositionMap::Contains(int32_t handle) const { return Find(handle) >= 0; }

void HandlePositionMap::SetPosition(int32_t handle, int32_t position) {
    // OnFdiOpen passes on the handle of a failed open as it is; this keeps that -1 out of the map.
    if (handle == 0 || handle == -1) return;
    const int i = Find(handle);
    if (i >= 0) {
        positions_[i] = position;
        return;
    }
    if (count_ == capacity_) {
        const int capacity = capacity_ ? capacity_ * 2 : 4;
        // Both arrays are allocated before either old one is freed. If one allocation fails, the
        // map keeps its entries and the new handle is not recorded. The capacity goes 4, 8, 16 and
        // so on.
        auto* handles = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(capacity)));
        auto* positions = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * size_t(capacity)));
        if (!handles || !positions) {
            std::free(handles);
            std::free(positions);
            return;
        }
        if (count_) {
            std::memcpy(handles, handles_, sizeof(int32_t) * size_t(count_));
            std::memcpy(positions, positions_, sizeof(int32_t) * size_t(count_));
        }
        std::free(handles_);
        std::free(positions_);
        handles_ = handles;
        positions_ = positions;
        capacity_ = capacity;
    }
    handles_[count_] = handle;
    positions_[count_] = position;
    ++count_;
}

void HandlePositionMap::Remove(int32_t handle) {
    const int i = Find(handle);
    if (i < 0) return;
    // The last entry fills the gap, so the order of entries is not kept. Removing the last entry
    // copies it onto itself.
    --count_;
    handles_[i] = handles_[count_];
    positions_[i] = positions_[count_];
}

// --- MemoryFileBuffer --------------------------------------------------------

MemoryFileBuffer::~MemoryFileBuffer() { Free(); }

// Sets the member's declared size as the limit for Append and empties the buffer, but keeps the
// block of an earlier member for reuse. Refuses a size above kMaxMember before changing anything.
bool MemoryFileBuffer::Prepare(uint32_t size) {
    if (size > kMaxMember) return false;
    capacity_ = size;
    used_ = 0;
    if (data_) data_[0] = data_[1] = 0;
    return true;
}

bool MemoryFileBuffer::Append(const void* data, uint32_t size) {
    // In 64 bits: nothing here wraps.
    const uint64_t needed = used_ + size;
    if (needed > capacity_) return false;
    // The two extra bytes hold the terminator that follows the data and are not counted in used_.
    // With a declared size of 100000 and pieces of 32768 bytes, room becomes 32768, then 65540,
    // then 100000, which saves a realloc for later pieces.
    if (needed + 2 > allocated_) {
        // Doubling, within the declared size.
        uint64_t room = std::max<uint64_t>(needed, std::min<uint64_t>(capacity_, 2 * allocated_));
        void* grown = std::realloc(data_, size_t(room + 2));
        // A failed realloc leaves the old block in place, so data_ still owns it and Free releases
        // it.
        if (!grown) return false;
        data_ = static_cast<BYTE*>(grown);
        allocated_ = room + 2;
    }
    if (size) std::memcpy(data_ + used_, data, size);
    used_ = needed;
    // Two zero bytes end the data as text in 8-bit or in 16-bit characters.
    data_[used_] = data_[used_ + 1] = 0;
    return true;
}

void MemoryFileBuffer::Free() {
    std::free(data_);
    data_ = nullptr;
    // With everything back at zero, Free can be called again and Prepare can start afresh.
    capacity_ = allocated_ = used_ = 0;
}

// --- helpers -----------------------------------------------------------------

DWORD CreateFolderTree(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    std::u16string folder = path;
    if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    const size_t cut = folder.rfind(u'\\');
    if (cut == std::u16string::npos) return ERROR_INVALID_DRIVE;
    if (DWORD error = CreateFolderTree(folder.substr(0, cut + 1))) return error;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return 0;
    const DWORD error = GetLastError();
    // Someone else may have created the folder since the check above.
    return error == ERROR_ALREADY_EXISTS ? 0 : error;
}

void SetFileTimeAndAttributes(const std::u16string& path, USHORT date, USHORT time, USHORT attributes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME stamp = DosTime(date, time);
    // Without this bit the stored time is local time, while SetFileTime expects UTC.
    if (!(attributes & kTimeIsUtc)) {
        FILETIME utc{};
        LocalFileTimeToFileTime(&stamp, &utc);
        stamp = utc;
    }
    // The null leaves the last access time alone; creation and last write get the member's time.
    SetFileTime(file, &stamp, nullptr, &stamp);
    CloseHandle(file);
    // Comes last because a read-only attribute set earlier would make the open for writing above
    // fail. The mask 0x27 keeps read-only, hidden, system and archive, and drops cabinet bits such
    // as kTimeIsUtc and _A_NAME_IS_UTF.
    SetFileAttributesW(path.c_str(), attributes & 0x27);
}

static bool IsDeviceName(const std::u16string& part) {
    // Windows opens the device for its name with any extension, and with
    // trailing spaces before it.
    std::u16string base = part.substr(0, part.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    for (char16_t& c : base)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CLOCK$"})
        if (base == device) return true;
    // COM1 to COM9 and LPT1 to LPT9 match, so "com1.txt" is a device name, while COM0 and the
    // five-character COM10 are not.
    return base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
           base[3] >= u'1' && base[3] <= u'9';
}

bool IsSafeCabinetName(const std::u16string& name) {
    // A cabinet name follows the rules for member names and must also be a single part, without a
    // folder.
    return IsSafeMemberName(name) && name.find_first_of(u"\\/") == std::u16string::npos;
}

bool IsSafeMemberName(const std::u16string& name) {
    // A colon would bring in a drive or name an alternate stream of a file. The loop below then
    // checks the name part by part: "a\b.txt" passes, "a\..\b.txt" fails at its second part, and
    // "a\" fails at its empty last part.
    if (name.empty() || name.find(u':') != std::u16string::npos) return false;
    size_t start = 0;
    while (true) {
        const size_t end = name.find_first_of(u"\\/", start);
        const std::u16string part = name.substr(start, end == std::u16string::npos ? end : end - start);
        // Empty (absolute or doubled separators), ".", "..", or what Windows
        // reads as one of them once it drops trailing dots and spaces.
        if (part.find_first_not_of(u". ") == std::u16string::npos) return false;
        // A device: writing the member would write to the device.
        if (IsDeviceName(part)) return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

// --- CExtract ----------------------------------------------------------------

CExtract::CExtract() : creatorThread_(GetCurrentThreadId()) {}

// On the creator thread Shutdown does the work, slot included. The library is freed last because
// fdiDestroy_ points into it. Destroying the context elsewhere works without a slot, since
// Fdi_Free does not look for the extractor.
CExtract::~CExtract() {
    if (GetCurrentThreadId() == creatorThread_) {
        Shutdown();
    } else {
        // Destroyed on another thread: the object goes away all the same, so
        // its context and memory go with it, and its registration ends (the
        // creator thread's slot cannot be cleared from here; a stale pointer
        // there no longer counts as a registered extractor).
        if (context_) fdiDestroy_(context_);
        context_ = nullptr;
        memory_.Free();
    }
    SetRegistered(this, false);
    if (library_) FreeLibrary(library_);
}

bool CExtract::OnCreatorThread() {
    if (GetCurrentThreadId() == creatorThread_) return true;
    error_.Code = CAB_ERR_WRONG_THREAD;
    return false;
}

// A thread can have one registered extractor at a time, and this one counts too: a second
// Initialize without a Shutdown between them ends with CAB_ERR_BUSY. On success context_ is set
// and ExtractCabinet can run.
bool CExtract::Initialize() {
    if (!OnCreatorThread()) return false;
    const CExtract* current = CurrentExtractor(0, nullptr);
    if (current && IsRegistered(current)) {
        error_.Code = CAB_ERR_BUSY;
        return false;
    }
    if (!CurrentExtractor(1, this)) {
        error_.SystemError = ERROR_OUTOFMEMORY;
        return false;
    }
    SetRegistered(this, true);
    error_.Reset();
    // Shutdown keeps the library loaded, so a later Initialize goes straight to creating the
    // context.
    if (!library_) {
        library_ = LoadLibraryW(u"Cabinet.dll");
        if (library_) {
            fdiCreate_ = reinterpret_cast<PFN_FDICreate>(GetProcAddress(library_, "FDICreate"));
            fdiCopy_ = reinterpret_cast<PFN_FDICopy>(GetProcAddress(library_, "FDICopy"));
            fdiIsCabinet_ = reinterpret_cast<PFN_FDIIsCabinet>(GetProcAddress(library_, "FDIIsCabinet"));
            fdiDestroy_ = reinterpret_cast<PFN_FDIDestroy>(GetProcAddress(library_, "FDIDestroy"));
        }
        // A library that lacks one of the four functions is treated like a missing one, so the
        // pointers need no check later.
        if (!library_ || !fdiCreate_ || !fdiCopy_ || !fdiIsCabinet_ || !fdiDestroy_) {
            if (library_) FreeLibrary(library_);
            library_ = nullptr;
            error_.Code = CAB_ERR_NO_LIBRARY;
            return false;
        }
    }
    // FDI keeps the address of error_.erf and writes its errors there, so the extractor must stay
    // at its address while the context exists.
    context_ = fdiCreate_(Fdi_Alloc, Fdi_Free, Fdi_Open, Fdi_Read, Fdi_Write, Fdi_Close, Fdi_Seek, cpu80386,
                          &error_.erf);
    return context_ != nullptr;
}

// Can be called repeatedly: the context is gone after the first call and the slot no longer holds
// this extractor. From another thread it changes nothing but the error code.
void CExtract::Shutdown() {
    if (!OnCreatorThread()) return;
    if (context_) {
        fdiDestroy_(context_);
        context_ = nullptr;
        memory_.Free();
    }
    // The slot is this extractor's only while it holds it: an extractor that
    // found the thread busy leaves the registered one in place.
    if (CurrentExtractor(0, nullptr) == this) {
        CurrentExtractor(1, nullptr);
        SetRegistered(this, false);
    }
}

// Sets a flag that OnFdiNotify reads at the next notification, so data of the current member may
// still be written until then. ExtractCabinet clears the flag when it starts, so a cancel before
// that has no effect.
void CExtract::Cancel() { cancel_ = 1; }

int CExtract::FileRead(int handle, void* buffer, unsigned int count) { return _read(handle, buffer, count); }
int CExtract::FileWrite(int handle, const void* buffer, unsigned int count) { return _write(handle, buffer, count); }
int CExtract::FileClose(int handle) { return _close(handle); }
LONG CExtract::FileSeek(int handle, LONG offset, int origin) { return _lseek(handle, offset, origin); }

int CExtract::FileOpen(const WCHAR* path, int openFlags, int permission) {
    // An existing read-only file could not be opened for writing. For a new file the call fails
    // and its result doesn't matter.
    if (openFlags & _O_CREAT) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return _wopen(path, openFlags, permission);
}

INT_PTR CExtract::OnFdiOpen(const WCHAR* path, int openFlags, int permission) {
    const int handle = FileOpen(path, openFlags, permission);
    // The permission tells the two uses apart. A file opened for writing becomes the current
    // output, which ExtractCabinet closes or deletes if the run breaks off; a file opened for
    // reading is a cabinet, whose position is followed from 0.
    if (permission & _S_IWRITE) {
        // Only a file this run opened is the one a cancel may delete.
        outputHandle_ = handle;
        if (handle >= 1) outputPath_ = path;
    } else {
        map_.SetPosition(handle, 0);
    }
    return handle;
}

// Checks the signature whenever a read starts at position 0 and yields at least four bytes. A
// first read of 36 bytes moves the position to 36, so the next read passes unchecked, while a seek
// back to 0 brings the check back. "MSCF" goes on, "CRYP" is reported as encrypted, and other
// bytes as no cabinet.
int CExtract::OnFdiRead(INT_PTR handle, void* buffer, UINT count) {
    const int32_t position = map_.PositionOf(int32_t(handle));
    const int n = FileRead(int(handle), buffer, count);
    if (n >= 0) map_.SetPosition(int32_t(handle), position + n);
    if (position == 0 && n >= 4) {
        if (std::memcmp(buffer, "MSCF", 4) == 0) return n;
        error_.Code = std::memcmp(buffer, "CRYP", 4) == 0 ? int(CAB_ERR_ENCRYPTED) : int(FDIERROR_NOT_A_CABINET);
        return -1;
    }
    return n;
}

int CExtract::OnFdiWrite(INT_PTR handle, const void* buffer, UINT count) {
    if (memoryMode_) {
        // The handle is not needed here: memory_ holds one member at a time, the one OnCopyFile
        // prepared. Data beyond the declared size makes Append fail and ends the copy.
        if (!memory_.Append(buffer, count)) {
            error_.Code = CAB_ERR_MEMORY_FULL;
            return -1;
        }
        return int(count);
    }
    return FileWrite(int(handle), buffer, count);
}

int CExtract::OnFdiClose(INT_PTR handle) {
    // Memory members have negative handles with no file behind them, so closing them counts as
    // done.
    if (int32_t(handle) < 1) return 0;
    const int result = FileClose(int(handle));
    // Otherwise ExtractCabinet would close the handle again at its end, when the number may
    // already belong to another file. outputPath_ stays, so a cancelled member can still be
    // deleted.
    if (outputHandle_ == int32_t(handle)) outputHandle_ = 0;
    map_.Remove(int32_t(handle));
    return result;
}

LONG CExtract::OnFdiSeek(INT_PTR handle, LONG offset, int origin) {
    const LONG result = FileSeek(int(handle), offset, origin);
    // The map follows cabinets; an output handle is not in it and must not get in through a seek.
    if (map_.Contains(int32_t(handle))) map_.SetPosition(int32_t(handle), result);
    return result;
}

// Calls fdiCopy_ once per cabinet name. During a copy OnNextCabinet may store a new name in
// currentCabinet_; if the name is unchanged afterwards the set is finished, otherwise the loop
// goes on with the new one. The state of an earlier run, its errors and a cancel included, is
// cleared first.
bool CExtract::ExtractCabinet(const WCHAR* cabinetPath, const WCHAR* targetFolder, void* userParameter) {
    if (!OnCreatorThread()) return false;
    if (!context_) return false;
    user_ = userParameter;
    cancel_ = 0;
    outputHandle_ = 0;
    outputPath_.clear();
    error_.Reset();
    map_.Clear();

    targetFolder_ = targetFolder ? targetFolder : u"";
    // "C:" becomes "C:\", just long enough for the length check below, and "MEMORY" becomes
    // "MEMORY\", which selects memory mode instead of a folder.
    if (targetFolder_.size() >= 2 && targetFolder_.back() != u'\\') targetFolder_ += u'\\';
    memoryMode_ = EqualNoCase(targetFolder_, u"MEMORY\\") ? 1 : 0;
    const std::u16string path = cabinetPath ? cabinetPath : u"";
    const size_t cut = path.rfind(u'\\');
    const std::u16string folder = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
    const std::u16string file = cut == std::u16string::npos ? path : path.substr(cut + 1);
    if (targetFolder_.size() < 3 || folder.size() < 2 || file.size() < 2) {
        error_.Code = CAB_ERR_BAD_PATH;
        return false;
    }

    // Every cabinet of a set once: a set that names a cabinet again ends the
    // extraction instead of looping.
    std::vector<std::u16string> visited;
    std::u16string name = file;
    currentCabinet_ = file;
    // FDI puts the folder directly in front of the name, so the folder keeps its trailing
    // backslash. Both go in as UTF-8, and Fdi_Open turns the joined path back into UTF-16.
    std::string folderUtf8 = ToUtf8(folder);
    while (true) {
        visited.push_back(name);
        std::string nameUtf8 = ToUtf8(name);
        if (!fdiCopy_(context_, nameUtf8.data(), folderUtf8.data(), 0, Fdi_Notify, nullptr, user_)) break;
        if (EqualNoCase(currentCabinet_, name)) break;
        bool again = false;
        // Compared without case, as Windows compares file names: a.cab, b.cab, A.CAB ends at the
        // third name with FDIERROR_WRONG_CABINET.
        for (const std::u16string& seen : visited) again = again || EqualNoCase(seen, currentCabinet_);
        if (again) {
            error_.Code = FDIERROR_WRONG_CABINET;
            break;
        }
        name = currentCabinet_;
    }

    // A copy that broke off can leave its output open. It has to be closed before the delete
    // below, which Windows would refuse while the C runtime holds the file open.
    if (outputHandle_) OnFdiClose(outputHandle_);
    if (cancel_ && !outputPath_.empty()) DeleteFileW(outputPath_.c_str());
    // A failed fdiCopy_ only leaves the loop; the result comes from error_, which FDI and the
    // callbacks both fill.
    return !error_.HasError();
}

// Builds a member's paths from its stored name and changes nothing else. OnCopyFile and
// OnCloseFileInfo both call it, so they arrive at the same target path without keeping it between
// them. With the target C:\t\, "sub/a.txt" gives the subfolder sub\, the file name a.txt and the
// path C:\t\sub\a.txt.
bool CExtract::MemberPaths(const char* stored, USHORT attributes, BeforeCopyInfo* out) {
    std::u16string name;
    if (attributes & _A_NAME_IS_UTF) {
        bool valid = false;
        name = FromUtf8(stored, &valid);
        if (!valid) return false;
    } else {
        // Without the UTF flag each byte becomes the character of the same number, independent of
        // the system's code page.
        for (const char* p = stored; *p; ++p) name += char16_t(uint8_t(*p));
    }
    // Must come before the name is joined to targetFolder_, since a part such as ".." would lead
    // out of that folder.
    if (!IsSafeMemberName(name)) return false;
    for (char16_t& c : name)
        if (c == u'/') c = u'\\';
    const size_t cut = name.rfind(u'\\');
    out->subFolder = cut == std::u16string::npos ? std::u16string() : name.substr(0, cut + 1);
    out->fileName = cut == std::u16string::npos ? name : name.substr(cut + 1);
    out->pathInCabinet = name;
    out->targetFolder = targetFolder_ + out->subFolder;
    out->targetPath = out->targetFolder + out->fileName;
    return true;
}

INT_PTR CExtract::OnFdiNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION note) {
    // Checked at each notification, which makes this the place where a cancel takes effect between
    // members.
    if (cancel_) return -1;
    switch (type) {
    case fdintCABINET_INFO:
        if (CabinetInfoHook) {
            CabinetInfo info{note->psz1 ? note->psz1 : "", note->psz2 ? note->psz2 : "",
                             FromUtf8(note->psz3 ? note->psz3 : ""), note->setID, note->iCabinet};
            CabinetInfoHook(info, user_);
        }
        return 0;
    // Reports a member that began in an earlier cabinet; 0 lets the copy go on.
    case fdintPARTIAL_FILE:
        return 0;
    case fdintCOPY_FILE:
        return OnCopyFile(note);
    case fdintCLOSE_FILE_INFO:
        return OnCloseFileInfo(note);
    case fdintNEXT_CABINET:
        return OnNextCabinet(note);
    default:
        return 0;
    }
}

// The result steers FDI: -1 ends the copy, 0 skips this member, and another value is the handle
// that FDI passes to the write callback and, once the member is complete, to OnCloseFileInfo.
INT_PTR CExtract::OnCopyFile(PFDINOTIFICATION note) {
    BeforeCopyInfo info;
    if (!note->psz1 || !MemberPaths(note->psz1, note->attribs, &info)) {
        error_.Code = CAB_ERR_BAD_MEMBER; // nothing is written for it, and the copy ends
        return -1;
    }
    info.size = note->cb;
    info.time = DosTime(note->date, note->time);
    info.attributes = note->attribs;
    // Asked before a folder or file is created, so a member the hook declines leaves no trace on
    // disk.
    if (BeforeCopyHook && BeforeCopyHook(info, user_) == 0) return 0;
    if (memoryMode_) {
        if (!memory_.Prepare(uint32_t(note->cb))) {
            error_.Code = CAB_ERR_MEMORY_FULL;
            return -1;
        }
        uint32_t handle = kFirstMemoryHandle;
        while (map_.Contains(int32_t(handle))) ++handle;
        return INT_PTR(int32_t(handle)); // negative, as the 32-bit program sees it
    }
    if (DWORD error = CreateFolderTree(info.targetFolder)) {
        error_.Code = FDIERROR_TARGET_FILE;
        // Keeps the Windows error next to the FDI code, which only says that the target failed.
        error_.SystemError = error;
        return -1;
    }
    // The write permission makes OnFdiOpen remember this file as the current output.
    const INT_PTR handle = OnFdiOpen(info.targetPath.c_str(),
                                     _O_WRONLY | _O_CREAT | _O_TRUNC | _O_SEQUENTIAL | _O_BINARY,
                                     _S_IREAD | _S_IWRITE);
    if (handle < 1) error_.Code = FDIERROR_TARGET_FILE;
    return handle;
}

INT_PTR CExtract::OnCloseFileInfo(PFDINOTIFICATION note) {
    BeforeCopyInfo info;
    if (!note->psz1 || !MemberPaths(note->psz1, note->attribs, &info)) {
        error_.Code = CAB_ERR_BAD_MEMBER;
        return -1;
    }
    if (!memoryMode_) {
        // The file must be closed first: SetFileTimeAndAttributes shares it for reading only, so
        // its open would fail while this handle can still write.
        OnFdiClose(note->hf);
        // The member is complete: a cancel from here on deletes nothing of
        // it (the output path names only a member still being written, which
        // the library may have closed when it gave up).
        outputPath_.clear();
        SetFileTimeAndAttributes(info.targetPath, note->date, note->time, note->attribs);
    }
    // Runs last, so the hook finds a file that is closed and has its time and attributes. In
    // memory mode it gets the buffer instead, whose content lasts until the next member is
    // prepared.
    if (AfterCopyHook) AfterCopyHook(info.targetPath, memoryMode_ ? &memory_ : nullptr, user_);
    // FDI takes 1 as success; 0 or -1 would end the copy.
    return 1;
}

INT_PTR CExtract::OnNextCabinet(PFDINOTIFICATION note) {
    // FDI asks again with an error set when the cabinet it was given did not fit. No other name is
    // tried, so the error is kept and the copy ends.
    if (note->fdie != FDIERROR_NONE) {
        error_.Code = note->fdie;
        return -1;
    }
    // The next cabinet is opened in this cabinet's folder: its name must be a
    // plain file name there (no folder, drive or device).
    bool valid = false;
    const std::u16string next = FromUtf8(note->psz1 ? note->psz1 : "", &valid);
    if (!valid || !IsSafeCabinetName(next)) {
        error_.Code = CAB_ERR_BAD_MEMBER;
        return -1;
    }
    // ExtractCabinet compares this with the name it just copied to learn whether another cabinet
    // follows. It is set only after the name has passed the check.
    currentCabinet_ = next;
    if (NextCabinetHook) {
        CabinetInfo info{note->psz1 ? note->psz1 : "", note->psz2 ? note->psz2 : "",
                         FromUtf8(note->psz3 ? note->psz3 : ""), note->setID, note->iCabinet};
        NextCabinetHook(info, note->fdie, user_);
    }
    // A hook that cancelled ends the copy here, before the next cabinet is read.
    return cancel_ ? -1 : 0;
}

} // namespace Cabinet
