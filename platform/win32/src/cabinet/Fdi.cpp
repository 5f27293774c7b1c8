// Cabinet.dll's FDI entry points: the decompression context, and FDICopy's
// notifications around the members a reader finds.
#include "platform/win32/internal/Cabinet.h"
#include "platform/win32/testing/SimCabinet.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace ocq::win32 {

namespace {

constexpr uint32_t kContextMagic = 0x49444643; // "CFDI"

// The context lives in memory from the caller's allocator, as Cabinet.dll's.
struct FdiContext {
    // FDICreate sets this, ContextOf checks it on each entry, and FDIDestroy zeroes it.
    uint32_t magic;
    FdiCallbacks io;
    // Points at the caller's own ERF, which must outlive the context. It may be null, and Fail
    // then records nothing.
    PERF erf;
};

// Counts live contexts, up in FDICreate and down in FDIDestroy, so that a test can detect one left
// behind.
std::atomic<size_t> g_contexts{0};

FdiContext* ContextOf(HFDI hfdi) {
    auto* context = static_cast<FdiContext*>(hfdi);
    return context && context->magic == kContextMagic ? context : nullptr;
}

// Returns FALSE so that an entry point can record the error and return in one statement.
BOOL Fail(FdiContext* context, int error) {
    if (context->erf) {
        context->erf->erfOper = error;
        context->erf->erfType = 0;
        context->erf->fError = TRUE;
    }
    return FALSE;
}

// A string the notification may hand out as char* (the callee may write up
// to size bytes into it, as into psz3 of fdintNEXT_CABINET).
struct NoteText {
    // The buffer starts zero-filled and has room for at least the text and its terminator. The
    // seven characters of "C:\pkg\" with size 0 give 8 bytes, of which 7 are copied and the last
    // stays zero.
    explicit NoteText(const std::string& text, size_t size = 0)
        : buffer(std::max(size, text.size() + 1), '\0') {
        std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
    }
    char* get() { return buffer.data(); }
    // The callee may have filled the buffer without a terminator, so the scan is bounded by its
    // size.
    std::string value() const { return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())); }
    std::vector<char> buffer;
};

// fdintNEXT_CABINET until the next cabinet joins, the caller aborts, or a
// second attempt fails too (its error ends the copy).
int AskForNextCabinet(FdiContext* context, CabReader& reader, const std::string& cabPath,
                      PFNFDINOTIFY notify, void* pvUser) {
    const CabHeader& header = reader.Header();
    FDIERROR problem = FDIERROR_NONE;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The buffers are built anew for each attempt, so a path written during the first does not
        // carry over to the second.
        NoteText name(header.nextCabinet), disk(header.nextDisk), path(cabPath, CB_MAX_CAB_PATH);
        FDINOTIFICATION note{};
        note.psz1 = name.get();
        note.psz2 = disk.get();
        note.psz3 = path.get();
        note.pv = pvUser;
        note.setID = header.setID;
        note.iCabinet = USHORT(header.iCabinet + 1);
        // Zero on the first request; on the second it tells the callee why its earlier answer
        // failed.
        note.fdie = problem;
        if (notify(fdintNEXT_CABINET, &note) == -1) return FDIERROR_USER_ABORT;
        // Only the path is read back from the callee. Changes it makes to the cabinet or disk name
        // have no effect.
        const int error = reader.JoinNext(path.value() + header.nextCabinet);
        if (error == 0) return 0;
        problem = FDIERROR(error);
    }
    return problem;
}

// Returns 0 or an FDIERROR number, which FDICopy stores through Fail. Stopping early at the
// callback's request counts as FDIERROR_USER_ABORT.
int CopyMembers(FdiContext* context, CabReader& reader, const std::string& cabPath,
                PFNFDINOTIFY notify, void* pvUser) {
    const CabHeader& header = reader.Header();
    {
        NoteText next(header.nextCabinet), disk(header.nextDisk), path(cabPath);
        FDINOTIFICATION note{};
        note.psz1 = next.get();
        note.psz2 = disk.get();
        note.psz3 = path.get();
        note.pv = pvUser;
        note.setID = header.setID;
        note.iCabinet = header.iCabinet;
        if (notify(fdintCABINET_INFO, &note) == -1) return FDIERROR_USER_ABORT;
    }
    const std::vector<CabMember>& members = reader.Members();
    for (size_t i = 0; i < members.size(); ++i) {
        const CabMember& member = members[i];
        // Lives until the end of this round because note.psz1 points into it for both the copy and
        // the close notification.
        NoteText name(member.name);
        FDINOTIFICATION note{};
        note.psz1 = name.get();
        note.pv = pvUser;
        note.cb = LONG(member.size);
        note.date = member.date;
        note.time = member.time;
        note.attribs = member.attribs;
        note.setID = header.setID;
        note.iCabinet = header.iCabinet;
        note.iFolder = member.iFolder;
        // The data of such a member starts in an earlier cabinet, so it is announced but not
        // offered for copying.
        if (member.continuedFromPrevious) {
            NoteText previous(header.previousCabinet), disk(header.previousDisk);
            note.psz2 = previous.get();
            note.psz3 = disk.get();
            if (notify(fdintPARTIAL_FILE, &note) == -1) return FDIERROR_USER_ABORT;
            continue;
        }
        // The answer is -1 to abort, 0 to skip, or else an output handle that goes unchanged to
        // the write callback.
        const INT_PTR hf = notify(fdintCOPY_FILE, &note);
        if (hf == -1) return FDIERROR_USER_ABORT;
        if (hf == 0) continue; // skipped
        // The next cabinet is requested after the callee accepts the member, so a skipped one does
        // not cause a disk change. It must join before Extract, which needs the rest of the data.
        if (member.continuedToNext) {
            if (int error = AskForNextCabinet(context, reader, cabPath, notify, pvUser)) return error;
        }
        const PFNWRITE write = context->io.write;
        const int error = reader.Extract(i, [&](const void* data, size_t size) {
            // A short write counts as a failure, as does the callback's UINT(-1).
            return write(hf, const_cast<void*>(data), UINT(size)) == UINT(size);
        });
        // No fdintCLOSE_FILE_INFO follows a failed extraction, so the output handle stays with the
        // caller.
        if (error) return error;
        note.hf = hf;
        // The same note is reused, and cb changes from the member's size to its run flag:
        // attributes 0x61 contain 0x40 and give 1, while 0x20 gives 0.
        note.cb = (member.attribs & _A_EXEC) ? 1 : 0;
        const INT_PTR closed = notify(fdintCLOSE_FILE_INFO, &note);
        // Here 0 also ends the copy, unlike the 0 that merely skips a member at fdintCOPY_FILE.
        if (closed == 0 || closed == -1) return FDIERROR_USER_ABORT;
    }
    return 0;
}

HFDI DIAMONDAPI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread,
                          PFNWRITE pfnwrite, PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType,
                          PERF perf) {
    if (!pfnalloc || !pfnfree || !pfnopen || !pfnread || !pfnwrite || !pfnclose || !pfnseek) {
        if (perf) *perf = ERF{FDIERROR_ALLOC_FAIL, 0, TRUE};
        return nullptr;
    }
    void* memory = pfnalloc(sizeof(FdiContext));
    if (!memory) {
        if (perf) *perf = ERF{FDIERROR_ALLOC_FAIL, 0, TRUE};
        return nullptr;
    }
    // The object is built in the caller's memory, so it must be released through pfnfree and not
    // with delete.
    auto* context = new (memory) FdiContext{kContextMagic,
                                            {pfnalloc, pfnfree, pfnopen, pfnread, pfnwrite, pfnclose, pfnseek},
                                            perf};
    ++g_contexts;
    return context;
}

BOOL DIAMONDAPI FDIDestroy(HFDI hfdi) {
    FdiContext* context = ContextOf(hfdi);
    if (!context) return FALSE;
    // The pointer is copied first because it lives inside the context that is about to be
    // destroyed.
    const PFNFREE free = context->io.free;
    context->magic = 0;
    context->~FdiContext();
    free(context);
    --g_contexts;
    return TRUE;
}

BOOL DIAMONDAPI FDIIsCabinet(HFDI hfdi, INT_PTR hf, PFDICABINETINFO pfdici) {
    FdiContext* context = ContextOf(hfdi);
    if (!context || !pfdici) return FALSE;
    if (int error = ReadCabinetHeader(context->io, hf, pfdici)) {
        // Not a cabinet is an answer, not an error of the context.
        if (error != FDIERROR_NOT_A_CABINET) Fail(context, error);
        return FALSE;
    }
    return TRUE;
}

BOOL DIAMONDAPI FDICopy(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin,
                        PFNFDIDECRYPT pfnfdid, void* pvUser) {
    FdiContext* context = ContextOf(hfdi);
    if (!context) return FALSE;
    if (!pfnfdin || !pszCabinet) return Fail(context, FDIERROR_CABINET_NOT_FOUND);
    const std::string name = pszCabinet;
    const std::string cabPath = pszCabPath ? pszCabPath : "";
    // The parts are joined without adding a separator: "C:\pkg\" and "tree.cab" work, but "C:\pkg"
    // would give "C:\pkgtree.cab".
    const std::string path = cabPath + name;
    std::unique_ptr<CabReader> reader;
    bool scripted = false;
    // A script takes precedence. Its error stands when scripted is set, and the mspack reader is
    // tried only when it is not.
    int error = OpenScriptedReader(context->io, path, name, &reader, &scripted);
    if (!scripted) error = OpenMspackReader(context->io, path, &reader);
    if (error) return Fail(context, error);
    error = CopyMembers(context, *reader, cabPath, pfnfdin, pvUser);
    reader.reset(); // closes the cabinet through the caller's callback
    return error ? Fail(context, error) : TRUE;
}

} // namespace

// Returns 0 or an FDIERROR number, and fills info only on success. The file position is moved and
// not put back.
int ReadCabinetHeader(const FdiCallbacks& io, INT_PTR hf, FDICABINETINFO* info) {
    uint8_t header[36];
    if (io.seek(hf, 0, SEEK_SET) != 0) return FDIERROR_NOT_A_CABINET;
    if (io.read(hf, header, sizeof(header)) != sizeof(header)) return FDIERROR_NOT_A_CABINET;
    if (std::memcmp(header, "MSCF", 4) != 0) return FDIERROR_NOT_A_CABINET;
    // Byte 25 is the major version and byte 24 the minor; only 1.3 is accepted.
    if (header[25] != 1 || header[24] != 3) return FDIERROR_UNKNOWN_CABINET_VERSION;
    // Fields are little-endian and are put together byte by byte, so host byte order and alignment
    // do not matter: 07 00 gives 7.
    auto u16 = [&](int at) { return USHORT(header[at] | header[at + 1] << 8); };
    const USHORT flags = u16(30);
    *info = FDICABINETINFO{};
    // The casts come before the shifts because a top byte of 0x80 or more, shifted by 24 as an
    // int, would reach the sign bit.
    info->cbCabinet = LONG(uint32_t(header[8]) | uint32_t(header[9]) << 8 | uint32_t(header[10]) << 16 |
                           uint32_t(header[11]) << 24);
    info->cFolders = u16(26);
    info->cFiles = u16(28);
    info->setID = u16(32);
    info->iCabinet = u16(34);
    // The flag bits are independent: 3 means a cabinet in the middle of a set, with neighbours on
    // both sides.
    info->hasprev = (flags & 1) != 0;
    info->hasnext = (flags & 2) != 0;
    info->fReserve = (flags & 4) != 0;
    return 0;
}

// Each call builds a new map, so a caller can erase an export before registering it without
// affecting later calls.
std::map<std::string, FARPROC> SimCabinetExports() {
    return {
        {"FDICreate", reinterpret_cast<FARPROC>(&FDICreate)},
        {"FDICopy", reinterpret_cast<FARPROC>(&FDICopy)},
        {"FDIIsCabinet", reinterpret_cast<FARPROC>(&FDIIsCabinet)},
        {"FDIDestroy", reinterpret_cast<FARPROC>(&FDIDestroy)},
    };
}

size_t SimCabinetContextCount() { return g_contexts.load(); }

void RegisterCabinetModule() {
    // Scripts from earlier use are dropped, so a newly registered module starts without any.
    SimClearCabinetScripts();
    SimRegisterModule(u"Cabinet.dll", SimCabinetExports());
}

} // namespace ocq::win32
