// The scripted cabinet reader of the tests: the cabinet file is opened and
// its header read through the caller's callbacks as usual; the members, their
// data and the failures come from the script of the cabinet's name.
#include "platform/win32/crt/io.h"
#include "platform/win32/internal/Cabinet.h"
#include "platform/win32/testing/SimCabinet.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace ocq::win32 {

namespace {

std::string Lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F may be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

struct Scripts {
    std::mutex lock;
    std::map<std::string, SimCabinetScript> byName; // lower-case names
};
// The table is allocated once and not destroyed, so it stays usable while other statics are being
// torn down at exit.
Scripts& TheScripts() {
    static auto* scripts = new Scripts;
    return *scripts;
}

// Looks a script up without regard to case. The copy is made under the lock, so a reader keeps its
// script even if the table changes afterwards; a null out only asks whether one exists.
bool FindScript(const std::string& name, SimCabinetScript* out) {
    Scripts& s = TheScripts();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.byName.find(Lower(name));
    if (it == s.byName.end()) return false;
    if (out) *out = it->second;
    return true;
}

// Cuts at the last separator of either kind: "C:\\in/b.cab" gives "b.cab", and a name without one
// is returned whole.
std::string BaseName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

class ScriptedReader : public CabReader {
public:
    ScriptedReader(const FdiCallbacks& io, SimCabinetScript script) : io_(io) {
        header_.nextCabinet = script.nextCabinet;
        header_.nextDisk = script.nextDisk;
        header_.setID = script.setID;
        header_.iCabinet = script.iCabinet;
        for (auto& m : script.members) {
            CabMember member;
            member.name = m.name;
            // A script may declare a size that differs from its data; otherwise the length of the
            // data is reported.
            member.size = m.declaredSize ? *m.declaredSize : ULONG(m.data.size());
            member.date = m.date;
            member.time = m.time;
            member.attribs = m.attribs;
            member.continuedFromPrevious = m.continuedFromPrevious;
            member.continuedToNext = m.continuedToNext;
            members_.push_back(member);
        }
        // Moved only now, because the header and the member loop above still read from it.
        script_ = std::move(script);
    }
    ~ScriptedReader() override {
        if (hf_ != -1) io_.close(hf_);
    }

    int Open(const std::string& path) {
        hf_ = io_.open(const_cast<char*>(path.c_str()), _O_BINARY | _O_RDONLY, _S_IREAD | _S_IWRITE);
        if (hf_ == -1) return FDIERROR_CABINET_NOT_FOUND;
        FDICABINETINFO info;
        // An error leaves the handle open; the destructor closes it when the caller drops the
        // reader.
        if (int error = ReadCabinetHeader(io_, hf_, &info)) return error;
        header_.length = info.cbCabinet;
        return 0;
    }

    const CabHeader& Header() const override { return header_; }
    const std::vector<CabMember>& Members() const override { return members_; }

    int Extract(size_t member, const CabSink& sink) override {
        const SimCabinetMember& m = script_.members.at(member);
        // A scripted failure comes before the first chunk, so the sink sees none of that member's
        // data.
        if (m.failWith != FDIERROR_NONE) return m.failWith;
        // Hands the data over in pieces of at most CB_MAX_CHUNK (32768) bytes: 70000 bytes arrive
        // as 32768, 32768 and 4464. A member without data succeeds without calling the sink.
        for (size_t done = 0; done < m.data.size(); done += CB_MAX_CHUNK) {
            const size_t n = std::min<size_t>(CB_MAX_CHUNK, m.data.size() - done);
            if (!sink(m.data.data() + done, n)) return FDIERROR_TARGET_FILE;
        }
        return 0;
    }

    int JoinNext(const std::string& path) override {
        // The next cabinet counts as present when its base name has a script; no file is opened
        // for it.
        return FindScript(BaseName(path), nullptr) ? 0 : FDIERROR_CABINET_NOT_FOUND;
    }

private:
    FdiCallbacks io_;
    INT_PTR hf_ = -1;
    SimCabinetScript script_;
    CabHeader header_;
    std::vector<CabMember> members_;
};

} // namespace

int OpenScriptedReader(const FdiCallbacks& io, const std::string& path, const std::string& name,
                       std::unique_ptr<CabReader>* out, bool* scripted) {
    SimCabinetScript script;
    *scripted = FindScript(name, &script);
    // Returning 0 with *scripted false means that no script has this name: *out is then unset, so
    // callers must look at the flag before using it.
    if (!*scripted) return 0;
    auto reader = std::make_unique<ScriptedReader>(io, std::move(script));
    if (int error = reader->Open(path)) return error;
    *out = std::move(reader);
    return 0;
}

void SimScriptCabinet(const std::string& cabinetName, SimCabinetScript script) {
    Scripts& s = TheScripts();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaces an earlier script of the same name; readers already open go on with their own copy.
    s.byName[Lower(cabinetName)] = std::move(script);
}

void SimClearCabinetScripts() {
    Scripts& s = TheScripts();
    std::lock_guard<std::mutex> guard(s.lock);
    s.byName.clear();
}

} // namespace ocq::win32
