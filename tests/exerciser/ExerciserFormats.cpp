// The formats an application hands a pin: each of the pin's data ranges in
// a data intersection request, and the format a range intersects to in a pin
// creation and in a set of a created pin's connection format. Each goes out
// whole, cut short at every size past the common header (with the size
// field saying so), with a size field that claims more than was sent,
// oversized, and with seeded bodies. The major format, subformat and
// specifier stay the pin's own, so that every request gets past the
// framework's type match to the pin's own handlers, which must then judge
// the size and the fields themselves.
//
// A pin created at a changed format is run and stopped again: a format the
// driver accepts must also stream (or be refused when the pin starts).
//
// An intersection request and a format set's data go out in application
// memory of exactly the size sent, so that a read or write a byte past what
// the request says meets the end of the application's memory (the sanitizer
// build reports it) rather than spare bytes behind it.
//
// In the short run a pin's range laid out as an earlier range of the pin (the
// same size, major format, subformat and specifier) is cut short at every
// eighth size and one byte short only: its cuts meet the size checks the
// earlier range's cuts at every size met. (An HDMI receiver's format is read
// over I2C in every intersection: ten ranges cut at every size took most of
// an HD card's pass.)
#include "tests/exerciser/Exerciser.h"

#include "platform/ks.h"
#include "platform/testing/CallerContext.h"
#include "tests/exerciser/SeededWords.h"

#include <algorithm>
#include <cstring>

namespace ocq::exerciser {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

namespace {

// KSDATARANGE and KSDATAFORMAT share this header; FormatSize leads both.
constexpr ULONG kFormatHeader = sizeof(KSDATAFORMAT);
static_assert(sizeof(KSDATARANGE) == sizeof(KSDATAFORMAT));

// The intersection answer buffer; formats are far smaller.
constexpr ULONG kAnswerBytes = 4096;

struct Variant {
    std::string name;
    std::vector<UCHAR> bytes;
};

// Application memory of exactly the bytes given: its own heap block,
// registered as the application's for the object's life.
class ExactBuffer {
public:
    ExactBuffer(const Application& app, size_t bytes)
        : bytes_(bytes), registration_(app.Id(), bytes_.data(), bytes_.size()) {}
    UCHAR* Data() { return bytes_.data(); }
    ULONG Size() const { return static_cast<ULONG>(bytes_.size()); }

private:
    std::vector<UCHAR> bytes_;
    platform::UserMemoryRegistration registration_;
};

std::vector<UCHAR> WithFormatSize(std::vector<UCHAR> bytes, size_t formatSize) {
    const auto size = static_cast<ULONG>(formatSize);
    std::memcpy(bytes.data(), &size, sizeof(size));
    return bytes;
}

// The cuts go at every size, or (cutStride above 1) at every cutStride-th
// size past the header and one byte short.
std::vector<Variant> VariantsOf(const std::vector<UCHAR>& whole, uint64_t seed, const std::string& where,
                                unsigned rounds, const UCHAR* scratch, size_t scratchSize, size_t cutStride = 1) {
    std::vector<Variant> variants;
    variants.push_back({"whole", whole});
    for (size_t size = kFormatHeader; size < whole.size(); ++size) {
        if ((size - kFormatHeader) % cutStride != 0 && size + 1 != whole.size()) continue;
        variants.push_back({"cut " + std::to_string(size),
                            WithFormatSize(std::vector<UCHAR>(whole.begin(), whole.begin() + size), size)});
    }
    variants.push_back({"claims " + std::to_string(whole.size() + 8), WithFormatSize(whole, whole.size() + 8)});
    std::vector<UCHAR> oversized = whole;
    oversized.resize(whole.size() + 64, 0);
    variants.push_back({"oversized", WithFormatSize(oversized, oversized.size())});
    for (unsigned r = 0; r < rounds && whole.size() > kFormatHeader; ++r) {
        const std::string name = "seeded " + std::to_string(r);
        std::vector<UCHAR> body = whole;
        SeededWords words(MixSeed(seed, where + " " + name), scratch, scratchSize);
        words.Fill(body.data() + kFormatHeader, body.size() - kFormatHeader);
        variants.push_back({name, body});
    }
    return variants;
}

// The pin's data ranges, each as its bytes.
std::vector<std::vector<UCHAR>> RangesOf(KsFilter& filter, ULONG pin) {
    std::vector<std::vector<UCHAR>> ranges;
    std::vector<UCHAR> list;
    if (!NT_SUCCESS(PinProperty(filter, pin, KSPROPERTY_PIN_DATARANGES, &list)) ||
        list.size() < sizeof(KSMULTIPLE_ITEM))
        return ranges;
    const auto* items = reinterpret_cast<const KSMULTIPLE_ITEM*>(list.data());
    size_t at = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < items->Count && at + sizeof(KSDATARANGE) <= list.size(); ++i) {
        const auto* range = reinterpret_cast<const KSDATARANGE*>(list.data() + at);
        if (range->FormatSize < sizeof(KSDATARANGE) || at + range->FormatSize > list.size()) break;
        ranges.emplace_back(list.data() + at, list.data() + at + range->FormatSize);
        at += (range->FormatSize + 7) & ~size_t(7);
    }
    return ranges;
}

// Two ranges of one layout: the same size, major format, subformat and
// specifier.
bool SameLayout(const std::vector<UCHAR>& a, const std::vector<UCHAR>& b) {
    if (a.size() != b.size()) return false;
    const auto* x = reinterpret_cast<const KSDATARANGE*>(a.data());
    const auto* y = reinterpret_cast<const KSDATARANGE*>(b.data());
    return IsEqualGUID(x->MajorFormat, y->MajorFormat) && IsEqualGUID(x->SubFormat, y->SubFormat) &&
           IsEqualGUID(x->Specifier, y->Specifier);
}

// The short run's cuts of a range laid out as an earlier one of its pin.
constexpr size_t kLaterRangeCutStride = 8;

// One intersection request for one range: the pin request, the one-item
// list and the range, in a block of exactly that size.
NTSTATUS Intersect(KsFilter& filter, ULONG pin, const std::vector<UCHAR>& range, void* answer, ULONG answerLength,
                   ULONG* returned) {
    ExactBuffer request(filter.Owner(), sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + range.size());
    auto* pinRequest = reinterpret_cast<KSP_PIN*>(request.Data());
    pinRequest->Property.Set = KSPROPSETID_Pin;
    pinRequest->Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    pinRequest->Property.Flags = KSPROPERTY_TYPE_GET;
    pinRequest->PinId = pin;
    auto* list = reinterpret_cast<KSMULTIPLE_ITEM*>(pinRequest + 1);
    list->Size = static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + range.size());
    list->Count = 1;
    std::memcpy(list + 1, range.data(), range.size());
    return filter.Property(request.Data(), request.Size(), answer, answerLength, returned);
}

} // namespace

void Exerciser::ExerciseFormats(KsFilter& filter, ULONG pin, const std::string& where, const UCHAR* scratch,
                                size_t scratchSize) {
    const std::vector<std::vector<UCHAR>> ranges = RangesOf(filter, pin);
    if (ranges.empty()) return;
    Application& app = filter.Owner();
    auto* answer = static_cast<UCHAR*>(app.Allocate(kAnswerBytes));
    const std::string base = board_ + " " + where;
    Tally& properties = tallies_[static_cast<int>(RequestKind::Property)];

    // The data ranges, in intersection requests: a size query and a read.
    std::vector<UCHAR> format; // what the pin's first range intersects to, whole
    for (size_t r = 0; r < ranges.size(); ++r) {
        ++properties.ids;
        const std::string rangeWhere = base + " intersection of range " + std::to_string(r);
        const bool laidOutBefore =
            std::any_of(ranges.begin(), ranges.begin() + r,
                        [&](const std::vector<UCHAR>& earlier) { return SameLayout(earlier, ranges[r]); });
        const size_t cutStride = laidOutBefore && !options_.everyRangeCut ? kLaterRangeCutStride : 1;
        for (const Variant& variant : VariantsOf(ranges[r], options_.seed, rangeWhere, options_.seededRounds, scratch,
                                                 scratchSize, cutStride)) {
            const std::string caseWhere = rangeWhere + " " + variant.name;
            ULONG needed = 0;
            Count(RequestKind::Property, Intersect(filter, pin, variant.bytes, nullptr, 0, &needed),
                  caseWhere + " (size query)");
            ULONG returned = 0;
            const NTSTATUS status = Count(
                RequestKind::Property,
                Intersect(filter, pin, variant.bytes, answer, kAnswerBytes, &returned), caseWhere);
            if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && returned > kAnswerBytes)
                findings_.push_back({caseWhere, "returned " + std::to_string(returned) + " bytes into a buffer of " +
                                                    std::to_string(kAnswerBytes)});
            if (format.empty() && variant.name == "whole" && status == STATUS_SUCCESS &&
                returned >= sizeof(KSDATAFORMAT) && returned <= kAnswerBytes)
                format.assign(answer, answer + returned);
        }
    }
    if (format.empty()) return;

    // The format, in pin creations; a pin made is run and closed.
    Tally& creations = tallies_[static_cast<int>(RequestKind::PinCreate)];
    ++creations.ids;
    const std::string createWhere = base + " create";
    const std::vector<Variant> formats =
        VariantsOf(format, options_.seed, createWhere, options_.seededRounds, scratch, scratchSize);
    for (const Variant& variant : formats) {
        const std::string caseWhere = createWhere + " " + variant.name;
        std::unique_ptr<KsPin> created;
        const NTSTATUS status =
            Count(RequestKind::PinCreate,
                  filter.CreatePin(pin, variant.bytes.data(), static_cast<ULONG>(variant.bytes.size()), &created),
                  caseWhere);
        if (!NT_SUCCESS(status) || !created) continue;
        Count(RequestKind::PinCreate, created->SetState(KSSTATE_RUN), caseWhere + " run");
        Count(RequestKind::PinCreate, created->SetState(KSSTATE_STOP), caseWhere + " stop");
    }

    // The format, in sets of a created pin's connection format: a refused set
    // leaves the format a get returns as it was.
    std::unique_ptr<KsPin> created;
    if (!NT_SUCCESS(filter.CreatePin(pin, format.data(), static_cast<ULONG>(format.size()), &created)) || !created)
        return;
    ++properties.ids;
    auto* property = static_cast<KSPROPERTY*>(app.Allocate(sizeof(KSPROPERTY)));
    auto current = [&](std::vector<UCHAR>* out) {
        *property = {};
        property->Set = KSPROPSETID_Connection;
        property->Id = KSPROPERTY_CONNECTION_DATAFORMAT;
        property->Flags = KSPROPERTY_TYPE_GET;
        ULONG returned = 0;
        const NTSTATUS status = created->Property(property, sizeof(KSPROPERTY), answer, kAnswerBytes, &returned);
        if (NT_SUCCESS(status)) out->assign(answer, answer + std::min<ULONG>(returned, kAnswerBytes));
        return status;
    };
    const std::string setWhere = base + " set format";
    for (const Variant& variant : VariantsOf(format, options_.seed, setWhere, options_.seededRounds, scratch,
                                             scratchSize)) {
        const std::string caseWhere = setWhere + " " + variant.name;
        std::vector<UCHAR> before, after;
        Count(RequestKind::Property, current(&before), caseWhere + " (get before)");
        *property = {};
        property->Set = KSPROPSETID_Connection;
        property->Id = KSPROPERTY_CONNECTION_DATAFORMAT;
        property->Flags = KSPROPERTY_TYPE_SET;
        ExactBuffer data(app, variant.bytes.size());
        std::memcpy(data.Data(), variant.bytes.data(), variant.bytes.size());
        ULONG returned = 0;
        const NTSTATUS status = Count(
            RequestKind::Property, created->Property(property, sizeof(KSPROPERTY), data.Data(), data.Size(), &returned),
            caseWhere);
        if (NT_SUCCESS(status)) continue;
        if (!NT_SUCCESS(Count(RequestKind::Property, current(&after), caseWhere + " (get after)")))
            findings_.push_back({caseWhere, "refused set (" + StatusName(status) +
                                                ") and the get of the format that worked before it now fails"});
        else if (after != before)
            findings_.push_back({caseWhere, "refused set (" + StatusName(status) + ") changed the pin's format"});
    }
}

} // namespace ocq::exerciser
