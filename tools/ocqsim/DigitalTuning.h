// Digital tuning on ocqsim's application side, as a broadcast application
// does it through the card's filters:
// - the change set of --tune-digital on a network tuner filter, per
//   standard (ATSC and digital cable, DVB-T, DVB-C, DVB-S with a universal
//   LNB, ISDB-T, DMB-TH);
// - the wait for lock, with the signal figures printed;
// - the graph around a receiver component (a digital capture or CAM
//   filter): the network tuner of its path and standard opened beside it,
//   its transport output pin connected to the receiver's transport input pin
//   over the medium both carry, as the kernel-streaming client joins two
//   kernel filters.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ks/client/KsClient.h"
#include "tools/ocqsim/ApplicationOptions.h"
#include "tools/ocqsim/FilterListing.h"

namespace ocq::tools {

// The universal LNB the DVB-S tunes assume: local oscillators of 9,750 and
// 10,600 MHz, switching band at 11,700 MHz (kHz, as the request carries them).
inline constexpr uint32_t kLnbLowKhz = 9750000, kLnbHighKhz = 10600000, kLnbSwitchKhz = 11700000;
// Defaults of the tunes that do not name them: DVB-S 27,500 ksymbol/s,
// vertical (BDA polarisation 2); DVB-C 6,900 ksymbol/s and 256-QAM.
inline constexpr uint32_t kSatelliteSymbolRateKsps = 27500, kSatellitePolarisation = 2;
inline constexpr uint32_t kCableSymbolRateKsps = 6900;
// How long a tune may take to lock, in ms of clock time.
inline constexpr uint32_t kLockWaitMs = 3000;

// The friendly-name suffixes of the network tuners that take a
// --tune-digital standard, in order of preference (dvbc: the DVB-C tuner,
// else the ATSC digital-cable tuner).
std::vector<std::string> NetworkTunerSuffixes(const std::string& standard);

// The suffix of the network tuner that feeds a digital capture filter (by
// the capture filter's friendly name); empty for a receiver that takes its
// stream inside the card (the CAM filter) or is none.
std::string TunerSuffixOfReceiver(const std::string& receiver);

// The change set of the options' tune on a network tuner filter (its
// friendly name tells the template): START_CHANGES, the frequency and the
// standard's words, CHECK_CHANGES, COMMIT_CHANGES, each printed with its
// status. False when the driver refused the start or a word; *applied tells
// whether the check (where the front end tunes) and the commit went through.
bool TuneNetworkTuner(platform::ksclient::KsFilter& tuner, const std::string& tunerName,
                      const ApplicationOptions& options, std::ostream& out, bool* applied);

// Polls the tuner's lock at its sample time for up to kLockWaitMs, then
// prints the signal figures (strength signed). *locked tells whether it
// locked; false when the tuner refused a statistic.
bool ReadSignal(platform::ksclient::KsFilter& tuner, std::ostream& out, bool* locked);

// The network tuner beside a receiver component, joined to it.
class DigitalGraph {
public:
    // Opens the network tuner of the receiver's path for the options'
    // standard and, when the receiver has a transport input pin, connects
    // the tuner's output pin to it. False with a message; *badInput when the
    // standard does not fit the receiver or its path has no such tuner.
    bool Build(platform::ksclient::Application& app, const std::vector<CardFilter>& filters,
               const CardFilter& receiver, platform::ksclient::KsFilter& receiverFilter,
               const ApplicationOptions& options, std::ostream& out, std::ostream& err, bool* badInput);
    platform::ksclient::KsFilter& Tuner() { return *tuner_; }
    const std::string& TunerName() const { return tunerName_; }

private:
    std::unique_ptr<platform::ksclient::KsFilter> tuner_;
    std::unique_ptr<platform::ksclient::KsPin> receiverInput_, tunerOutput_;
    std::string tunerName_;
};

} // namespace ocq::tools
