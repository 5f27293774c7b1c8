/*
 * Tunes a BDA network tuner filter and joins it to the receiver filter it feeds. For a receiver,
 * Build runs first: it picks the tuner by card path and name suffix, opens it and connects the two
 * transport pins. The tuner and its name then go to TuneNetworkTuner, which sends one change set,
 * and ReadSignal polls for lock and prints the figures. The name suffix ties the steps together,
 * since it selects the tuner as well as the words the tune sends.
 */
#include "tools/ocqsim/DigitalTuning.h"

#include "platform/bda.h"
#include "platform/device/Clock.h"
#include "platform/ks.h"
#include "tools/ocqsim/FilterChoice.h"
#include "tools/ocqsim/FilterPins.h"
#include "tools/ocqsim/KsRequests.h"

#include <cstring>

namespace ocq::tools {

namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

// Frequency, polarity, LNB and signal statistics requests go to node 0, modulation and symbol rate
// to node 1.
constexpr ULONG kTunerNode = 0, kDemodNode = 1;
constexpr ULONG kReceiverInputPin = 0, kTunerOutputPin = 1;

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// The match is on the end of the name, so whatever precedes the suffix is ignored: a name ending
// in " BDA Digital Capture DVBC" gives " BDA DVBC Tuner".
std::string TunerSuffixOfReceiver(const std::string& receiver) {
    static const struct {
        const char* capture;
        const char* tuner;
    } kPairs[] = {
        {" BDA Digital Capture ATSC", " BDA ATSC Tuner"},     {" BDA Digital Capture DCABLE", " BDA ATSC DC Tuner"},
        {" BDA Digital Capture DVBT", " BDA DVBT Tuner"},     {" BDA Digital Capture DVBC", " BDA DVBC Tuner"},
        {" BDA Digital Capture DVBS", " BDA DVBS Tuner"},     {" BDA Digital Capture ISDBT", " BDA ISDBT Tuner"},
        {" BDA Digital Capture DMBTH", " BDA DMB-TH Tuner"},
    };
    for (const auto& pair : kPairs)
        if (EndsWith(receiver, pair.capture)) return pair.tuner;
    // Build reads the empty result twice: it then accepts any tuner suffix of the standard, and it
    // returns after opening the tuner without connecting pins.
    return {};
}

namespace {

// The mediums of a pin (KSPROPERTY_PIN_MEDIUMS: a KSMULTIPLE_ITEM and its
// entries).
std::vector<KSPIN_MEDIUM> PinMediums(KsFilter& filter, ULONG pin) {
    std::vector<UCHAR> bytes;
    std::vector<KSPIN_MEDIUM> mediums;
    // A refused or too short reply gives an empty list, which Build then reports as no medium in
    // common.
    if (!NT_SUCCESS(PinProperty(filter, pin, KSPROPERTY_PIN_MEDIUMS, &bytes)) || bytes.size() < sizeof(KSMULTIPLE_ITEM))
        return mediums;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, bytes.data(), sizeof(head));
    // Both the count and the bytes received bound the loop, so a count larger than the reply reads
    // nothing past its end. With an 8-byte head and 24-byte entries, a 56-byte reply that claims 3
    // entries yields 2.
    for (ULONG i = 0; i < head.Count && sizeof(head) + (i + 1) * sizeof(KSPIN_MEDIUM) <= bytes.size(); ++i) {
        KSPIN_MEDIUM medium;
        std::memcpy(&medium, bytes.data() + sizeof(head) + i * sizeof(KSPIN_MEDIUM), sizeof(medium));
        mediums.push_back(medium);
    }
    return mediums;
}

// Flags, the third field of a medium, takes no part in the comparison.
bool SameMedium(const KSPIN_MEDIUM& a, const KSPIN_MEDIUM& b) { return a.Set == b.Set && a.Id == b.Id; }

// The transport format both ends of the tuner-receiver connection take.
KSDATAFORMAT* TransportFormat(Application& app) {
    auto* format = static_cast<KSDATAFORMAT*>(app.Allocate(sizeof(KSDATAFORMAT)));
    // The size is that of the bare header: no format block follows the specifier.
    format->FormatSize = sizeof(KSDATAFORMAT);
    format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
    format->SubFormat = KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT;
    format->Specifier = KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT;
    return format;
}

} // namespace

// The comparison is exact and case-sensitive. An unknown standard gives an empty list, so Build
// finds no tuner and reports bad input.
std::vector<std::string> NetworkTunerSuffixes(const std::string& standard) {
    if (standard == "atsc") return {" BDA ATSC Tuner"};
    if (standard == "dvbt") return {" BDA DVBT Tuner"};
    if (standard == "dvbc") return {" BDA DVBC Tuner", " BDA ATSC DC Tuner"};
    if (standard == "dvbs") return {" BDA DVBS Tuner"};
    if (standard == "isdbt") return {" BDA ISDBT Tuner"};
    if (standard == "dmbth") return {" BDA DMB-TH Tuner"};
    return {};
}

bool TuneNetworkTuner(KsFilter& tuner, const std::string& tunerName, const ApplicationOptions& options,
                      std::ostream& out, bool* applied) {
    *applied = false;
    out << "tune-digital " << options.digitalText << " on \"" << tunerName << "\":\n";
    auto change = [&](ULONG id) {
        return tuner.CallMethod(KSMETHODSETID_BdaChangeSync, id, KSMETHOD_TYPE_NONE, nullptr, 0);
    };
    auto set = [&](const std::string& what, ULONG node, const GUID& set, ULONG id, ULONG value) {
        return Report(out, what, NodeSet(tuner, node, set, id, value));
    };
    // The tuner's name decides the words sent, not the standard asked for. A dvbc tune that ends
    // up on a " BDA ATSC DC Tuner" therefore gets a modulation but no symbol rate.
    const bool satellite = EndsWith(tunerName, " BDA DVBS Tuner");
    const bool cable = EndsWith(tunerName, " BDA DVBC Tuner");
    const bool digitalCable = EndsWith(tunerName, " BDA ATSC DC Tuner");
    if (!Report(out, "START_CHANGES", change(KSMETHOD_BDA_START_CHANGES))) return false;
    // Every template stores the multiplier; the satellite one keeps the
    // frequency as given (kHz), the others multiply it into Hz.
    if (!set("FREQUENCY_MULTIPLIER set 1000", kTunerNode, KSPROPSETID_BdaFrequencyFilter,
             KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000) ||
        !set("FREQUENCY set " + std::to_string(options.digitalKhz) + " kHz", kTunerNode,
             KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, options.digitalKhz))
        return false;
    if (satellite) {
        // A polarisation of 0 means the tune named none. The three LNB words come from constants,
        // and the choice between low and high band is not made here.
        const ULONG polarisation = options.polarisation ? options.polarisation : kSatellitePolarisation;
        if (!set("POLARITY set " + std::to_string(polarisation), kTunerNode, KSPROPSETID_BdaFrequencyFilter,
                 KSPROPERTY_BDA_RF_TUNER_POLARITY, polarisation) ||
            !set("LNB_LOF_LOW_BAND set " + std::to_string(kLnbLowKhz), kTunerNode, KSPROPSETID_BdaLNBInfo,
                 KSPROPERTY_BDA_LNB_LOF_LOW_BAND, kLnbLowKhz) ||
            !set("LNB_LOF_HIGH_BAND set " + std::to_string(kLnbHighKhz), kTunerNode, KSPROPSETID_BdaLNBInfo,
                 KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, kLnbHighKhz) ||
            !set("LNB_SWITCH_FREQUENCY set " + std::to_string(kLnbSwitchKhz), kTunerNode, KSPROPSETID_BdaLNBInfo,
                 KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, kLnbSwitchKhz))
            return false;
    }
    // Digital cable is QAM: 256-QAM unless the tune names another.
    std::string modulationName = options.modulationName;
    ULONG modulation = options.modulation;
    // Name and value are replaced together, so the printed name matches the word sent. Any other
    // tuner without a named modulation gets no MODULATION_TYPE request.
    if (modulationName.empty() && (cable || digitalCable)) {
        modulationName = "256qam";
        modulation = BDA_MOD_256QAM;
    }
    if (!modulationName.empty() && !set("MODULATION_TYPE set " + modulationName, kDemodNode,
                                        KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, modulation))
        return false;
    if (satellite || cable) {
        // A rate of 0 means none was named: a DVB-S tuner then gets 27500 and a DVB-C tuner 6900.
        const ULONG rate = options.symbolRateKsps ? options.symbolRateKsps
                           : satellite            ? kSatelliteSymbolRateKsps
                                                  : kCableSymbolRateKsps;
        if (!set("SYMBOL_RATE set " + std::to_string(rate) + " ksymbol/s", kDemodNode,
                 KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, rate))
            return false;
    }
    // The front end tunes in CHECK_CHANGES; several refuse a tune that finds
    // no carrier there, which is a tune that did not lock, not a refused
    // request.
    *applied = Report(out, "CHECK_CHANGES", change(KSMETHOD_BDA_CHECK_CHANGES)) &&
               Report(out, "COMMIT_CHANGES", change(KSMETHOD_BDA_COMMIT_CHANGES));
    // True here says that the words were accepted. A refused check skips the commit and shows up
    // in *applied alone.
    return true;
}

bool ReadSignal(KsFilter& tuner, std::ostream& out, bool* locked) {
    ULONG sampleMs = 100, lock = 0;
    // A sample time of 0 would keep waited at 0 and the loop below would never end; one above the
    // limit would oversleep it in a single step. Both fall back to 100 ms, as does a refused read.
    if (!NT_SUCCESS(NodeGet(tuner, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SAMPLE_TIME, &sampleMs)) ||
        sampleMs == 0 || sampleMs > kLockWaitMs)
        sampleMs = 100;
    // The lock is read before the first sleep and once more after the last. At 700 ms the reads
    // fall at 0, 700, 1400, 2100, 2800 and 3500, so the wait can pass 3000 by less than one
    // sample.
    for (ULONG waited = 0;; waited += sampleMs) {
        if (NT_SUCCESS(NodeGet(tuner, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED, &lock)) &&
            lock)
            break;
        if (waited >= kLockWaitMs) break;
        platform::PlatformSleepMs(sampleMs);
    }
    static const struct {
        ULONG id;
        const char* name;
    } kStats[] = {{KSPROPERTY_BDA_SIGNAL_STRENGTH, "strength"},
                  {KSPROPERTY_BDA_SIGNAL_QUALITY, "quality"},
                  {KSPROPERTY_BDA_SIGNAL_PRESENT, "present"},
                  {KSPROPERTY_BDA_SIGNAL_LOCKED, "locked"}};
    bool ok = true;
    std::string refused;
    out << "stats:";
    ULONG lockedValue = 0;
    // The lock is read afresh here, so *locked follows this last reading and not the one that
    // ended the polling.
    for (const auto& stat : kStats) {
        ULONG value = 0;
        const NTSTATUS status = NodeGet(tuner, kTunerNode, KSPROPSETID_BdaSignalStats, stat.id, &value);
        out << " " << stat.name << " " << static_cast<LONG>(value);
        if (stat.id == KSPROPERTY_BDA_SIGNAL_LOCKED) lockedValue = value;
        if (!NT_SUCCESS(status)) {
            // Refusals are gathered and printed after the loop, which keeps the figures on one
            // line.
            refused += std::string("  ") + stat.name + ": " + StatusText(status) + "\n";
            ok = false;
        }
    }
    out << "\n" << refused;
    *locked = lockedValue != 0;
    if (!*locked) out << "  not locked within " << kLockWaitMs << " ms\n";
    // A tuner that answers but has no lock still returns true.
    return ok;
}

bool DigitalGraph::Build(Application& app, const std::vector<CardFilter>& filters, const CardFilter& receiver,
                         KsFilter& receiverFilter, const ApplicationOptions& options, std::ostream& out,
                         std::ostream& err, bool* badInput) {
    const std::vector<std::string> wanted = NetworkTunerSuffixes(options.digitalStandard);
    const std::string fed = TunerSuffixOfReceiver(receiver.name);
    const CardFilter* tuner = nullptr;
    for (const std::string& suffix : wanted) {
        // For a " BDA Digital Capture DCABLE" receiver and dvbc, the DVB-C suffix is skipped and "
        // BDA ATSC DC Tuner" remains. For a DVBT receiver and atsc nothing remains, which ends in
        // the bad input below.
        if (!fed.empty() && suffix != fed) continue;
        // Suffixes are tried in order of preference, and the test on tuner keeps the first match.
        // Candidates without a link are passed over because the link is what gets opened.
        for (const CardFilter& candidate : filters)
            if (!tuner && candidate.path == receiver.path && HasCategory(candidate, KSCATEGORY_BDA_NETWORK_TUNER) &&
                EndsWith(candidate.name, suffix) && !candidate.link.empty())
                tuner = &candidate;
    }
    if (!tuner) {
        err << "ocqsim: --tune-digital " << options.digitalStandard << ": path " << receiver.path << " of \""
            << receiver.name << "\" has no network tuner for it"
            << (fed.empty() ? "" : " (the receiver takes the stream of its" + fed + ")") << "\n";
        *badInput = true;
        return false;
    }
    tunerName_ = tuner->name;
    out << "network tuner of path " << receiver.path << ": \"" << tuner->name << "\"\n";
    // From here on a failure leaves *badInput alone, so the caller can tell a refused request from
    // a wrong choice of filter.
    if (!Report(out, "open", KsFilter::Open(app, tuner->link, &tuner_))) return false;
    // A receiver without a transport input pin (the CAM filter) takes its
    // stream inside the card: nothing to connect.
    if (fed.empty()) return true;
    const std::vector<KSPIN_MEDIUM> tunerMediums = PinMediums(*tuner_, kTunerOutputPin);
    const std::vector<KSPIN_MEDIUM> receiverMediums = PinMediums(receiverFilter, kReceiverInputPin);
    const KSPIN_MEDIUM* shared = nullptr;
    // The first match in the tuner's order wins. The pointer leads into tunerMediums, which must
    // stay unchanged until both pins exist.
    for (const KSPIN_MEDIUM& a : tunerMediums)
        for (const KSPIN_MEDIUM& b : receiverMediums)
            if (!shared && SameMedium(a, b)) shared = &a;
    if (!shared) {
        err << "ocqsim: \"" << tuner->name << "\" pin " << kTunerOutputPin << " and \"" << receiver.name << "\" pin "
            << kReceiverInputPin << " carry no medium in common\n";
        return false;
    }
    out << "  connect tuner pin " << kTunerOutputPin << " to receiver pin " << kReceiverInputPin << " over medium "
        << GuidText(shared->Set) << " id " << shared->Id << "\n";
    // The sink first, then the source joined to it.
    KSDATAFORMAT* format = TransportFormat(app);
    // The receiver pin is created without a peer; the tuner pin then names it as its peer, so this
    // order cannot be swapped.
    if (!Report(out, "create receiver pin " + std::to_string(kReceiverInputPin),
                receiverFilter.CreateConnectedPin(kReceiverInputPin, format, sizeof(KSDATAFORMAT), *shared, nullptr,
                                                  &receiverInput_)))
        return false;
    // Members are destroyed in reverse order of declaration: the tuner pin goes first, then the
    // receiver pin, then the tuner filter.
    return Report(out, "create tuner pin " + std::to_string(kTunerOutputPin),
                  tuner_->CreateConnectedPin(kTunerOutputPin, format, sizeof(KSDATAFORMAT), *shared,
                                             receiverInput_.get(), &tunerOutput_));
}

} // namespace ocq::tools
