// Security descriptors of the simulated install: the SDDL subset, the process
// token, and the access check of the file routines.
#include "platform/win32/internal/Files.h"
#include "platform/win32/internal/Security.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/sddl.h"
#include "platform/win32/testing/SimSecurity.h"

#include <atomic>
#include <cstring>

namespace ocq::win32 {

namespace {

// Decides whether the calling thread's simulated token may use a host file or folder. SDDL text is
// parsed into a flat SimDescriptor, which SetDescriptor stores in the file's metadata and
// CheckAccess later consults. An object's own descriptor decides alone; without one, the nearest
// folder above that has one decides through its inheritable entries. Tokens are turned into sets
// of group bits, and an entry applies when its trustee is among them. The token is process-wide
// unless a SimRunAs overrides it on the thread.
constexpr DWORD kFileAll = 0x001F01FF;
constexpr DWORD kFileRead = 0x00120089;
constexpr DWORD kFileWrite = 0x00120116;
constexpr DWORD kFileExecute = 0x001200A0;

std::atomic<int> g_processToken{int(SimToken::ElevatedAdministrator)};
// -1 means no override, so the process token applies.
thread_local int t_runAs = -1;

uint32_t GroupsOf(SimToken token) {
    switch (token) {
    case SimToken::System: return kSystem | kAdministrators | kEveryone | kAuthenticated;
    case SimToken::StandardUser: return kUsers | kAuthenticated | kInteractive | kEveryone;
    // Tokens without a case of their own count as administrators who are also ordinary users.
    default: return kAdministrators | kUsers | kAuthenticated | kInteractive | kEveryone;
    }
}

uint32_t CallerGroups() { return GroupsOf(CallerToken()); }

// Whether the entries grant every right asked for (a matching deny of any of
// them refuses). inherited: entries reaching the object from a folder above.
bool Grants(const SimDescriptor& d, bool inherited, bool isDir, DWORD rights) {
    const uint32_t groups = CallerGroups();
    DWORD granted = 0;
    for (uint32_t i = 0; i < d.aceCount && i < uint32_t(kMaxAces); ++i) {
        const SimAce& ace = d.aces[i];
        if (!(ace.trustee & groups)) continue;
        if (inherited) {
            // Bit 1 (OI) passes an entry on to files and bit 2 (CI) to folders. Inherit-only
            // entries are skipped just on the object that carries them, and still count for what
            // lies below it.
            if (!(ace.flags & (isDir ? 2 : 1))) continue;
        } else if (ace.flags & 8) {
            continue; // inherit-only
        }
        // Order matters, since a deny only hits rights that no earlier entry has granted. With FR
        // allowed first and FA denied after it, a read passes; the other way round it is refused.
        if (ace.deny && (ace.mask & rights & ~granted)) return false;
        if (!ace.deny) granted |= ace.mask;
    }
    // Every requested right must have been granted, possibly by several entries together. A
    // descriptor with no applicable entry therefore refuses any request that is not zero.
    return (granted & rights) == rights;
}

// "/r/a/b" gives "/r/a"; without a slash the result is empty, which also ends the walk in
// CheckAccess.
std::string ParentOf(const std::string& host) {
    const size_t cut = host.rfind('/');
    return cut == std::string::npos ? std::string() : host.substr(0, cut);
}

// The shared pointer keeps the descriptor valid after the lock is released, even if SetDescriptor
// replaces it meanwhile.
std::shared_ptr<const SimDescriptor> OwnDescriptor(const std::string& host) {
    SimGuard guard(Sim().lock);
    auto it = Sim().meta.find(host);
    return it == Sim().meta.end() ? nullptr : it->second.security;
}

// SDDL parsing.
bool ParseRights(const std::u16string& text, uint32_t* mask) {
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        uint64_t value = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            const char16_t c = text[i];
            const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                       : -1;
            // Checked before the multiplication: a value up to 0xFFFFFFF still has room for one
            // more digit, giving at most 0xFFFFFFFF. Leading zeros do not count against this.
            if (digit < 0 || value > 0xFFFFFFFu) return false;
            value = value * 16 + uint64_t(digit);
        }
        *mask = uint32_t(value);
        return true;
    }
    // Otherwise the text is a run of two-letter codes whose masks are combined: "FRFX" gives
    // 0x001200A9. An empty field is an error, not a mask of zero.
    if (text.empty() || text.size() % 2) return false;
    *mask = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::u16string r = text.substr(i, 2);
        if (r == u"FA" || r == u"GA") *mask |= kFileAll;
        else if (r == u"FR" || r == u"GR") *mask |= kFileRead;
        else if (r == u"FW" || r == u"GW") *mask |= kFileWrite;
        else if (r == u"FX" || r == u"GX") *mask |= kFileExecute;
        else if (r == u"SD") *mask |= kDelete;
        else return false;
    }
    return true;
}

bool ParseTrustee(const std::u16string& text, uint32_t* trustee) {
    static const struct {
        const char16_t* alias;
        uint32_t trustee;
    } kAliases[] = {{u"SY", kSystem}, {u"BA", kAdministrators}, {u"BU", kUsers},
                    {u"AU", kAuthenticated}, {u"WD", kEveryone}, {u"IU", kInteractive}};
    for (const auto& a : kAliases)
        if (text == a.alias) {
            *trustee = a.trustee;
            return true;
        }
    return false;
}

bool ParseAce(const std::u16string& text, SimAce* ace) {
    std::u16string fields[6];
    size_t field = 0, start = 0;
    // The step past the end stores the last field, which has no semicolon after it.
    // "A;OICI;FA;;;SY" splits into A, OICI, FA, two empty fields and SY.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u';') {
            // Refuses a seventh field before it could be written past the array.
            if (field >= 6) return false;
            fields[field++] = text.substr(start, i - start);
            start = i + 1;
        }
    }
    // The fourth and fifth fields hold object GUIDs in SDDL, which this subset does not accept.
    if (field != 6 || !fields[3].empty() || !fields[4].empty()) return false;
    *ace = SimAce{};
    if (fields[0] == u"D") ace->deny = 1;
    else if (fields[0] != u"A") return false;
    const std::u16string& flags = fields[1];
    if (flags.size() % 2) return false;
    for (size_t i = 0; i < flags.size(); i += 2) {
        const std::u16string f = flags.substr(i, 2);
        if (f == u"OI") ace->flags |= 1;
        else if (f == u"CI") ace->flags |= 2;
        else if (f == u"NP") ace->flags |= 4;
        else if (f == u"IO") ace->flags |= 8;
        else return false;
    }
    return ParseRights(fields[2], &ace->mask) && ParseTrustee(fields[5], &ace->trustee);
}

bool ParseSddl(const std::u16string& text, SimDescriptor* out) {
    *out = SimDescriptor{};
    out->magic = kDescriptorMagic;
    size_t i = 0;
    bool dacl = false;
    while (i < text.size()) {
        if (i + 1 >= text.size() || text[i + 1] != u':') return false;
        const char16_t part = text[i];
        i += 2;
        // Owner and group must name a known trustee but are not kept.
        if (part == u'O' || part == u'G') {
            uint32_t ignored;
            if (i + 2 > text.size() || !ParseTrustee(text.substr(i, 2), &ignored)) return false;
            // A second D: part falls through to the failure below.
            i += 2;
        } else if (part == u'D' && !dacl) {
            dacl = true;
            while (i < text.size() && text[i] != u'(') {
                if (text.compare(i, 2, u"AI") == 0) i += 2;
                else if (text[i] == u'P') out->isProtected = 1, ++i;
                else return false;
            }
            while (i < text.size() && text[i] == u'(') {
                const size_t close = text.find(u')', i);
                // The count is tested before the entry is parsed into the array, so entry number
                // kMaxAces + 1 fails the whole text.
                if (close == std::u16string::npos || out->aceCount >= uint32_t(kMaxAces)) return false;
                if (!ParseAce(text.substr(i + 1, close - i - 1), &out->aces[out->aceCount++])) return false;
                i = close + 1;
            }
        } else {
            return false;
        }
    }
    // A text with only an owner or group is refused. "D:" without entries is accepted and grants
    // nothing.
    return dacl;
}

} // namespace

DWORD CheckAccess(const std::string& host, bool isDir, DWORD rights) {
    if (auto own = OwnDescriptor(host)) return Grants(*own, false, isDir, rights) ? 0 : ERROR_ACCESS_DENIED;
    const std::string root = SimHostRoot();
    // Goes upwards from the parent and stops on reaching the root's length, so the root's own
    // descriptor is not inherited. With root /r and host /r/a/b/f it asks /r/a/b, then /r/a. The
    // first descriptor found settles the matter; those further up are not merged in.
    for (std::string folder = ParentOf(host); folder.size() > root.size(); folder = ParentOf(folder)) {
        if (auto above = OwnDescriptor(folder))
            return Grants(*above, true, isDir, rights) ? 0 : ERROR_ACCESS_DENIED;
    }
    return 0; // no descriptor anywhere above: open to everyone
}

// Either right is enough: delete on the object itself, or delete-child on the folder holding it.
// The folder is checked as an object in its own right, so its inherit-only entries do not count.
DWORD CheckDeleteAccess(const std::string& host, bool isDir) {
    if (CheckAccess(host, isDir, kDelete) == 0) return 0;
    return CheckAccess(ParentOf(host), true, kDeleteChild);
}

// True with an empty out means that no descriptor was asked for; false means that the attributes
// are malformed.
bool DescriptorOf(const SECURITY_ATTRIBUTES* attributes, std::shared_ptr<const SimDescriptor>* out) {
    out->reset();
    if (!attributes) return true;
    if (attributes->nLength != SECURITY_ATTRIBUTES_SIZE) return false;
    if (!attributes->lpSecurityDescriptor) return true;
    SimDescriptor d;
    // Works on a copy, so the caller may free its descriptor once the call is over.
    std::memcpy(&d, attributes->lpSecurityDescriptor, sizeof(d));
    if (d.magic != kDescriptorMagic) return false;
    *out = std::make_shared<const SimDescriptor>(d);
    return true;
}

void SetDescriptor(const std::string& host, std::shared_ptr<const SimDescriptor> descriptor) {
    // Held over both the read and the write-back, so that a change made by another thread in
    // between is not lost.
    SimGuard guard(Sim().lock);
    FileMeta meta = MetaOf(host, true);
    meta.security = std::move(descriptor);
    SetMeta(host, meta);
}

SimToken CallerToken() { return SimToken(t_runAs >= 0 ? t_runAs : g_processToken.load()); }

// Resets the process token only; an override set by a living SimRunAs stays in force.
void ResetSecurity() { g_processToken = int(SimToken::ElevatedAdministrator); }

void SimSetProcessToken(SimToken token) { g_processToken = int(token); }
SimToken SimGetProcessToken() { return SimToken(g_processToken.load()); }

// Saves the former override, so these objects can be nested and unwind in reverse order. The value
// is thread-local, so an object must be destroyed on the thread that created it.
SimRunAs::SimRunAs(SimToken token) : saved_(t_runAs) { t_runAs = int(token); }
SimRunAs::~SimRunAs() { t_runAs = saved_; }

} // namespace ocq::win32

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
    using namespace ocq::win32;
    SimDescriptor parsed;
    // All these failures report the same error and leave the caller's descriptor pointer as it
    // was.
    if (!text || !descriptor || revision != SDDL_REVISION_1 || !ParseSddl(text, &parsed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The descriptor is one flat block without inner pointers, so a single LocalFree by the caller
    // releases it.
    void* memory = LocalAlloc(LMEM_FIXED, sizeof(SimDescriptor));
    if (!memory) return FALSE;
    std::memcpy(memory, &parsed, sizeof(parsed));
    *descriptor = memory;
    if (size) *size = ULONG(sizeof(SimDescriptor));
    return TRUE;
}
