#include "tests/exerciser/DigitalTunes.h"

#include "platform/bda.h"
#include "platform/testing/TestThread.h"
#include "tools/ocqsim/ApplicationOptions.h"
#include "tools/ocqsim/DigitalTuning.h"

#include <atomic>
#include <sstream>

namespace ocq::exerciser {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The standard each network tuner takes, by its friendly name's suffix, and
// whether the tune names the carrier's modulation (the ATSC, cable and
// satellite demodulators are told it; the OFDM ones find it).
struct TunerStandard {
    const char* suffix;
    sim::RfStandard standard;
    const char* name;
    bool modulation;
};
constexpr TunerStandard kTunerStandards[] = {
    {" BDA ATSC Tuner", sim::RfStandard::Atsc8Vsb, "ATSC", true},
    {" BDA ATSC DC Tuner", sim::RfStandard::Qam, "QAM", true},
    {" BDA DVBT Tuner", sim::RfStandard::DvbT, "DVB-T", false},
    {" BDA DVBC Tuner", sim::RfStandard::DvbC, "DVB-C", true},
    {" BDA DVBS Tuner", sim::RfStandard::DvbS, "DVB-S", true},
    {" BDA ISDBT Tuner", sim::RfStandard::IsdbT, "ISDB-T", false},
    {" BDA DMB-TH Tuner", sim::RfStandard::DmbTh, "DMB-TH", false},
};

const TunerStandard* StandardOfTuner(const std::string& name) {
    for (const TunerStandard& s : kTunerStandards)
        if (EndsWith(name, s.suffix)) return &s;
    return nullptr;
}

// The options of ocqsim's --tune-digital for one carrier.
tools::ApplicationOptions TuneOptions(const TunerStandard& standard, const sim::BoardCarrier& carrier) {
    tools::ApplicationOptions options;
    options.digitalKhz = carrier.frequencyKhz;
    options.digitalText = std::string(standard.name) + " " + std::to_string(carrier.frequencyKhz) + " kHz";
    if (standard.modulation && carrier.modulation) {
        options.modulationName = "of the carrier (" + std::to_string(carrier.modulation) + ")";
        options.modulation = carrier.modulation;
    }
    options.polarisation = carrier.polarisation;
    options.symbolRateKsps = carrier.symbolRateKsps;
    return options;
}

} // namespace

std::vector<TunerTune> TuneDigitalPaths(CardStreams& app, const std::vector<sim::BoardCarrier>& carriers) {
    std::vector<TunerTune> tunes;
    // A tune waits up to seconds for its lock: the running streams would run
    // out of buffers without an application serving them meanwhile.
    std::atomic<bool> tuning{true};
    platform::TestThread serving("serving while tuning", [&app, &tuning] {
        while (tuning) app.Settle(2);
    });
    const std::vector<tools::CardFilter>& info = app.FilterInfo();
    for (size_t f = 0; f < info.size() && f < app.Filters().size(); ++f) {
        const TunerStandard* standard = StandardOfTuner(info[f].name);
        if (!standard) continue;
        TunerTune tune;
        tune.tuner = info[f].name;
        tune.path = info[f].path;
        for (const sim::BoardCarrier& carrier : carriers) {
            if (carrier.standard != standard->standard) continue;
            const tools::ApplicationOptions options = TuneOptions(*standard, carrier);
            tune.carrier = options.digitalText;
            // The change set's and the signal's lines are ocqsim's report;
            // only the outcome counts here.
            std::ostringstream report;
            bool applied = false, locked = false;
            if (tools::TuneNetworkTuner(*app.Filters()[f], tune.tuner, options, report, &applied) && applied)
                tools::ReadSignal(*app.Filters()[f], report, &locked);
            if ((tune.locked = locked)) break;
        }
        tunes.push_back(tune);
    }
    tuning = false;
    serving.Join();
    return tunes;
}

std::string SilenceExcuse(const CardStreams::Stream& stream, const std::vector<TunerTune>& tunes) {
    const std::string fed = tools::TunerSuffixOfReceiver(stream.filterName);
    const bool digital = stream.filterName.find(" BDA ") != std::string::npos;
    std::string names;
    for (const TunerTune& tune : tunes) {
        if (tune.path != stream.path) continue;
        const bool feeds = tune.tuner == stream.filterName || (fed.empty() ? digital : EndsWith(tune.tuner, fed));
        if (!feeds) continue;
        if (!tune.carrier.empty()) return {};
        names += (names.empty() ? "\"" : ", \"") + tune.tuner + "\"";
    }
    return names.empty() ? std::string() : "no carrier in the scene for " + names;
}

} // namespace ocq::exerciser
