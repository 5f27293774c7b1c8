/*
 * Parses --fe-tune options and runs them by calling a path's front end directly. ParseFrontEndTune
 * splits the text, finds the standard in kStandards, fills the request with that standard's
 * defaults and then overwrites single words by name. RunFrontEndTunes checks the paths of the
 * parsed tunes, then powers on, tunes, waits and reads the status for each in order. The parser,
 * its error messages and the usage text share the word tables, so a name added there shows up in
 * all three. Parsing touches no hardware; whether a path exists is tested only at the run.
 */
#include "tools/ocqsim/FrontEndTunes.h"

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterfaceIds.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEnd.h"
#include "platform/bda.h"
#include "platform/device/Clock.h"
#include "tools/ocqsim/DigitalTuning.h"

#include <charconv>
#include <cstddef>
#include <iterator>

namespace ocq::tools {

namespace {

struct WordName {
    const char* name;
    uint32_t word;
};

// The words of each request record by their names.
constexpr WordName kAtscWords[] = {{"frequency", 0}, {"modulation", 1}};
// Shared by dvbt, isdbt and dmbth. Here as in the other tables the frequency is word 0, which the
// parser and FillDefaults count on.
constexpr WordName kOfdmWords[] = {
    {"frequency", 0},       {"multiplier", 1},     {"bandwidth", 2},         {"modulation", 3},
    {"innerfecmethod", 4},  {"innerfecrate", 5},   {"outerfecmethod", 6},    {"outerfecrate", 7},
    {"spectralinversion", 8}, {"guardinterval", 9}, {"transmissionmode", 10},
};
constexpr WordName kCableWords[] = {
    {"frequency", 0},      {"modulation", 1},   {"innerfecmethod", 2}, {"innerfecrate", 3},
    {"outerfecmethod", 4}, {"outerfecrate", 5}, {"symbolrate", 6},     {"spectralinversion", 7},
    {"bandwidth", 8},
};
// An index here and the field of that meaning in request->Satellite must be the same word, since
// FillDefaults writes by field and the parser by index: loflow=9750000 has to replace the default
// in LofLow.
constexpr WordName kSatelliteWords[] = {
    {"frequency", 0},     {"multiplier", 1},         {"polarisation", 2},   {"bandwidth", 3},
    {"range", 4},         {"transponder", 5},        {"modulation", 6},     {"innerfecmethod", 7},
    {"innerfecrate", 8},  {"outerfecmethod", 9},     {"outerfecrate", 10},  {"symbolrate", 11},
    {"spectralinversion", 12}, {"pilot", 13},        {"reserved", 14},      {"lofhigh", 15},
    {"loflow", 16},       {"lofswitch", 17},         {"diseqcenable", 18},  {"diseqcsource", 19},
    {"toneburst", 20},    {"diseqcrepeats", 21},
};
constexpr WordName kAnalogWords[] = {
    {"frequency", 0}, {"country", 1}, {"videostandard", 2}, {"detect", 3}};

// NotSet fills the words after the frequency with FE_VALUE_NOT_SET, Zero with 0; Satellite fills
// with 0 too and then sets the DiSEqC source and repeats to 1.
enum class Defaults { NotSet, Zero, Satellite };

struct StandardEntry {
    const char* name;
    uint32_t standard;
    const WordName* words;
    size_t wordCount;
    Defaults defaults;
};

// N is deduced from the table, so wordCount follows when a word is added. The entry keeps only a
// pointer, so the table must outlive it, as the namespace-scope tables do.
template <size_t N>
constexpr StandardEntry Entry(const char* name, uint32_t standard, const WordName (&words)[N],
                              Defaults defaults) {
    return {name, standard, words, N, defaults};
}

// A new standard also needs its name in the unknown-standard message and in the usage text, which
// spell the list out.
const StandardEntry kStandards[] = {
    Entry("atsc", TUNER_STANDARD_ATSC, kAtscWords, Defaults::NotSet),
    Entry("dvbt", TUNER_STANDARD_DVBT, kOfdmWords, Defaults::NotSet),
    Entry("dvbc", TUNER_STANDARD_DVBC, kCableWords, Defaults::NotSet),
    Entry("dvbs", TUNER_STANDARD_DVBS, kSatelliteWords, Defaults::Satellite),
    Entry("fm", TUNER_STANDARD_FM, kAnalogWords, Defaults::Zero),
    Entry("analog", TUNER_STANDARD_ANALOG_TV, kAnalogWords, Defaults::Zero),
    Entry("isdbt", TUNER_STANDARD_ISDBT, kOfdmWords, Defaults::NotSet),
    Entry("dmbth", TUNER_STANDARD_DMBTH, kOfdmWords, Defaults::NotSet),
};

// Accepts decimal or 0x hex, and only if the whole text is used up: "0x1F" gives 31, while "12a",
// "-1", "0x" and "4294967296" are refused. A refusal may still change *value: "12a" stores 12
// before the trailing letter is noticed.
bool ParseNumber(std::string_view text, uint32_t* value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Empty fields are kept, so "1,atsc," yields three parts and ParseNumber then refuses the empty
// frequency. The parts are views into text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (comma == std::string_view::npos) return parts;
        start = comma + 1;
    }
}

std::string WordNames(const StandardEntry& entry) {
    std::string names;
    for (size_t i = 0; i < entry.wordCount; ++i) {
        if (i) names += ' ';
        names += entry.words[i].name;
    }
    return names;
}

void FillDefaults(const StandardEntry& entry, TuneRequest* request) {
    *request = TuneRequest{};
    // The size is in bytes; the division gives the number of words this standard's request has,
    // and only those are filled.
    const uint32_t words = TuneRequestSize(entry.standard) / sizeof(ULONG);
    // Starts at 1 because the frequency has no default; the parser stores it right after this
    // call.
    for (uint32_t i = 1; i < words; ++i)
        request->Words[i] = entry.defaults == Defaults::NotSet ? FE_VALUE_NOT_SET : 0;
    if (entry.defaults == Defaults::Satellite) {
        request->Satellite.DiseqcSource = 1;
        request->Satellite.DiseqcRepeats = 1;
    }
    // The values a tune through the network tuner filters takes when it
    // names none (--tune-digital): 8-VSB; 256-QAM at 6,900 ksymbol/s;
    // vertical at 27,500 ksymbol/s through a universal LNB.
    switch (entry.standard) {
    // These values must follow the fill loop, which would overwrite them, and precede the parser's
    // assignments, so that a modulation=VALUE in the option still wins.
    case TUNER_STANDARD_ATSC: request->Atsc.Modulation = BDA_MOD_8VSB; break;
    case TUNER_STANDARD_DVBC:
        request->Cable.Modulation = BDA_MOD_256QAM;
        request->Cable.SymbolRate = kCableSymbolRateKsps;
        break;
    case TUNER_STANDARD_DVBS:
        request->Satellite.Polarisation = kSatellitePolarisation;
        request->Satellite.SymbolRate = kSatelliteSymbolRateKsps;
        request->Satellite.LofLow = kLnbLowKhz;
        request->Satellite.LofHigh = kLnbHighKhz;
        request->Satellite.LofSwitch = kLnbSwitchKhz;
        break;
    default: break;
    }
}

// "1" for a good reading, "-(19)" for a status call that failed.
std::string Reading(RESULT result, ULONG value) {
    return result == RES_OK ? std::to_string(value) : "-(" + std::to_string(result) + ")";
}

// The same for a signed figure (strength may be below 0).
std::string SignedReading(RESULT result, ULONG value) {
    // The status arrives as an unsigned word, so 0xFFFFFFFB is shown as -5.
    return result == RES_OK ? std::to_string(static_cast<LONG>(value)) : Reading(result, value);
}

// The bridge's transport-stream inputs as clock consumers (kind 32, inputs
// 8 and 9). A digital tune on a 5631 front end goes ahead only while an
// input its clock block assigns is running, as it is under a running
// transport-stream capture pin; the tool runs them around its digital tunes.
class TsInputClocks {
public:
    TsInputClocks(const PathRecord& path, uint32_t standard) {
        // For other standards no input is marked acquired, so the destructor has nothing to
        // release.
        if (standard != TUNER_STANDARD_DVBT && standard != TUNER_STANDARD_DVBS) return;
        PVOID clock = nullptr;
        // Without a bridge or a clock interface the object stays idle and the tune goes ahead
        // without it.
        if (!path.bridge || path.bridge->GetInterface(INTERFACE_ID_CLOCK, 0, &clock) != RES_OK || !clock)
            return;
        clock_ = static_cast<CClockManager5631*>(clock);
        // Each input is noted on its own: if only input 8 is granted, only input 8 is released.
        for (size_t i = 0; i < std::size(kInputs); ++i)
            acquired_[i] = clock_->AcquireClock(kKind, kInputs[i]) == RES_OK;
    }
    ~TsInputClocks() {
        for (size_t i = 0; i < std::size(kInputs); ++i)
            if (acquired_[i]) clock_->ReleaseClock(kKind, kInputs[i]);
    }
    // A copy would release the same clocks a second time.
    TsInputClocks(const TsInputClocks&) = delete;
    TsInputClocks& operator=(const TsInputClocks&) = delete;

private:
    static constexpr ULONG kKind = 32;
    static constexpr ULONG kInputs[2] = {8, 9};
    CClockManager5631* clock_ = nullptr;
    bool acquired_[2] = {false, false};
};

} // namespace

// Returns false at the first bad field with *error set; *tune has been reset by then and may be
// half filled, so use it only after true. "1,dvbc,650000000,symbolrate=6875" ends with path 1,
// word 0 at 650000000, word 6 at 6875 and the other words at the dvbc defaults.
bool ParseFrontEndTune(std::string_view text, FrontEndTune* tune, std::string* error) {
    *tune = FrontEndTune{};
    tune->text = std::string(text);
    const std::vector<std::string_view> parts = Split(text);
    const std::string option = "--fe-tune '" + std::string(text) + "'";
    if (parts.size() < 3) {
        *error = option + " needs PATH,STANDARD,FREQUENCY";
        return false;
    }
    uint32_t path = 0;
    if (!ParseNumber(parts[0], &path)) {
        *error = option + ": the path '" + std::string(parts[0]) + "' is not a number";
        return false;
    }
    const StandardEntry* entry = nullptr;
    // The match is exact, so "ATSC" is an unknown standard.
    for (const StandardEntry& e : kStandards)
        if (parts[1] == e.name) entry = &e;
    if (!entry) {
        *error = option + ": unknown standard '" + std::string(parts[1]) +
                 "' (atsc, dvbt, dvbc, dvbs, fm, analog, isdbt, dmbth)";
        return false;
    }
    tune->path = path;
    tune->standardName = entry->name;
    tune->standard = entry->standard;
    tune->size = TuneRequestSize(entry->standard);
    // Must run before the frequency and the assignments are stored, since it resets the whole
    // request.
    FillDefaults(*entry, &tune->request);
    if (!ParseNumber(parts[2], &tune->request.Words[0])) {
        *error = option + ": the frequency '" + std::string(parts[2]) + "' is not a 32-bit number";
        return false;
    }
    // Assignments apply from left to right, and a repeated name keeps its last value. Even
    // frequency can be named here and then replaces the third field.
    for (size_t i = 3; i < parts.size(); ++i) {
        const std::string_view assignment = parts[i];
        const size_t equals = assignment.find('=');
        // Without an equals sign the whole text becomes the name, so a bare "modulation" does find
        // its word; the npos test below is what refuses it.
        const std::string_view name = assignment.substr(0, equals);
        const WordName* word = nullptr;
        for (size_t w = 0; w < entry->wordCount; ++w)
            if (name == entry->words[w].name) word = &entry->words[w];
        if (equals == std::string_view::npos || !word) {
            *error = option + ": '" + std::string(assignment) + "' is no NAME=VALUE of the " + entry->name +
                     " request (" + WordNames(*entry) + ")";
            return false;
        }
        const std::string_view value = assignment.substr(equals + 1);
        if (!ParseNumber(value, &tune->request.Words[word->word])) {
            *error = option + ": the value of " + std::string(name) + ", '" + std::string(value) +
                     "', is not a 32-bit number";
            return false;
        }
    }
    return true;
}

void PrintFrontEndTuneUsage(std::ostream& out) {
    out << "  --fe-tune PATH,STANDARD,FREQUENCY[,NAME=VALUE...]\n"
           "                    after start, power the path's front end on, tune it, let\n"
           "                    the run time pass and print the result with the locked,\n"
           "                    strength and quality status (repeatable; in order).\n"
           "                    STANDARD: atsc dvbt dvbc dvbs fm analog isdbt dmbth;\n"
           "                    FREQUENCY in Hz (kHz for dvbs); NAME sets a request word:\n";
    for (const StandardEntry& entry : kStandards) {
        if (entry.standard == TUNER_STANDARD_FM || entry.standard == TUNER_STANDARD_DVBT ||
            entry.standard == TUNER_STANDARD_ISDBT)
            continue;   // the same words as analog and dmbth
        const char* label = entry.standard == TUNER_STANDARD_ANALOG_TV ? "analog, fm"
                            : entry.standard == TUNER_STANDARD_DMBTH   ? "dvbt, isdbt, dmbth"
                                                                       : entry.name;
        // Wrapped under the label, within 80 columns.
        std::string line = std::string("                      ") + label + ":";
        const std::string indent(24, ' ');
        for (size_t i = 0; i < entry.wordCount; ++i) {
            const std::string word = entry.words[i].name;
            // The 1 is the space before the word: a 70-character line still takes an 8-letter word
            // (79) but not one of 9, which starts a new line.
            if (line.size() + 1 + word.size() > 79) {
                out << line << "\n";
                line = indent + word;
            } else {
                line += " " + word;
            }
        }
        out << line << "\n";
    }
    out << "                    values decimal or 0x hex; words not named are 0xFFFFFFFF\n"
           "                    (not set), 0 for analog and fm, the DVB-S filter's defaults\n"
           "                    for dvbs; as --tune-digital: atsc modulation 23 (8-VSB),\n"
           "                    dvbc modulation 11 (256-QAM) at 6900 ksymbol/s, dvbs\n"
           "                    polarisation 2 (vertical) at 27500 ksymbol/s through a\n"
           "                    universal LNB (loflow 9750000, lofhigh 10600000, lofswitch\n"
           "                    11700000 kHz). A tune result other than 0 makes the exit\n"
           "                    code 1, a path without a front end 2\n";
}

// Returns BadInput before any front end is powered if a path is unusable, TuneFailed if at least
// one Tune call failed, else Ok. Power-on and status results are printed but do not change the
// outcome, and neither does a missing lock. An empty list still prints the heading.
FrontEndTuneOutcome RunFrontEndTunes(const std::vector<FrontEndTune>& tunes, CDeviceObject& card,
                                     uint64_t runMs, std::ostream& out, std::ostream& err) {
    // Every path is checked first: a bad option tunes nothing.
    for (const FrontEndTune& tune : tunes) {
        // The count is tested first so that Get is asked only for an index below it; a null path
        // then reads "does not exist" in the message.
        const PathRecord* path = tune.path < card.paths.Count() ? card.paths.Get(tune.path) : nullptr;
        if (!path || !path->frontEnd) {
            err << "ocqsim: --fe-tune '" << tune.text << "': path " << tune.path
                << (path ? " has no front end" : " does not exist") << "\n";
            return FrontEndTuneOutcome::BadInput;
        }
    }
    FrontEndTuneOutcome outcome = FrontEndTuneOutcome::Ok;
    out << "\nfront-end tunes\n";
    for (const FrontEndTune& tune : tunes) {
        // Dereferenced without a test because the first loop has already returned for a path that
        // is null or lacks a front end.
        const PathRecord& path = *card.paths.Get(tune.path);
        CFrontEnd* frontEnd = path.frontEnd;
        const RESULT power = frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL);
        // Lives to the end of the loop body, so acquired inputs run through the tune, the wait and
        // the status reads, and are released before the next tune.
        const TsInputClocks clocks(path, tune.standard);
        // The front end may change the request it is given, so it gets a copy; the frequency test
        // below compares that copy with the original.
        TuneRequest request = tune.request;
        const RESULT result = frontEnd->Tune(&request, tune.size, tune.standard);
        platform::PlatformSleepMs(runMs);
        ULONG locked = 0, strength = 0, quality = 0;
        const RESULT lockedResult = frontEnd->GetStatus(FE_STATUS_LOCKED, tune.standard, &locked);
        const RESULT strengthResult =
            frontEnd->GetStatus(FE_STATUS_SIGNAL_STRENGTH, tune.standard, &strength);
        const RESULT qualityResult = frontEnd->GetStatus(FE_STATUS_QUALITY, tune.standard, &quality);
        out << "  path " << tune.path << " " << tune.standardName << " " << tune.request.Words[0]
            << ": power-on " << power << ", result " << result << ", locked "
            << Reading(lockedResult, locked) << ", strength " << SignedReading(strengthResult, strength)
            << ", quality " << Reading(qualityResult, quality);
        if (request.Words[0] != tune.request.Words[0])
            out << " (the front end moved the frequency to " << request.Words[0] << ")";
        out << "\n";
        if (result != RES_OK) {
            err << "ocqsim: --fe-tune '" << tune.text << "': the tune answered " << result << "\n";
            // A failure sticks: later tunes still run, but their success does not turn the outcome
            // back to Ok.
            outcome = FrontEndTuneOutcome::TuneFailed;
        }
    }
    return outcome;
}

} // namespace ocq::tools
