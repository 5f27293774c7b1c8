// The request exerciser: every property, method and event a started card's
// filters, pins and nodes offer, sent as an application sends it, valid or
// not.
//
// What is sent is read from the driver's own descriptors (the automation
// tables of each filter, of each node and of each pin the filter lets an
// application create), never from a list of ours. Each id goes out as get,
// set and basic support (a method as itself and basic support, an event as
// enable) with the exact size the item declares, every smaller size, an
// oversized buffer, a null and an unmapped buffer pointer, a request one byte
// short, request tails and data from a seeded generator (bounds of a word
// and of the application's buffers, random words), and texts and counts
// (a run of characters of each length that matters, with or without a
// terminator and behind the names applications send; a count of records
// larger than the buffer) in the request and in its data. The framework's own
// property sets of filters and pins go through the same cases, and each
// pin's formats through their own (ExerciserFormats.cpp).
//
// The device-control codes of the IR class (the card's infrared port, reached
// through the device, not a filter) go through the same cases: every input
// and output size up to past the class's largest record, oversized, null and
// unmapped buffers and seeded contents; a request the driver keeps is
// cancelled and must come back.
//
// It asserts only what the system promises for any request: the process
// lives (and the sanitizers stay quiet), the status is one the platform
// documents for these requests, and a refused set leaves the object as it was
// (a get after it returns what the get returned before). Each broken promise
// becomes a Finding with what is needed to replay it.
#pragma once

#include "platform/ks/client/KsClient.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ocq::platform {
class PnpDevice;
}

namespace ocq::exerciser {

struct ExerciseOptions {
    uint64_t seed = 1;
    // Requests with seeded request tails and data per id and request kind.
    unsigned seededRounds = 4;
    // Only the filter of this friendly name or number (empty: every filter).
    std::string filter;
    // The application's process id and trust (the load-driver privilege
    // opens the private sets' deeper paths).
    platform::ProcessId process = 1;
    platform::ksclient::Rights rights = platform::ksclient::Rights::LoadDriver;
    // Pins are created and exercised too (each one the filter lets an
    // application create at the format its ranges intersect to).
    bool pins = true;
    // Texts (names, URLs, unterminated, up to 64 KiB) and counts of records
    // larger than the buffer in every property and method request and its
    // data; every length up to past the item's fixed part and around each
    // buffer size in the long run, the edges only in the short one.
    bool textCases = true;
    bool fullTextLengths = false;
    // Every data range of a pin cut short at every size (the long run); the
    // short run cuts a range laid out as an earlier one of its pin at every
    // eighth size only (ExerciserFormats.cpp).
    bool everyRangeCut = false;
};

enum class RequestKind { Property, Method, Event, DeviceControl, PinCreate };
constexpr int kRequestKinds = 5;

struct Tally {
    uint64_t sets = 0;
    uint64_t ids = 0;
    uint64_t requests = 0;
    std::map<NTSTATUS, uint64_t> refusals; // by status
};

struct Finding {
    std::string where;  // board, filter, object, set, id, kind, case
    std::string what;   // the promise that broke
};

class Exerciser {
public:
    explicit Exerciser(const ExerciseOptions& options) : options_(options) {}

    // Opens every filter of the started card as the options' application and
    // exercises it. `board` names the card in findings.
    void ExerciseCard(platform::PnpDevice* device, const std::string& board);

    const Tally& TallyOf(RequestKind kind) const { return tallies_[static_cast<int>(kind)]; }
    const std::vector<Finding>& Findings() const { return findings_; }
    // Filters opened, pins created, pins the filter refused to create.
    unsigned FiltersOpened() const { return filtersOpened_; }
    unsigned PinsCreated() const { return pinsCreated_; }
    unsigned PinsRefused() const { return pinsRefused_; }
    // The filters exercised, as "N \"friendly name\"".
    const std::vector<std::string>& FiltersExercised() const { return filterNames_; }

    // The table: per kind sets, ids, requests, refusals by status.
    void PrintTable(std::ostream& out) const;

    // Whether a status is one the platform documents for property, method
    // and event requests.
    static bool DocumentedStatus(NTSTATUS status);
    static std::string StatusName(NTSTATUS status);

private:
    struct Target;
    struct Buffers;
    void ExerciseTarget(Target& target);
    void ExerciseProperty(Target& target, const GUID& set, const void* item);
    void ExerciseMethod(Target& target, const GUID& set, const void* item);
    void ExerciseEvent(Target& target, const GUID& set, const void* item);
    void ExerciseDeviceControl(platform::ksclient::Application& app, platform::PnpDevice* device);
    void ExerciseFormats(platform::ksclient::KsFilter& filter, ULONG pin, const std::string& where,
                         const UCHAR* scratch, size_t scratchSize);
    NTSTATUS Count(RequestKind kind, NTSTATUS status, const std::string& where);

    ExerciseOptions options_;
    Tally tallies_[kRequestKinds];
    std::vector<Finding> findings_;
    std::vector<std::string> filterNames_;
    std::string board_;
    unsigned filtersOpened_ = 0, pinsCreated_ = 0, pinsRefused_ = 0;
};

// A 64-bit mix of a seed and a text (the same inputs give the same value
// everywhere), so that each id's seeded requests do not depend on the order
// the others ran in.
uint64_t MixSeed(uint64_t seed, const std::string& text);

// A pin property of the filter (a KSP_PIN request) into a buffer sized by a
// first query.
NTSTATUS PinProperty(platform::ksclient::KsFilter& filter, ULONG pin, ULONG id, std::vector<UCHAR>* result);

// Creates the filter's pin `pin` at the first format its data ranges
// intersect to, as an application would.
NTSTATUS OpenPinAtFirstFormat(platform::ksclient::KsFilter& filter, ULONG pin,
                              std::unique_ptr<platform::ksclient::KsPin>* created);

} // namespace ocq::exerciser
