/*
 * Turns ocqsim's application options from command-line text into an ApplicationOptions value.
 * ParseApplicationOption takes one argument at a time and either consumes it, with its value if it
 * has one, or reports it as not handled, so the caller can deal with it otherwise.
 * CheckApplicationOptions belongs after the last argument, because its rules span several options
 * that may come in either order. The name tables supply both the lookups and, through Names, the
 * accepted words in error messages. A failure returns false with a message in *error, and the
 * options may by then be partly filled in.
 */
#include "tools/ocqsim/ApplicationOptions.h"

#include "platform/bda.h"
#include "platform/ks.h"

#include <charconv>

namespace ocq::tools {

namespace {

struct Named {
    const char* name;
    uint32_t value;
};

// Matching is by exact, lower-case name. No entry may have the value 0, since AnalogStandardByName
// returns 0 for an unknown name.
const Named kAnalogStandards[] = {
    {"ntsc-m", KS_AnalogVideo_NTSC_M},     {"ntsc-m-j", KS_AnalogVideo_NTSC_M_J}, {"ntsc-433", KS_AnalogVideo_NTSC_433},
    {"pal-b", KS_AnalogVideo_PAL_B},       {"pal-d", KS_AnalogVideo_PAL_D},       {"pal-g", KS_AnalogVideo_PAL_G},
    {"pal-h", KS_AnalogVideo_PAL_H},       {"pal-i", KS_AnalogVideo_PAL_I},       {"pal-m", KS_AnalogVideo_PAL_M},
    {"pal-n", KS_AnalogVideo_PAL_N},       {"pal-60", KS_AnalogVideo_PAL_60},     {"secam-b", KS_AnalogVideo_SECAM_B},
    {"secam-d", KS_AnalogVideo_SECAM_D},   {"secam-g", KS_AnalogVideo_SECAM_G},   {"secam-h", KS_AnalogVideo_SECAM_H},
    {"secam-k", KS_AnalogVideo_SECAM_K},   {"secam-k1", KS_AnalogVideo_SECAM_K1}, {"secam-l", KS_AnalogVideo_SECAM_L},
    {"secam-l1", KS_AnalogVideo_SECAM_L1}, {"pal-n-combo", KS_AnalogVideo_PAL_N_COMBO},
};

// The digital standards a network tuner filter is found by.
const char* const kDigitalStandards[] = {"atsc", "dvbt", "dvbc", "dvbs", "isdbt", "dmbth"};

// The names must stay distinct from the polarisation names and must not be plain numbers, because
// ParseDigital recognises a field by its text alone, whatever its position.
const Named kModulations[] = {
    {"8vsb", BDA_MOD_8VSB},   {"16vsb", BDA_MOD_16VSB},   {"qpsk", BDA_MOD_QPSK}, {"8psk", BDA_MOD_8PSK},
    {"16qam", BDA_MOD_16QAM}, {"64qam", BDA_MOD_64QAM}, {"256qam", BDA_MOD_256QAM},
};

// The satellite polarisations (BDA values: linear H 1, V 2, circular L 3,
// R 4).
const Named kPolarisations[] = {{"h", 1}, {"v", 2}, {"l", 3}, {"r", 4}};

// Accepts plain decimal digits only: std::from_chars takes no leading blank, plus sign or 0x
// prefix. *value is written only on success, so a caller's initial value survives a failure.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t* value) {
    uint64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The end check rejects trailing text: for "8psk" from_chars reads 8 and stops at the p, so
    // the result is false. A number too large for 64 bits is caught by ec, one merely above the
    // caller's limit by max.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || parsed > max) return false;
    *value = parsed;
    return true;
}

// Joins the names with ", ", putting the separator before each name but the first, for use in
// error messages.
std::string Names(const Named* table, size_t count) {
    std::string names;
    for (size_t i = 0; i < count; ++i) names += (i ? ", " : "") + std::string(table[i].name);
    return names;
}

// Splits the value at its colons and fills the digital fields as it goes. "dvbs:11778000:v:27500"
// has colons at 4 and 13 and gives standard dvbs, 11778000 kHz, polarisation 2 and symbol rate
// 27500. The fields after the frequency may come in any order.
bool ParseDigital(std::string_view text, ApplicationOptions* options, std::string* error) {
    options->digitalText = text;
    const size_t first = text.find(':');
    // Without a first colon the second search is skipped, since npos + 1 wraps to 0 and would
    // search from the start again.
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    const std::string_view standard = text.substr(0, first);
    bool known = false;
    for (const char* name : kDigitalStandards) known = known || standard == name;
    if (!known || first == std::string_view::npos) {
        *error = "--tune-digital '" + std::string(text) +
                 "' needs STANDARD:KHZ[:MODULATION] with STANDARD atsc, dvbt, dvbc, dvbs, isdbt or dmbth";
        return false;
    }
    options->digitalStandard = standard;
    uint64_t khz = 0;
    // The frequency runs between the two colons, or to the end of the text when there is only one.
    // In "atsc:473000:8vsb" the colons are at 4 and 11, so the length is 11 - 4 - 1 = 6.
    const std::string_view frequency =
        text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
    // The limit makes the later cast to 32 bits lossless. A missing frequency, as in "atsc:",
    // fails here too because its text is empty.
    if (!ParseNumber(frequency, 0xFFFFFFFFu, &khz) || khz == 0) {
        *error = "--tune-digital '" + std::string(text) + "': the frequency is a number of kHz";
        return false;
    }
    options->digitalKhz = static_cast<uint32_t>(khz);
    // The fields after the frequency, each once: a modulation; for dvbs a
    // polarisation; for dvbc and dvbs a symbol rate in ksymbol/s.
    const bool satellite = standard == "dvbs", cable = standard == "dvbc";
    // start stands on the colon before the field, so a value with no optional fields has npos here
    // and skips the loop. A trailing colon gives one empty field, which matches nothing and is
    // refused.
    for (size_t start = second; start != std::string_view::npos;) {
        const size_t next = text.find(':', start + 1);
        const std::string_view field =
            text.substr(start + 1, next == std::string_view::npos ? next : next - start - 1);
        // Advances before the field is examined, because the continue below goes straight to the
        // next round.
        start = next;
        bool taken = false;
        for (const Named& named : kModulations) {
            // A modulation name already stored makes a second one fall through to the error, even
            // if it is the same one.
            if (field != named.name || !options->modulationName.empty()) continue;
            options->modulationName = named.name;
            options->modulation = named.value;
            taken = true;
        }
        for (const Named& named : kPolarisations) {
            // 0 stands for "not given", which works because the table's values start at 1. For a
            // standard other than dvbs a field such as "h" stays untaken and ends in the error.
            if (!satellite || field != named.name || options->polarisation) continue;
            options->polarisation = named.value;
            taken = true;
        }
        uint64_t rate = 0;
        // A rate of 0 is refused because 0 in symbolRateKsps means the standard's default. The
        // test for an earlier rate makes a second number an error.
        if (!taken && (satellite || cable) && !options->symbolRateKsps && ParseNumber(field, 1000000, &rate) &&
            rate != 0) {
            options->symbolRateKsps = static_cast<uint32_t>(rate);
            taken = true;
        }
        if (taken) continue;
        *error = "--tune-digital '" + std::string(text) + "': '" + std::string(field) +
                 "' is no modulation (" + Names(kModulations, std::size(kModulations)) + ")" +
                 (satellite ? ", polarisation (h, v, l, r) or symbol rate in ksymbol/s"
                  : cable   ? " or symbol rate in ksymbol/s"
                            : "") +
                 ", or is given twice";
        return false;
    }
    return true;
}

} // namespace

// Linear search by exact name; 0 means not found.
uint32_t AnalogStandardByName(std::string_view name) {
    for (const Named& named : kAnalogStandards)
        if (name == named.name) return named.value;
    return 0;
}

// *i must be a valid index on entry. It moves forward by one only when an option takes a value, so
// on return it stands on the last argument used. *handled stays true for a malformed option, which
// tells a bad value from a foreign option.
bool ParseApplicationOption(int argc, const char* const* argv, int* i, ApplicationOptions* options, bool* handled,
                            std::string* error) {
    const std::string_view arg = argv[*i];
    *handled = true;
    if (arg == "--list") {
        options->list = true;
        return true;
    }
    if (arg == "--stats") {
        options->stats = true;
        return true;
    }
    // Lists the options that take a value. A new one has to be added here and given its own branch
    // before the final else, which takes whatever is left to be --timeout-ms.
    if (arg != "--filter" && arg != "--input" && arg != "--tune-analog" && arg != "--standard" &&
        arg != "--tune-digital" && arg != "--capture" && arg != "--frames" && arg != "--out" && arg != "--timeout-ms") {
        *handled = false;
        return true;
    }
    if (*i + 1 >= argc) {
        *error = std::string(arg) + " needs a value";
        return false;
    }
    // The next argument is the value whatever it looks like: "--filter --list" sets the filter
    // name to "--list".
    const std::string_view value = argv[++*i];
    uint64_t number = 0;
    if (arg == "--filter") {
        // An empty name is refused because an empty filter means that none was chosen.
        if (value.empty()) {
            *error = "--filter needs a friendly name or a list number";
            return false;
        }
        options->filter = value;
    } else if (arg == "--input") {
        if (value != "tuner" && value != "composite" && value != "svideo") {
            *error = "--input takes tuner, composite or svideo, not '" + std::string(value) + "'";
            return false;
        }
        options->input = value;
    } else if (arg == "--tune-analog") {
        // Presence is kept in tuneAnalog and not in the frequency, so 0 Hz is accepted here,
        // unlike a digital frequency of 0.
        if (!ParseNumber(value, 0xFFFFFFFFu, &number)) {
            *error = "--tune-analog takes a frequency in Hz, not '" + std::string(value) + "'";
            return false;
        }
        options->tuneAnalog = true;
        options->analogHz = static_cast<uint32_t>(number);
    } else if (arg == "--standard") {
        options->standard = AnalogStandardByName(value);
        if (!options->standard) {
            *error = "--standard: unknown standard '" + std::string(value) + "' (" +
                     Names(kAnalogStandards, std::size(kAnalogStandards)) + ")";
            return false;
        }
        options->standardName = value;
    } else if (arg == "--tune-digital") {
        // tuneDigital is set only after the whole value parsed, although ParseDigital has already
        // stored the parts it accepted.
        if (!ParseDigital(value, options, error)) return false;
        options->tuneDigital = true;
    } else if (arg == "--capture") {
        // Pin 0 is a valid choice, so the capture flag, not the number, records that the option
        // was given.
        if (!ParseNumber(value, 255, &number)) {
            *error = "--capture takes a pin number, not '" + std::string(value) + "'";
            return false;
        }
        options->capture = true;
        options->pin = static_cast<uint32_t>(number);
    } else if (arg == "--frames") {
        // 0 is refused because CheckApplicationOptions reads a frame count of 0 as "--frames not
        // given".
        if (!ParseNumber(value, 10000000, &number) || number == 0) {
            *error = "--frames takes a number of frames from 1 to 10000000, not '" + std::string(value) + "'";
            return false;
        }
        options->frames = number;
    } else if (arg == "--out") {
        if (value.empty()) {
            *error = "--out needs a file name";
            return false;
        }
        options->out = value;
    } else {
        // Reached only for --timeout-ms. The upper limit of 3600000 ms is one hour.
        if (!ParseNumber(value, 3600000, &number) || number == 0) {
            *error = "--timeout-ms takes a number of milliseconds from 1 to 3600000, not '" + std::string(value) + "'";
            return false;
        }
        options->timeoutMs = number;
    }
    return true;
}

// Reports the first broken rule in the order below, so a command line with several mistakes shows
// them one at a time.
bool CheckApplicationOptions(const ApplicationOptions& options, std::string* error) {
    // With the next check this makes --capture, --frames and --out all or nothing.
    if (options.capture && (!options.frames || options.out.empty())) {
        *error = "--capture needs --frames N and --out FILE";
        return false;
    }
    if (!options.capture && (options.frames || !options.out.empty())) {
        *error = "--frames and --out go with --capture PIN";
        return false;
    }
    // The reverse is allowed: --tune-analog alone leaves the standard unset.
    if (!options.standardName.empty() && !options.tuneAnalog) {
        *error = "--standard goes with --tune-analog HZ";
        return false;
    }
    if (options.tuneAnalog && options.tuneDigital) {
        *error = "--tune-analog and --tune-digital exclude each other";
        return false;
    }
    // A digital tune can find its tuner by the standard, so "--tune-digital atsc:473000 --stats"
    // passes without --filter, while --stats alone does not.
    const bool needsFilter = !options.input.empty() || options.tuneAnalog || options.capture ||
                             (options.stats && !options.tuneDigital);
    if (needsFilter && options.filter.empty()) {
        *error = "--input, --tune-analog, --capture and --stats act on a filter: name it with --filter";
        return false;
    }
    return true;
}

// The limits, defaults and names in this text are written by hand. A change to the default
// timeout, the modulation table or the digital standards has to be repeated here.
void PrintApplicationUsage(std::ostream& out) {
    out << "  --list            after start, list every filter (its number, friendly name and\n"
           "                    categories) with its pins: direction and data ranges\n"
           "  --filter NAME     the filter to act on, by friendly name or list number\n"
           "  --input WHICH     crossbar filter (or the crossbar of another filter's path):\n"
           "                    route the tuner, composite or svideo input to the video and\n"
           "                    audio outputs (ROUTE)\n"
           "  --tune-analog HZ  analog TV tuner filter: read the TV mode's capabilities, set\n"
           "                    the mode to TV when it is not, then the standard (--standard\n"
           "                    NAME: ntsc-m, ntsc-m-j, pal-b, pal-d, pal-g, pal-i, pal-m,\n"
           "                    pal-n, secam-b, secam-d, secam-k, secam-l, ...) and frequency\n"
           "  --tune-digital STANDARD:KHZ[:MODULATION][:POLARISATION][:KSYMBOLS]\n"
           "                    STANDARD atsc, dvbt, dvbc, dvbs, isdbt or dmbth. On a network\n"
           "                    tuner filter (--filter, or the card's first tuner of the\n"
           "                    standard; dvbc: the DVB-C tuner, else the ATSC DC tuner) or\n"
           "                    on a receiver component (a digital capture or CAM filter),\n"
           "                    for which the network tuner of its path is opened beside it\n"
           "                    and its output pin connected to the receiver's input pin:\n"
           "                    start changes, multiplier 1000, frequency, the standard's\n"
           "                    words, check and commit the changes, then wait up to 3 s of\n"
           "                    clock time for lock and print strength, quality, present\n"
           "                    and locked; no lock makes the exit code 1. MODULATION: 8vsb,\n"
           "                    16vsb, qpsk, 8psk, 16qam, 64qam, 256qam (dvbc: 256qam by\n"
           "                    default). dvbs: POLARISATION h, v (default), l or r,\n"
           "                    KSYMBOLS the symbol rate (default 27500), a universal LNB\n"
           "                    (9750/10600 MHz, switch 11700 MHz); dvbc: KSYMBOLS (default\n"
           "                    6900). With --capture on a receiver the tune runs while its\n"
           "                    output pin is paused, and the pin runs once it locked\n"
           "  --stats           the tuner's signal state: strength, quality, present and\n"
           "                    locked of a network tuner; frequency, strength and PLL offset\n"
           "                    of an analog TV tuner\n"
           "  --capture PIN --frames N --out FILE [--timeout-ms N]\n"
           "                    create the filter's output pin PIN (--list shows each pin's\n"
           "                    direction; an input pin ends the run with exit code 2)\n"
           "                    with the first format its ranges\n"
           "                    intersect to (a video pin of an analog capture filter: the\n"
           "                    ranges of the decoder's standard first, a scalable range at\n"
           "                    that standard's picture), run it and write N frames to\n"
           "                    FILE: YUY2 video as Y4M (planar 4:2:2), PCM audio as WAV,\n"
           "                    transport streams as .ts, raw VBI as its lines, anything\n"
           "                    else as raw bytes.\n"
           "                    The file appears only when the capture is complete; a frame\n"
           "                    that takes longer than --timeout-ms (default 5000 ms of\n"
           "                    clock time) ends the run with exit code 1\n"
           "                    A request the driver refuses is printed with its status and\n"
           "                    makes the exit code 1.\n";
}

} // namespace ocq::tools
