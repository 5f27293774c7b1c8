#include "tests/exerciser/Exerciser.h"

#include "tests/exerciser/SeededWords.h"

#include "driver/components/infrared/IrClassProtocol.h"
#include "platform/device/PnpManager.h"
#include "platform/ks.h"
#include "platform/testing/KsHooks.h"
#include "tools/ocqsim/FilterListing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

namespace ocq::exerciser {

using platform::ksclient::Application;
using platform::ksclient::KsEvent;
using platform::ksclient::KsFilter;
using platform::ksclient::KsObject;
using platform::ksclient::KsPin;

namespace {

struct NamedStatus {
    NTSTATUS status;
    const char* name;
};

// What a property, method or event request may end with: the framework's
// size and lookup answers, the checks of the caller's buffers, and what a
// driver reports for a request it cannot serve now or at all.
const NamedStatus kDocumented[] = {
    {STATUS_SUCCESS, "SUCCESS"},
    {STATUS_BUFFER_OVERFLOW, "BUFFER_OVERFLOW"},
    {STATUS_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
    {STATUS_INVALID_BUFFER_SIZE, "INVALID_BUFFER_SIZE"},
    {STATUS_INVALID_PARAMETER, "INVALID_PARAMETER"},
    {STATUS_INVALID_DEVICE_REQUEST, "INVALID_DEVICE_REQUEST"},
    {STATUS_NOT_FOUND, "NOT_FOUND"},
    {STATUS_PROPSET_NOT_FOUND, "PROPSET_NOT_FOUND"},
    {STATUS_NOT_SUPPORTED, "NOT_SUPPORTED"},
    {STATUS_NOT_IMPLEMENTED, "NOT_IMPLEMENTED"},
    {STATUS_UNSUCCESSFUL, "UNSUCCESSFUL"},
    {STATUS_ACCESS_VIOLATION, "ACCESS_VIOLATION"},
    {STATUS_ACCESS_DENIED, "ACCESS_DENIED"},
    {STATUS_INVALID_DEVICE_STATE, "INVALID_DEVICE_STATE"},
    {STATUS_DEVICE_NOT_READY, "DEVICE_NOT_READY"},
    {STATUS_DEVICE_BUSY, "DEVICE_BUSY"},
    {STATUS_IO_DEVICE_ERROR, "IO_DEVICE_ERROR"},
    {STATUS_INSUFFICIENT_RESOURCES, "INSUFFICIENT_RESOURCES"},
    {STATUS_NO_MATCH, "NO_MATCH"},
    {STATUS_INVALID_HANDLE, "INVALID_HANDLE"},
    {STATUS_NO_MORE_ENTRIES, "NO_MORE_ENTRIES"},
    {STATUS_NO_SUCH_DEVICE, "NO_SUCH_DEVICE"},
    {STATUS_DEVICE_REMOVED, "DEVICE_REMOVED"},
    {STATUS_CANCELLED, "CANCELLED"},
    {STATUS_TIMEOUT, "TIMEOUT"},
    // A size query of a name/value service method (no output buffer).
    {STATUS_MORE_ENTRIES, "MORE_ENTRIES"},
    // What a probe of a misaligned buffer named inside a request raises.
    {STATUS_DATATYPE_MISALIGNMENT, "DATATYPE_MISALIGNMENT"},
};

std::string Hex(uint64_t value, int digits = 8) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string GuidText(const GUID& guid) { return tools::GuidText(guid); }

// Application memory that grows on demand and is reused from request to
// request (the client keeps what an application allocates until it goes).
class Scratch {
public:
    explicit Scratch(Application& app) : app_(app) {}
    UCHAR* Get(size_t bytes) {
        if (bytes > size_) {
            size_ = std::max<size_t>(bytes, 2 * size_ + 256);
            block_ = static_cast<UCHAR*>(app_.AllocateLow(size_));
        }
        return block_;
    }

private:
    Application& app_;
    UCHAR* block_ = nullptr;
    size_t size_ = 0;
};

} // namespace

uint64_t MixSeed(uint64_t seed, const std::string& text) {
    uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    // splitmix64 finaliser
    h += 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

bool Exerciser::DocumentedStatus(NTSTATUS status) {
    for (const NamedStatus& s : kDocumented)
        if (s.status == status) return true;
    return false;
}

std::string Exerciser::StatusName(NTSTATUS status) {
    for (const NamedStatus& s : kDocumented)
        if (s.status == status) return s.name;
    return Hex(static_cast<uint32_t>(status));
}

// Buffers of one application, shared by its targets.
struct Exerciser::Buffers {
    explicit Buffers(Application& app)
        : request(app), data(app), snapshot(app), scratch(static_cast<UCHAR*>(app.AllocateLow(kScratch))) {}
    static constexpr size_t kScratch = 4096;
    Scratch request, data, snapshot;
    UCHAR* scratch; // what seeded address words may point at
};

// One object whose automation table is exercised: a filter, a pin, or a
// node of a filter (requests with the topology flag and the node's id).
struct Exerciser::Target {
    KsObject* object;
    Buffers* buffers;
    std::string where; // "filter NAME", "filter NAME pin N", "filter NAME node N"
    const KSAUTOMATION_TABLE* table;
    bool node = false;
    ULONG nodeId = 0;
};

namespace {

// The cases each request kind is sent with.
enum class SizeCase { Exact, Smaller, Oversized, NullPointer, Unmapped, ShortRequest, Seeded, Text, Count };

const char* CaseName(SizeCase c) {
    switch (c) {
    case SizeCase::Exact: return "exact";
    case SizeCase::Smaller: return "smaller";
    case SizeCase::Oversized: return "oversized";
    case SizeCase::NullPointer: return "null";
    case SizeCase::Unmapped: return "unmapped";
    case SizeCase::ShortRequest: return "short-request";
    case SizeCase::Seeded: return "seeded";
    case SizeCase::Text: return "text";
    case SizeCase::Count: return "count";
    }
    return "?";
}

// An address no application owns (the client hands it to the framework as
// is; the framework's buffer check must refuse it).
void* const kUnmapped = reinterpret_cast<void*>(uintptr_t{0x10000});

struct Case {
    SizeCase kind;
    ULONG requestLength;
    ULONG dataLength;
    unsigned round = 0; // seeded round, or the smaller size
    // Text and count cases: placed in the data (else in the request) at
    // this byte offset.
    bool inData = false;
    ULONG offset = 0;
    // Text: characters after the prefix, the prefix (kTextPrefixes, or -1
    // for none), and whether a terminator follows.
    ULONG chars = 0;
    int prefix = -1;
    bool terminated = false;
    // Count: the word written.
    ULONG value = 0;
};

// Names applications put at the front of the texts they send (the name and
// URL spaces of the platform's name/value services), so that a long text
// reaches the code that takes such a name apart and not only "not found".
const char16_t* const kTextPrefixes[] = {
    u"PBDA:/NV/Variable/",
    u"PBDA://2734DC82-774D-4daa-A5AD-2838B5A58127/Microsoft.com/MediaCenter/NV/Variable/MCE/Assets/Base64Binary/",
    u"PBDA://2734dc82-774d-4daa-a5ad-2838b5a58127/GPNVSCMD.do?cmd=LFILE;filename=",
};

ULONG PrefixChars(int prefix) {
    return prefix < 0 ? 0 : ULONG(std::char_traits<char16_t>::length(kTextPrefixes[prefix]));
}

ULONG TextBytes(const Case& c) { return (PrefixChars(c.prefix) + c.chars + (c.terminated ? 1 : 0)) * 2; }

// Text lengths (characters): every length up to the fixed part the text
// lies in plus 16, then the lengths around the buffer sizes text is kept in
// (powers of two, 100, 260 for paths) up to 64 KiB. The short run (CI) sends
// the edges that matter most.
std::vector<ULONG> TextLengths(ULONG room, bool full) {
    if (!full) return {0, room / 2 + 16, 255, 256, 300, 32768};
    std::vector<ULONG> lengths;
    for (ULONG n = 0; n <= room / 2 + 16; ++n) lengths.push_back(n);
    for (ULONG edge : {32u, 64u, 100u, 128u, 256u, 260u, 300u, 512u, 1024u, 4096u, 32768u})
        for (ULONG n = edge - 1; n <= edge + 1; ++n)
            if (n > room / 2 + 16) lengths.push_back(n);
    return lengths;
}

// The text and count cases of one place of a request or its data: room is
// the bytes the item declares from the offset on.
void AddTextCases(std::vector<Case>* cases, ULONG request, ULONG data, bool inData, ULONG offset, ULONG room,
                  bool full) {
    auto place = [&](Case c) {
        const ULONG end = c.offset + (c.kind == SizeCase::Text ? TextBytes(c) : ULONG(sizeof(ULONG)));
        if (c.inData) c.dataLength = std::max(c.dataLength, end);
        else c.requestLength = std::max(c.requestLength, end);
        cases->push_back(c);
    };
    for (ULONG chars : TextLengths(room, full))
        for (bool terminated : {true, false})
            place({SizeCase::Text, request, data, 0, inData, offset, chars, -1, terminated});
    for (int prefix = 0; prefix < int(std::size(kTextPrefixes)); ++prefix)
        for (ULONG chars : {0u, 256u, 300u, 32768u})
            place({SizeCase::Text, request, data, 0, inData, offset, chars, prefix, true});
    // Counts of records larger than the buffer holds, and the largest words.
    for (ULONG value : {(inData ? data : request) + 1, 0x7FFFFFFFu, 0xFFFFFFFFu})
        place({SizeCase::Count, request, data, 0, inData, offset, 0, -1, false, value});
}

// Every case of one request: header is the request's fixed part (identifier,
// node), minRequest and minData what the item declares. With text, the
// text and count cases go at the start of the request's own part, at the
// last eight bytes of its fixed part (where a variable name follows it) and
// at the start of the data.
std::vector<Case> CasesFor(ULONG header, ULONG minRequest, ULONG minData, unsigned rounds, bool pointers,
                           bool text = false, bool fullText = false) {
    const ULONG request = std::max(header, minRequest);
    std::vector<Case> cases;
    cases.push_back({SizeCase::Exact, request, minData});
    for (ULONG s = 0; s < minData; ++s) cases.push_back({SizeCase::Smaller, request, s, s});
    cases.push_back({SizeCase::Oversized, request, std::max<ULONG>(2 * minData, minData + 64)});
    if (pointers && minData) {
        cases.push_back({SizeCase::NullPointer, request, minData});
        cases.push_back({SizeCase::Unmapped, request, minData});
    }
    if (request > sizeof(KSIDENTIFIER)) cases.push_back({SizeCase::ShortRequest, request - 1, minData});
    for (unsigned r = 0; r < rounds; ++r) cases.push_back({SizeCase::Seeded, request, minData, r});
    if (text) {
        AddTextCases(&cases, request, minData, false, header, request - header, fullText);
        if (request >= header + 16) AddTextCases(&cases, request, minData, false, request - 8, 8, fullText);
        AddTextCases(&cases, request, minData, true, 0, minData, fullText);
    }
    return cases;
}

std::string CaseText(const Case& c) {
    std::string text = CaseName(c.kind);
    if (c.kind == SizeCase::Smaller) text += " " + std::to_string(c.dataLength);
    if (c.kind == SizeCase::Seeded) text += " " + std::to_string(c.round);
    if (c.kind == SizeCase::Text || c.kind == SizeCase::Count)
        text += std::string(c.inData ? " in data" : " in request") + " at " + std::to_string(c.offset);
    if (c.kind == SizeCase::Text)
        text += " of " + std::to_string(c.chars) + " characters" +
                (c.prefix >= 0 ? " after prefix " + std::to_string(c.prefix) : "") +
                (c.terminated ? "" : ", unterminated");
    if (c.kind == SizeCase::Count) text += " of " + Hex(c.value);
    return text + " (request " + std::to_string(c.requestLength) + ", data " + std::to_string(c.dataLength) + ")";
}

// Writes a text or count case into the request or the data (both zeroed
// and sized for it).
void PlaceCase(const Case& c, UCHAR* request, UCHAR* data) {
    UCHAR* at = (c.inData ? data : request) + c.offset;
    if (c.kind == SizeCase::Count) {
        std::memcpy(at, &c.value, sizeof(c.value));
        return;
    }
    if (c.kind != SizeCase::Text) return;
    // Written in place: a text of up to 32,768 characters built as a string
    // first was a large allocation and copy per case, most of a pass's time
    // in the sanitizer build.
    const ULONG prefixChars = PrefixChars(c.prefix);
    if (prefixChars) std::memcpy(at, kTextPrefixes[c.prefix], prefixChars * 2);
    at += prefixChars * 2;
    const char16_t letter = u'A';
    for (ULONG i = 0; i < c.chars; ++i) std::memcpy(at + i * 2, &letter, 2);
    if (c.terminated) std::memset(at + c.chars * 2, 0, 2);
}

// Writes the request: identifier, node id, and a zero or seeded tail.
void BuildRequest(UCHAR* request, ULONG length, ULONG capacity, const GUID& set, ULONG id, ULONG flags, bool node,
                  ULONG nodeId, SeededWords* seeded) {
    std::memset(request, 0, capacity);
    KSIDENTIFIER identifier{};
    identifier.Set = set;
    identifier.Id = id;
    identifier.Flags = flags;
    std::memcpy(request, &identifier, std::min<size_t>(sizeof(identifier), capacity));
    ULONG header = sizeof(KSIDENTIFIER);
    if (node) {
        if (capacity >= sizeof(KSP_NODE)) std::memcpy(request + offsetof(KSP_NODE, NodeId), &nodeId, sizeof(ULONG));
        header = sizeof(KSP_NODE);
    }
    if (seeded && length > header) seeded->Fill(request + header, length - header);
}

} // namespace

NTSTATUS Exerciser::Count(RequestKind kind, NTSTATUS status, const std::string& where) {
    Tally& tally = tallies_[static_cast<int>(kind)];
    ++tally.requests;
    if (!NT_SUCCESS(status)) ++tally.refusals[status];
    if (!DocumentedStatus(status))
        findings_.push_back({where, "status " + Hex(static_cast<uint32_t>(status)) + " is not a documented one"});
    return status;
}

void Exerciser::ExerciseProperty(Target& t, const GUID& set, const void* itemPointer) {
    const auto& item = *static_cast<const KSPROPERTY_ITEM*>(itemPointer);
    Tally& tally = tallies_[static_cast<int>(RequestKind::Property)];
    ++tally.ids;
    const ULONG header = t.node ? sizeof(KSP_NODE) : sizeof(KSPROPERTY);
    const std::string idWhere =
        board_ + " " + t.where + " property " + GuidText(set) + " id " + std::to_string(item.PropertyId);

    struct Kind {
        ULONG flags;
        const char* name;
    };
    std::vector<Kind> kinds = {{KSPROPERTY_TYPE_BASICSUPPORT, "basic-support"}};
    if (item.GetPropertyHandler) kinds.push_back({KSPROPERTY_TYPE_GET, "get"});
    if (item.SetPropertyHandler) kinds.push_back({KSPROPERTY_TYPE_SET, "set"});

    const ULONG topology = t.node ? KSPROPERTY_TYPE_TOPOLOGY : 0;
    for (const Kind& kind : kinds) {
        const std::vector<Case> cases = CasesFor(header, item.MinProperty, item.MinData, options_.seededRounds, true,
                                                 options_.textCases, options_.fullTextLengths);
        for (const Case& c : cases) {
            const std::string where = idWhere + " " + kind.name + " " + CaseText(c);
            SeededWords words(MixSeed(options_.seed, where), t.buffers->scratch, Buffers::kScratch);
            SeededWords* seeded = c.kind == SizeCase::Seeded ? &words : nullptr;
            const ULONG capacity = std::max(c.requestLength + 1, header);
            UCHAR* request = t.buffers->request.Get(capacity);
            BuildRequest(request, c.requestLength, capacity, set, item.PropertyId, kind.flags | topology, t.node,
                         t.nodeId, seeded);
            UCHAR* data = t.buffers->data.Get(std::max<ULONG>(c.dataLength, 1));
            std::memset(data, 0, c.dataLength);
            if (seeded) seeded->Fill(data, c.dataLength);
            PlaceCase(c, request, data);
            void* pointer = c.kind == SizeCase::NullPointer ? nullptr : c.kind == SizeCase::Unmapped ? kUnmapped : data;

            // A get with the same request, before and after a set: a refused
            // set must leave what the get returns as it was. A value that
            // changes between two gets before the set is live (a level, a
            // count) and is not compared.
            const bool checkState = kind.flags == KSPROPERTY_TYPE_SET && item.GetPropertyHandler && item.MinData;
            std::vector<UCHAR> before;
            bool stable = false;
            auto snapshot = [&](std::vector<UCHAR>* out) {
                UCHAR* get = t.buffers->snapshot.Get(c.requestLength + item.MinData + 1);
                std::memcpy(get, request, c.requestLength);
                KSIDENTIFIER* id = reinterpret_cast<KSIDENTIFIER*>(get);
                id->Flags = KSPROPERTY_TYPE_GET | topology;
                UCHAR* result = get + c.requestLength;
                std::memset(result, 0, item.MinData);
                ULONG returned = 0;
                const NTSTATUS status = t.object->Property(get, c.requestLength, result, item.MinData, &returned);
                Count(RequestKind::Property, status, idWhere + " get (state check) " + CaseText(c));
                if (!NT_SUCCESS(status)) return false;
                out->assign(result, result + std::min<ULONG>(returned, item.MinData));
                return true;
            };
            if (checkState) {
                std::vector<UCHAR> again;
                stable = snapshot(&before) && snapshot(&again) && before == again;
                // The set's own request bytes were copied; rebuild nothing.
            }
            ULONG returned = 0;
            const NTSTATUS status = Count(RequestKind::Property,
                                          t.object->Property(request, c.requestLength, pointer, c.dataLength, &returned),
                                          where);
            if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && returned > c.dataLength &&
                kind.flags != KSPROPERTY_TYPE_SET)
                findings_.push_back({where, "returned " + std::to_string(returned) + " bytes into a buffer of " +
                                                std::to_string(c.dataLength)});
            if (checkState && stable && !NT_SUCCESS(status)) {
                std::vector<UCHAR> after;
                if (!snapshot(&after))
                    findings_.push_back({where, "refused set (" + StatusName(status) +
                                                    ") and the get that worked before it now fails"});
                else if (after != before)
                    findings_.push_back({where, "refused set (" + StatusName(status) + ") changed what the get returns"});
            }
        }
    }
}

void Exerciser::ExerciseMethod(Target& t, const GUID& set, const void* itemPointer) {
    const auto& item = *static_cast<const KSMETHOD_ITEM*>(itemPointer);
    Tally& tally = tallies_[static_cast<int>(RequestKind::Method)];
    ++tally.ids;
    const ULONG header = t.node ? sizeof(KSP_NODE) : sizeof(KSMETHOD);
    const std::string idWhere =
        board_ + " " + t.where + " method " + GuidText(set) + " id " + std::to_string(item.MethodId);
    const ULONG topology = t.node ? KSMETHOD_TYPE_TOPOLOGY : 0;
    struct Kind {
        ULONG flags;
        const char* name;
    };
    const Kind kinds[] = {{KSMETHOD_TYPE_BASICSUPPORT, "basic-support"},
                          {item.Flags ? item.Flags : KSMETHOD_TYPE_SEND, "send"}};
    for (const Kind& kind : kinds) {
        for (const Case& c : CasesFor(header, item.MinMethod, item.MinData, options_.seededRounds, true,
                                      options_.textCases, options_.fullTextLengths)) {
            const std::string where = idWhere + " " + kind.name + " " + CaseText(c);
            SeededWords words(MixSeed(options_.seed, where), t.buffers->scratch, Buffers::kScratch);
            SeededWords* seeded = c.kind == SizeCase::Seeded ? &words : nullptr;
            const ULONG capacity = std::max(c.requestLength + 1, header);
            UCHAR* request = t.buffers->request.Get(capacity);
            BuildRequest(request, c.requestLength, capacity, set, item.MethodId, kind.flags | topology, t.node,
                         t.nodeId, seeded);
            UCHAR* data = t.buffers->data.Get(std::max<ULONG>(c.dataLength, 1));
            std::memset(data, 0, c.dataLength);
            if (seeded) seeded->Fill(data, c.dataLength);
            PlaceCase(c, request, data);
            void* pointer = c.kind == SizeCase::NullPointer ? nullptr : c.kind == SizeCase::Unmapped ? kUnmapped : data;
            Count(RequestKind::Method, t.object->Method(request, c.requestLength, pointer, c.dataLength), where);
        }
    }
}

void Exerciser::ExerciseEvent(Target& t, const GUID& set, const void* itemPointer) {
    const auto& item = *static_cast<const KSEVENT_ITEM*>(itemPointer);
    Tally& tally = tallies_[static_cast<int>(RequestKind::Event)];
    ++tally.ids;
    const ULONG header = t.node ? sizeof(KSE_NODE) : sizeof(KSEVENT);
    const ULONG exact = std::max<ULONG>(item.DataInput, sizeof(KSEVENTDATA));
    const std::string idWhere =
        board_ + " " + t.where + " event " + GuidText(set) + " id " + std::to_string(item.EventId);
    KsEvent event;
    // The client fills the notification fields of the event data itself, so
    // the data pointer is always the application's; sizes and the rest vary.
    // Event data stays in place while the event is enabled: a block of its
    // own, reused once the event of a case is disabled again.
    const std::vector<Case> cases = CasesFor(header, header, exact, options_.seededRounds, false);
    ULONG largest = exact;
    for (const Case& c : cases) largest = std::max(largest, c.dataLength);
    auto* data = static_cast<UCHAR*>(t.object->Owner().AllocateLow(largest));
    for (const Case& c : cases) {
        const std::string where = idWhere + " enable " + CaseText(c);
        SeededWords words(MixSeed(options_.seed, where), t.buffers->scratch, Buffers::kScratch);
        SeededWords* seeded = c.kind == SizeCase::Seeded ? &words : nullptr;
        const ULONG capacity = header + 1;
        UCHAR* request = t.buffers->request.Get(capacity);
        BuildRequest(request, c.requestLength, capacity, set, item.EventId, t.node ? KSEVENT_TYPE_TOPOLOGY : 0,
                     t.node, t.nodeId, seeded);
        std::memset(data, 0, largest);
        if (seeded) seeded->Fill(data + sizeof(KSEVENTDATA), largest - sizeof(KSEVENTDATA));
        auto* eventData = reinterpret_cast<KSEVENTDATA*>(data);
        const NTSTATUS status =
            Count(RequestKind::Event, t.object->EnableEvent(request, c.requestLength, eventData, c.dataLength, event),
                  where);
        if (NT_SUCCESS(status))
            Count(RequestKind::Event, t.object->DisableEvent(eventData), idWhere + " disable after " + CaseText(c));
    }
}

void Exerciser::ExerciseTarget(Target& t) {
    const KSAUTOMATION_TABLE* table = t.table;
    if (!table) return;
    const ULONG propertySize = table->PropertyItemSize ? table->PropertyItemSize : sizeof(KSPROPERTY_ITEM);
    const ULONG methodSize = table->MethodItemSize ? table->MethodItemSize : sizeof(KSMETHOD_ITEM);
    const ULONG eventSize = table->EventItemSize ? table->EventItemSize : sizeof(KSEVENT_ITEM);
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& set = table->PropertySets[s];
        if (!set.Set) continue;
        ++tallies_[static_cast<int>(RequestKind::Property)].sets;
        for (ULONG i = 0; i < set.PropertiesCount; ++i)
            ExerciseProperty(t, *set.Set, reinterpret_cast<const UCHAR*>(set.PropertyItem) + size_t(i) * propertySize);
    }
    for (ULONG s = 0; s < table->MethodSetsCount; ++s) {
        const KSMETHOD_SET& set = table->MethodSets[s];
        if (!set.Set) continue;
        ++tallies_[static_cast<int>(RequestKind::Method)].sets;
        for (ULONG i = 0; i < set.MethodsCount; ++i)
            ExerciseMethod(t, *set.Set, reinterpret_cast<const UCHAR*>(set.MethodItem) + size_t(i) * methodSize);
    }
    for (ULONG s = 0; s < table->EventSetsCount; ++s) {
        const KSEVENT_SET& set = table->EventSets[s];
        if (!set.Set) continue;
        ++tallies_[static_cast<int>(RequestKind::Event)].sets;
        for (ULONG i = 0; i < set.EventsCount; ++i)
            ExerciseEvent(t, *set.Set, reinterpret_cast<const UCHAR*>(set.EventItem) + size_t(i) * eventSize);
    }
}

NTSTATUS PinProperty(KsFilter& filter, ULONG pin, ULONG id, std::vector<UCHAR>* result) {
    Application& app = filter.Owner();
    auto* request = static_cast<KSP_PIN*>(app.Allocate(sizeof(KSP_PIN)));
    request->Property.Set = KSPROPSETID_Pin;
    request->Property.Id = id;
    request->Property.Flags = KSPROPERTY_TYPE_GET;
    request->PinId = pin;
    ULONG needed = 0;
    NTSTATUS status = filter.Property(request, sizeof(KSP_PIN), nullptr, 0, &needed);
    if (status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(status)) return status;
    if (needed == 0) return STATUS_NO_MATCH;
    void* data = app.Allocate(needed);
    ULONG returned = 0;
    status = filter.Property(request, sizeof(KSP_PIN), data, needed, &returned);
    if (NT_SUCCESS(status)) result->assign(static_cast<UCHAR*>(data), static_cast<UCHAR*>(data) + returned);
    return status;
}

NTSTATUS OpenPinAtFirstFormat(KsFilter& filter, ULONG pin, std::unique_ptr<KsPin>* created) {
    std::vector<UCHAR> ranges;
    NTSTATUS status = PinProperty(filter, pin, KSPROPERTY_PIN_DATARANGES, &ranges);
    if (!NT_SUCCESS(status)) return status;
    if (ranges.size() < sizeof(KSMULTIPLE_ITEM)) return STATUS_NO_MATCH;
    const auto* items = reinterpret_cast<const KSMULTIPLE_ITEM*>(ranges.data());
    size_t at = sizeof(KSMULTIPLE_ITEM);
    Application& app = filter.Owner();
    status = STATUS_NO_MATCH;
    for (ULONG i = 0; i < items->Count && at + sizeof(KSDATARANGE) <= ranges.size(); ++i) {
        const auto* range = reinterpret_cast<const KSDATARANGE*>(ranges.data() + at);
        if (range->FormatSize < sizeof(KSDATARANGE) || at + range->FormatSize > ranges.size()) break;
        // The format the pin's intersection gives for its own range.
        const ULONG requestSize = sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + range->FormatSize;
        auto* request = static_cast<UCHAR*>(app.Allocate(requestSize));
        auto* pinRequest = reinterpret_cast<KSP_PIN*>(request);
        pinRequest->Property.Set = KSPROPSETID_Pin;
        pinRequest->Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
        pinRequest->Property.Flags = KSPROPERTY_TYPE_GET;
        pinRequest->PinId = pin;
        auto* list = reinterpret_cast<KSMULTIPLE_ITEM*>(pinRequest + 1);
        list->Size = sizeof(KSMULTIPLE_ITEM) + range->FormatSize;
        list->Count = 1;
        std::memcpy(list + 1, range, range->FormatSize);
        at += (range->FormatSize + 7) & ~size_t(7);
        ULONG needed = 0;
        status = filter.Property(request, requestSize, nullptr, 0, &needed);
        if ((status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(status)) || needed < sizeof(KSDATAFORMAT)) continue;
        void* format = app.Allocate(needed);
        ULONG returned = 0;
        status = filter.Property(request, requestSize, format, needed, &returned);
        if (!NT_SUCCESS(status) || returned < sizeof(KSDATAFORMAT)) continue;
        status = filter.CreatePin(pin, format, returned, created);
        if (NT_SUCCESS(status)) return status;
    }
    return status;
}

namespace {

struct NamedCode {
    ULONG code;
    const char* name;
};

// The IR class's device-control codes.
const NamedCode kIrClassCodes[] = {
    {IOCTL_IR_GET_DEV_CAPS, "GET_DEV_CAPS"},
    {IOCTL_IR_GET_EMITTERS, "GET_EMITTERS"},
    {IOCTL_IR_FLASH_RECEIVER, "FLASH_RECEIVER"},
    {IOCTL_IR_RESET_DEVICE, "RESET_DEVICE"},
    {IOCTL_IR_TRANSMIT, "TRANSMIT"},
    {IOCTL_IR_RECEIVE, "RECEIVE"},
    {IOCTL_IR_PRIORITY_RECEIVE, "PRIORITY_RECEIVE"},
    {IOCTL_IR_HANDSHAKE, "HANDSHAKE"},
    {IOCTL_IR_ENTER_PRIORITY_RECEIVE, "ENTER_PRIORITY_RECEIVE"},
    {IOCTL_IR_EXIT_PRIORITY_RECEIVE, "EXIT_PRIORITY_RECEIVE"},
    {IOCTL_IR_USER_OPEN, "USER_OPEN"},
    {IOCTL_IR_USER_CLOSE, "USER_CLOSE"},
    {IOCTL_IR_SET_WAKE_PATTERN, "SET_WAKE_PATTERN"},
};

// The sizes each code is sent with, as input and as output: every size up
// to past the class's headers (24 and 32 bytes), and around a receive's
// largest record (its 100 bytes of durations behind either header).
std::vector<ULONG> ControlSizes() {
    std::vector<ULONG> sizes;
    for (ULONG s = 0; s <= IR_CLASS_PRIORITY_RECEIVE_HEADER + 8; ++s) sizes.push_back(s);
    for (ULONG header : {IR_CLASS_RECEIVE_HEADER - 4, IR_CLASS_PRIORITY_RECEIVE_HEADER})
        for (ULONG s = header + IR_CLASS_MAX_RECEIVE_BYTES - 1; s <= header + IR_CLASS_MAX_RECEIVE_BYTES + 4; ++s)
            sizes.push_back(s);
    return sizes;
}
constexpr ULONG kControlSeeded = IR_CLASS_PRIORITY_RECEIVE_HEADER + IR_CLASS_MAX_RECEIVE_BYTES;

} // namespace

void Exerciser::ExerciseDeviceControl(Application& app, platform::PnpDevice* device) {
    Tally& tally = tallies_[static_cast<int>(RequestKind::DeviceControl)];
    ++tally.sets;
    UCHAR* scratch = static_cast<UCHAR*>(app.AllocateLow(Buffers::kScratch));
    struct ControlCase {
        std::string name;
        ULONG input, output;
        bool seeded;
        void* inputPointer;  // null: the buffer; else this pointer
        void* outputPointer;
    };
    void* const none = reinterpret_cast<void*>(uintptr_t{1});
    constexpr ULONG kLargest = 4096;
    UCHAR* input = static_cast<UCHAR*>(app.AllocateLow(kLargest));
    UCHAR* output = static_cast<UCHAR*>(app.AllocateLow(kLargest));
    for (const NamedCode& code : kIrClassCodes) {
        ++tally.ids;
        std::vector<ControlCase> cases;
        for (ULONG s : ControlSizes()) cases.push_back({"input " + std::to_string(s), s, 0, false, nullptr, nullptr});
        for (ULONG s : ControlSizes())
            if (s) cases.push_back({"output " + std::to_string(s), 0, s, false, nullptr, nullptr});
        cases.push_back({"oversized", kLargest, kLargest, false, nullptr, nullptr});
        cases.push_back({"null input", 16, 16, false, none, nullptr});
        cases.push_back({"null output", 16, 16, false, nullptr, none});
        cases.push_back({"unmapped input", 16, 16, false, kUnmapped, nullptr});
        cases.push_back({"unmapped output", 16, 16, false, nullptr, kUnmapped});
        for (unsigned r = 0; r < options_.seededRounds; ++r)
            cases.push_back({"seeded " + std::to_string(r), kControlSeeded, kControlSeeded, true, nullptr, nullptr});
        for (const ControlCase& c : cases) {
            const std::string where = board_ + " device-control " + code.name + " " + c.name + " (input " +
                                      std::to_string(c.input) + ", output " + std::to_string(c.output) + ")";
            SeededWords words(MixSeed(options_.seed, where), scratch, Buffers::kScratch);
            // The buffers are reused: a request the driver keeps is back (or
            // reported and its buffers left to it) before the next one.
            std::memset(input, 0, kLargest);
            std::memset(output, 0, kLargest);
            if (c.seeded) {
                words.Fill(input, c.input);
                words.Fill(output, c.output);
            }
            void* in = c.inputPointer == none ? nullptr : c.inputPointer ? c.inputPointer : input;
            void* out = c.outputPointer == none ? nullptr : c.outputPointer ? c.outputPointer : output;
            std::unique_ptr<platform::ksclient::PendingDeviceControl> pending;
            NTSTATUS status = platform::ksclient::StartDeviceControl(app, device->PhysicalDeviceObject(), nullptr,
                                                                    code.code, in, c.input, out, c.output, &pending);
            if (status == STATUS_PENDING && pending) {
                // A request the driver keeps (a receive) is cancelled: it
                // must come back.
                pending->Cancel();
                if (!pending->Wait(5000)) {
                    findings_.push_back({where, "a cancelled request did not come back"});
                    pending.release(); // its buffers stay the driver's; never freed
                    input = static_cast<UCHAR*>(app.AllocateLow(kLargest));
                    output = static_cast<UCHAR*>(app.AllocateLow(kLargest));
                    continue;
                }
                status = pending->Status();
            }
            Count(RequestKind::DeviceControl, status, where);
        }
    }
}

void Exerciser::ExerciseCard(platform::PnpDevice* device, const std::string& board) {
    board_ = board;
    const std::vector<tools::CardFilter> filters = tools::CardFilters(device);
    Application app(options_.process, options_.rights);
    Buffers buffers(app);
    if (options_.filter.empty()) ExerciseDeviceControl(app, device);
    for (size_t f = 0; f < filters.size(); ++f) {
        const tools::CardFilter& card = filters[f];
        const std::string number = std::to_string(f + 1);
        if (!options_.filter.empty() && options_.filter != number && options_.filter != card.name) continue;
        const std::string filterWhere = "filter " + number + " \"" + card.name + "\"";
        std::unique_ptr<KsFilter> filter;
        const NTSTATUS opened = card.link.empty() ? STATUS_OBJECT_NAME_NOT_FOUND : KsFilter::Open(app, card.link, &filter);
        if (!NT_SUCCESS(opened)) {
            findings_.push_back({board_ + " " + filterWhere, "did not open: " + StatusName(opened)});
            continue;
        }
        ++filtersOpened_;
        filterNames_.push_back(number + " \"" + card.name + "\"");
        auto* ksFilter = static_cast<PKSFILTER>(KsGetObjectFromFileObject(filter->FileObject()));
        const KSFILTER_DESCRIPTOR* descriptor = ksFilter ? ksFilter->Descriptor : nullptr;
        if (!descriptor) continue;

        Target self{filter.get(), &buffers, filterWhere, descriptor->AutomationTable};
        ExerciseTarget(self);
        // What the framework answers on every filter (the pin and topology
        // sets) reaches the driver too: a pin's data intersection handler,
        // its instance counts.
        Target framework{filter.get(), &buffers, filterWhere + " framework",
                         platform::KsTestFrameworkTable(KsObjectTypeFilter)};
        ExerciseTarget(framework);
        const ULONG nodeSize = descriptor->NodeDescriptorSize ? descriptor->NodeDescriptorSize : sizeof(KSNODE_DESCRIPTOR);
        for (ULONG n = 0; n < descriptor->NodeDescriptorsCount; ++n) {
            const auto* node = reinterpret_cast<const KSNODE_DESCRIPTOR*>(
                reinterpret_cast<const UCHAR*>(descriptor->NodeDescriptors) + size_t(n) * nodeSize);
            Target target{filter.get(), &buffers, filterWhere + " node " + std::to_string(n), node->AutomationTable,
                          true, n};
            ExerciseTarget(target);
        }
        if (!options_.pins) continue;
        const ULONG pinSize = descriptor->PinDescriptorSize ? descriptor->PinDescriptorSize : sizeof(KSPIN_DESCRIPTOR_EX);
        for (ULONG p = 0; p < descriptor->PinDescriptorsCount; ++p) {
            const auto* pinDescriptor = reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
                reinterpret_cast<const UCHAR*>(descriptor->PinDescriptors) + size_t(p) * pinSize);
            if (pinDescriptor->PinDescriptor.Communication == KSPIN_COMMUNICATION_NONE) continue;
            const std::string pinWhere = filterWhere + " pin " + std::to_string(p);
            ExerciseFormats(*filter, p, pinWhere, buffers.scratch, Buffers::kScratch);
            std::unique_ptr<KsPin> pin;
            if (!NT_SUCCESS(OpenPinAtFirstFormat(*filter, p, &pin))) {
                ++pinsRefused_;
                continue;
            }
            ++pinsCreated_;
            Target target{pin.get(), &buffers, pinWhere, pinDescriptor->AutomationTable};
            ExerciseTarget(target);
            Target connection{pin.get(), &buffers, pinWhere + " framework",
                              platform::KsTestFrameworkTable(KsObjectTypePin)};
            ExerciseTarget(connection);
            pin->SetState(KSSTATE_STOP);
        }
    }
}

void Exerciser::PrintTable(std::ostream& out) const {
    const char* names[] = {"property", "method", "event", "control", "create"};
    char line[160];
    std::snprintf(line, sizeof(line), "%-9s %6s %6s %10s  %s\n", "kind", "sets", "ids", "requests", "refusals by status");
    out << line;
    for (int k = 0; k < kRequestKinds; ++k) {
        const Tally& t = tallies_[k];
        std::string refusals;
        for (const auto& [status, count] : t.refusals)
            refusals += (refusals.empty() ? "" : ", ") + StatusName(status) + " " + std::to_string(count);
        std::snprintf(line, sizeof(line), "%-9s %6llu %6llu %10llu  ", names[k],
                      static_cast<unsigned long long>(t.sets), static_cast<unsigned long long>(t.ids),
                      static_cast<unsigned long long>(t.requests));
        out << line << (refusals.empty() ? "-" : refusals) << "\n";
    }
}

} // namespace ocq::exerciser
