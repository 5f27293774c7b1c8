// The cabinet reader over libmspack: libmspack's file system is the caller's
// FDI callbacks (the cabinet is opened, read, sought and closed through them;
// a member's data goes to the copy's sink).
#include "platform/win32/crt/io.h"
#include "platform/win32/internal/Cabinet.h"

#include <mspack.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <list>

namespace ocq::win32 {

namespace {

// The name extract() opens for writing: the member's sink, not a file.
const char kSinkName[] = "\x01sink";

// One open file as libmspack sees it, passed to it as an opaque mspack_file pointer. Either hf is
// a handle from the caller's open callback, or sink is true and hf stays -1; read, seek and tell
// refuse a sink, and write refuses everything else.
struct MsFile {
    INT_PTR hf = -1;
    bool sink = false;
};

// What the callbacks below need to reach the caller. io is borrowed for the reader's whole life,
// while sink is set only for the duration of one Extract call.
struct MsSystem {
    mspack_system base; // first: libmspack hands this pointer back
    const FdiCallbacks* io = nullptr;
    const CabSink* sink = nullptr;
};

// libmspack copies the system record (and hands its files no pointer to it):
// the one reader of this thread's copy serves them all.
thread_local MsSystem* t_system = nullptr;

// Answers libmspack's open request. Reads go to the caller's open callback, and the only name that
// may be written is kSinkName, so an extraction cannot create a file of its own. The system
// argument is ignored in favour of t_system.
mspack_file* MsOpen(mspack_system*, const char* filename, int mode) {
    if (!t_system) return nullptr;
    auto* file = new MsFile;
    if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(filename, kSinkName) == 0) {
        file->sink = true;
    } else if (mode == MSPACK_SYS_OPEN_READ) {
        file->hf = t_system->io->open(const_cast<char*>(filename), _O_BINARY | _O_RDONLY, _S_IREAD | _S_IWRITE);
        if (file->hf == -1) {
            delete file;
            return nullptr;
        }
    } else {
        delete file;
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(file);
}

void MsClose(mspack_file* f) {
    auto* file = reinterpret_cast<MsFile*>(f);
    if (!file) return;
    // A sink owns no handle, so only the record is freed for it.
    if (!file->sink && t_system) t_system->io->close(file->hf);
    delete file;
}

int MsRead(mspack_file* f, void* buffer, int bytes) {
    auto* file = reinterpret_cast<MsFile*>(f);
    if (!file || file->sink || bytes < 0 || !t_system) return -1;
    const UINT n = t_system->io->read(file->hf, buffer, UINT(bytes));
    // The callback reports failure as UINT(-1). A count above what was asked for is refused as
    // well, because libmspack would take it as that many valid bytes in its buffer.
    if (n == UINT(-1) || n > UINT(bytes)) return -1;
    return int(n);
}

int MsWrite(mspack_file* f, void* buffer, int bytes) {
    auto* file = reinterpret_cast<MsFile*>(f);
    if (!file || !file->sink || bytes < 0 || !t_system || !t_system->sink) return -1;
    // The sink answers yes or no, while libmspack expects the byte count. A refusal becomes -1,
    // which Extract later sees as MSPACK_ERR_WRITE.
    return (*t_system->sink)(buffer, size_t(bytes)) ? bytes : -1;
}

int MsSeek(mspack_file* f, off_t offset, int mode) {
    auto* file = reinterpret_cast<MsFile*>(f);
    // The callback takes a LONG, so an offset outside that range fails here instead of being cut
    // to a different position.
    if (!file || file->sink || !t_system || offset > LONG_MAX || offset < LONG_MIN) return -1;
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    // The callback returns the new position, but libmspack wants 0 for success, so a position such
    // as 512 must not be passed on.
    return t_system->io->seek(file->hf, LONG(offset), whence) == -1 ? -1 : 0;
}

off_t MsTell(mspack_file* f) {
    auto* file = reinterpret_cast<MsFile*>(f);
    if (!file || file->sink || !t_system) return -1;
    // Moving by 0 from the current position changes nothing and yields that position.
    return t_system->io->seek(file->hf, 0, SEEK_CUR);
}

void MsMessage(mspack_file*, const char*, ...) {}

void* MsAlloc(mspack_system*, size_t bytes) {
    // The callback counts bytes in a ULONG; a larger request would be narrowed and give a block
    // that is too small.
    if (!t_system || bytes == 0 || bytes > ULONG_MAX) return nullptr;
    return t_system->io->alloc(ULONG(bytes));
}

void MsFree(void* p) {
    if (p && t_system) t_system->io->free(p);
}

// The argument order is source first, the reverse of memmove. memmove also allows the two ranges
// to overlap.
void MsCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

int MapOpenError(int error) {
    switch (error) {
    case MSPACK_ERR_OPEN: return FDIERROR_CABINET_NOT_FOUND;
    case MSPACK_ERR_NOMEMORY: return FDIERROR_ALLOC_FAIL;
    // The header could not be read whole, or does not start with "MSCF".
    case MSPACK_ERR_READ: case MSPACK_ERR_SEEK: case MSPACK_ERR_SIGNATURE: return FDIERROR_NOT_A_CABINET;
    default: return FDIERROR_CORRUPT_CABINET;
    }
}

// Presents one cabinet, and those joined to it, through the CabReader interface. The callbacks
// find the reader through the thread-local t_system, so it has to be used and destroyed on the
// thread that made it. Readers nested on one thread must end in reverse order, and an outer one
// cannot work while an inner one lives.
class MspackReader : public CabReader {
public:
    explicit MspackReader(const FdiCallbacks& io) {
        system_.base = mspack_system{MsOpen, MsClose, MsRead, MsWrite, MsSeek, MsTell,
                                     MsMessage, MsAlloc, MsFree, MsCopy, nullptr};
        // Only the address is kept: the caller's callbacks must outlive the reader, its destructor
        // included.
        system_.io = &io;
        previous_ = t_system;
        t_system = &system_;
    }
    ~MspackReader() override {
        if (decompressor_) {
            for (auto it = cabinets_.rbegin(); it != cabinets_.rend(); ++it) decompressor_->close(decompressor_, *it);
            mspack_destroy_cab_decompressor(decompressor_);
        }
        // Restored last, because closing and destroying above still reach MsClose and MsFree,
        // which do nothing for the caller without t_system.
        t_system = previous_;
    }

    int Open(const std::string& path) {
        decompressor_ = mspack_create_cab_decompressor(&system_.base);
        if (!decompressor_) return FDIERROR_ALLOC_FAIL;
        paths_.push_back(path);
        mscabd_cabinet* cabinet = decompressor_->open(decompressor_, paths_.back().c_str());
        if (!cabinet) return MapOpenError(decompressor_->last_error(decompressor_));
        cabinets_.push_back(cabinet);
        // libmspack leaves these names null when the cabinet has no neighbour; the header reports
        // that as an empty string.
        header_.nextCabinet = cabinet->nextname ? cabinet->nextname : "";
        header_.nextDisk = cabinet->nextinfo ? cabinet->nextinfo : "";
        header_.previousCabinet = cabinet->prevname ? cabinet->prevname : "";
        header_.previousDisk = cabinet->previnfo ? cabinet->previnfo : "";
        header_.setID = cabinet->set_id;
        header_.iCabinet = cabinet->set_index;
        header_.length = LONG(cabinet->length);
        header_.reserve = (cabinet->flags & MSCAB_HDR_RESV) != 0;
        for (mscabd_folder* folder = cabinet->folders; folder; folder = folder->next) folders_.push_back(folder);
        header_.folders = USHORT(folders_.size());
        // members_ and files_ grow together, so the index a caller takes from Members() picks the
        // matching libmspack record in Extract.
        for (mscabd_file* file = cabinet->files; file; file = file->next) {
            CabMember member;
            member.name = file->filename ? file->filename : "";
            member.size = file->length;
            member.attribs = USHORT(file->attribs);
            // Packs the date in DOS form, with years counted from 1980: 15 June 2001 is 21 << 9 |
            // 6 << 5 | 15, or 0x2ACF.
            member.date = USHORT(((file->date_y - 1980) & 0x7F) << 9 | (file->date_m & 0x0F) << 5 | (file->date_d & 0x1F));
            // DOS time counts in steps of two seconds, so 13:45:31 becomes 13 << 11 | 45 << 5 |
            // 15, or 0x6DAF, and the odd second is lost.
            member.time = USHORT((file->time_h & 0x1F) << 11 | (file->time_m & 0x3F) << 5 | ((file->time_s / 2) & 0x1F));
            member.iFolder = FolderIndex(file->folder);
            members_.push_back(member);
            files_.push_back(file);
        }
        return 0;
    }

    const CabHeader& Header() const override { return header_; }
    const std::vector<CabMember>& Members() const override { return members_; }

    int Extract(size_t member, const CabSink& sink) override {
        if (member >= files_.size()) return FDIERROR_CORRUPT_CABINET;
        mscabd_file* file = files_[member];
        // Checked before extracting so that an unknown compression method gets its own code and
        // not the general FDIERROR_CORRUPT_CABINET below.
        if (file->folder && (file->folder->comp_type & 0x0F) > 3) return FDIERROR_BAD_COMPR_TYPE;
        system_.sink = &sink;
        const int error = decompressor_->extract(decompressor_, file, kSinkName);
        // The sink belongs to the caller and is valid only during this call; with the pointer
        // cleared, a later write fails in MsWrite.
        system_.sink = nullptr;
        switch (error) {
        case MSPACK_ERR_OK: return 0;
        case MSPACK_ERR_WRITE: return FDIERROR_TARGET_FILE;
        case MSPACK_ERR_NOMEMORY: return FDIERROR_ALLOC_FAIL;
        default: return FDIERROR_CORRUPT_CABINET;
        }
    }

    // Opens the following cabinet and appends it to the last one, so that libmspack can carry on
    // into it. Header() and Members() keep describing the first cabinet.
    int JoinNext(const std::string& path) override {
        paths_.push_back(path);
        mscabd_cabinet* next = decompressor_->open(decompressor_, paths_.back().c_str());
        if (!next) return decompressor_->last_error(decompressor_) == MSPACK_ERR_OPEN ? FDIERROR_CABINET_NOT_FOUND
                                                                                     : FDIERROR_NOT_A_CABINET;
        // Taken before next is pushed, since back() would otherwise be next itself.
        mscabd_cabinet* last = cabinets_.back();
        cabinets_.push_back(next);
        return decompressor_->append(decompressor_, last, next) == MSPACK_ERR_OK ? 0 : FDIERROR_WRONG_CABINET;
    }

private:
    USHORT FolderIndex(const mscabd_folder* folder) const {
        for (size_t i = 0; i < folders_.size(); ++i)
            if (folders_[i] == folder) return USHORT(i);
        return 0;
    }

    MsSystem system_;
    MsSystem* previous_ = nullptr;
    mscab_decompressor* decompressor_ = nullptr;
    std::vector<mscabd_cabinet*> cabinets_;
    // A list keeps its strings in place as it grows; a vector could move them and leave those
    // pointers dangling.
    std::list<std::string> paths_; // libmspack keeps pointers to the names
    std::vector<mscabd_folder*> folders_;
    std::vector<mscabd_file*> files_;
    std::vector<CabMember> members_;
    CabHeader header_;
};

} // namespace

int OpenMspackReader(const FdiCallbacks& io, const std::string& path, std::unique_ptr<CabReader>* out) {
    auto reader = std::make_unique<MspackReader>(io);
    // On failure the reader is destroyed here, which puts back the previous t_system, and the
    // caller's pointer is not touched.
    if (int error = reader->Open(path)) return error;
    *out = std::move(reader);
    return 0;
}

} // namespace ocq::win32
