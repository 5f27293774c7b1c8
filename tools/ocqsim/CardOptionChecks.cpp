/*
 * Compares the command's options with the started card and gives the first mismatch as one line of
 * text, or an empty string. The front-end tunes are checked against the card's paths first. Then a
 * filter is chosen from the card's list, and its categories are compared with what the options
 * want to do with it. The capture pin comes last, because checking it means opening the filter.
 */
#include "tools/ocqsim/CardOptionChecks.h"

#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "platform/ks/client/KsClient.h"
#include "tools/ocqsim/FilterApplication.h"
#include "tools/ocqsim/FilterChoice.h"
#include "tools/ocqsim/FilterListing.h"
#include "tools/ocqsim/FilterPins.h"

#include <memory>
#include <vector>

namespace ocq::tools {

namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;

// The paths of --fe-tune: each must exist and have a front end.
std::string FrontEndTuneRefusal(const std::vector<FrontEndTune>& tunes, const CDeviceObject& card) {
    for (const FrontEndTune& tune : tunes) {
        // The index is tested before the lookup, so a path that does not exist becomes a null
        // pointer. The message below uses that to tell a missing path from one without a front
        // end.
        const PathRecord* path = tune.path < card.paths.Count() ? card.paths.Get(tune.path) : nullptr;
        if (path && path->frontEnd) continue;
        std::string withFrontEnd;
        for (ULONG i = 0; i < card.paths.Count(); ++i)
            if (const PathRecord* other = card.paths.Get(i); other && other->frontEnd)
                withFrontEnd += (withFrontEnd.empty() ? "" : ", ") + std::to_string(i);
        return "--fe-tune '" + tune.text + "': path " + std::to_string(tune.path) +
               (path ? " has no front end" : " does not exist") +
               (withFrontEnd.empty() ? "; the card has no path with a front end"
                                     : "; paths with a front end: " + withFrontEnd);
    }
    return {};
}

// The pin of --capture: one the filter has, and an output pin.
std::string CapturePinRefusal(const ApplicationOptions& options, const CardFilter& chosen) {
    // Declared before the filter so that it is destroyed after it. Both are gone when the check
    // returns, and the run opens the filter for itself.
    Application app(kApplicationProcess);
    std::unique_ptr<KsFilter> filter;
    ULONG pins = 0;
    // A filter that does not open is reported by the run itself.
    if (chosen.link.empty() || !NT_SUCCESS(KsFilter::Open(app, chosen.link, &filter)) ||
        !NT_SUCCESS(PinCount(*filter, &pins)))
        return {};
    // Pins count from 0, so a filter with 3 pins takes 0 to 2. This test comes before the pin is
    // asked for its direction.
    if (options.pin >= pins)
        return "--capture " + std::to_string(options.pin) + ": \"" + chosen.name + "\" has " +
               std::to_string(pins) + " pin" + (pins == 1 ? "" : "s") + ", no pin " + std::to_string(options.pin);
    if (PinDataFlow(*filter, options.pin) == KSPIN_DATAFLOW_IN)
        return "--capture " + std::to_string(options.pin) + ": pin " + std::to_string(options.pin) + " of \"" +
               chosen.name + "\" takes data in (an input pin); capture from an output pin (see --list)";
    return {};
}

// The chosen filter against what the options do with it.
std::string FilterKindRefusal(const ApplicationOptions& options, const std::vector<CardFilter>& filters,
                              const CardFilter& chosen) {
    const std::string quoted = "\"" + chosen.name + "\"";
    const bool analogTuner = HasCategory(chosen, KSCATEGORY_TVTUNER);
    const bool networkTuner = HasCategory(chosen, KSCATEGORY_BDA_NETWORK_TUNER);
    // A receiver component (digital capture or CAM filter) is tuned through
    // the network tuner of its path, opened beside it.
    const bool receiver = HasCategory(chosen, KSCATEGORY_BDA_RECEIVER_COMPONENT);
    // The chosen filter need not be the crossbar: another filter of the same path will do, as long
    // as it has a link to open it by.
    if (!options.input.empty() && !HasCategory(chosen, KSCATEGORY_CROSSBAR)) {
        bool crossbar = false;
        for (const CardFilter& candidate : filters)
            crossbar = crossbar || (candidate.path == chosen.path && HasCategory(candidate, KSCATEGORY_CROSSBAR) &&
                                    !candidate.link.empty());
        if (!crossbar)
            return "--input routes on a crossbar filter; path " + std::to_string(chosen.path) + " of " + quoted +
                   " has none";
    }
    if (options.tuneAnalog && !analogTuner)
        return "--tune-analog tunes an analog TV tuner filter; " + quoted + " is none";
    if (options.tuneDigital && !networkTuner && !receiver)
        return "--tune-digital tunes a network tuner filter or the graph of a receiver component (digital capture "
               "or CAM filter); " + quoted + " is none";
    // A receiver component passes just together with --tune-digital, which brings in the network
    // tuner of its path.
    if (options.stats && !analogTuner && !networkTuner && !(receiver && options.tuneDigital))
        return "--stats reads a tuner filter; " + quoted + " is none";
    if (options.capture) return CapturePinRefusal(options, chosen);
    return {};
}

} // namespace

std::string CardOptionRefusal(const SimOptions& options, platform::PnpDevice* device, const CDeviceObject& card) {
    if (std::string refusal = FrontEndTuneRefusal(options.tunes, card); !refusal.empty()) return refusal;
    const ApplicationOptions& app = options.app;
    // Without a named filter there is nothing to compare. --tune-digital goes on all the same and
    // leaves the choice to ChooseFilter.
    if (app.filter.empty() && !app.tuneDigital) return {};
    const std::vector<CardFilter> filters = CardFilters(device);
    std::string refusal;
    const int chosen = ChooseFilter(app, filters, &refusal);
    if (chosen < 0) return refusal;
    return FilterKindRefusal(app, filters, filters[static_cast<size_t>(chosen)]);
}

} // namespace ocq::tools
