// The --fe-tune option of ocqsim: tunes a path's front end directly, below
// the tuner filters, on the started card.
//
//   --fe-tune PATH,STANDARD,FREQUENCY[,NAME=VALUE...]
//
// STANDARD names the tuning standard and with it the request record (atsc,
// dvbt, dvbc, dvbs, fm, analog, isdbt, dmbth); FREQUENCY is the request's
// frequency word (Hz; kHz for dvbs, as the network provider gives it); each
// NAME=VALUE sets one word of the record by its name (decimal or 0x hex).
// Words the option does not set are "not set" (0xFFFFFFFF) in the ATSC,
// DVB-C and OFDM records, 0 in the analog and FM record, and the DVB-S
// filter's defaults in the DVB-S record (LNB source 1, repeat count 1).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/tuning/TuningTypes.h"

class CDeviceObject;

namespace ocq::tools {

struct FrontEndTune {
    std::string text;       // the option's value as given
    uint32_t path = 0;
    std::string standardName;
    uint32_t standard = 0;  // TUNER_STANDARD_* bit
    uint32_t size = 0;      // the request's size in bytes
    TuneRequest request{};
};

// Parses one option value; false with a message naming what is wrong.
bool ParseFrontEndTune(std::string_view text, FrontEndTune* tune, std::string* error);

// The --help lines of the option (standards and word names).
void PrintFrontEndTuneUsage(std::ostream& out);

enum class FrontEndTuneOutcome { Ok, TuneFailed, BadInput };

// For each tune in order: the path's front end is powered on as the path
// manager does (SetPowerState(0, whole front end)), tuned, the run time
// passes, and one line reports the tune's result and the status kinds
// locked, strength and quality. On a bridge with a clock tree a DVB-T or
// DVB-S tune and its run have the transport-stream input clocks (consumer
// 32, inputs 8 and 9) acquired, as a running capture pin has them; they are
// released after the status read. A path without a front end is bad input and
// nothing is tuned; a tune result other than 0 makes the outcome TuneFailed.
FrontEndTuneOutcome RunFrontEndTunes(const std::vector<FrontEndTune>& tunes, CDeviceObject& card,
                                     uint64_t runMs, std::ostream& out, std::ostream& err);

} // namespace ocq::tools
