// The options with which ocqsim acts as an application of the started card:
// list the filters with their pins, open one, route its inputs, tune it,
// read its signal state and capture frames of one of its pins to a file.
//
//   --list                      every filter with its categories and pins
//   --filter NAME|NUMBER        the filter to use (friendly name or list number)
//   --input tuner|composite|svideo
//   --tune-analog HZ [--standard NAME]
//   --tune-digital STANDARD:KHZ[:MODULATION][:POLARISATION][:KSYMBOLS]
//   --stats
//   --capture PIN --frames N --out FILE [--timeout-ms N]
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace ocq::tools {

struct ApplicationOptions {
    bool list = false;
    std::string filter;           // friendly name or list number; empty: none chosen
    std::string input;            // tuner, composite or svideo; empty: no route
    bool tuneAnalog = false;
    uint32_t analogHz = 0;
    std::string standardName;     // --standard as given; empty: the standard is not set
    uint32_t standard = 0;        // its KS_AnalogVideoStandard bit
    bool tuneDigital = false;
    std::string digitalText;      // the --tune-digital value as given
    std::string digitalStandard;  // atsc, dvbt, dvbc, isdbt, dmbth
    uint32_t digitalKhz = 0;
    std::string modulationName;   // empty: the modulation is not set
    uint32_t modulation = 0;      // its BDA modulation value
    uint32_t polarisation = 0;    // dvbs: BDA polarisation (0: the default, vertical)
    uint32_t symbolRateKsps = 0;  // dvbc, dvbs: symbol rate (0: the standard's default)
    bool stats = false;
    bool capture = false;
    uint32_t pin = 0;
    uint64_t frames = 0;
    std::string out;
    uint64_t timeoutMs = 5000;    // longest wait for one frame, in clock time

    bool Any() const {
        return list || !filter.empty() || !input.empty() || tuneAnalog || tuneDigital || stats || capture;
    }
};

// Parses the option at argv[*i] (and its value) when it is one of the above;
// *handled tells whether it was. False with a message when it is malformed.
bool ParseApplicationOption(int argc, const char* const* argv, int* i, ApplicationOptions* options, bool* handled,
                            std::string* error);

// Checks the options together (what needs what); false with a message.
bool CheckApplicationOptions(const ApplicationOptions& options, std::string* error);

// The --help lines of the options.
void PrintApplicationUsage(std::ostream& out);

// The KS_AnalogVideoStandard bit of a standard name (ntsc-m, pal-b, ...); 0
// for an unknown name.
uint32_t AnalogStandardByName(std::string_view name);

} // namespace ocq::tools
