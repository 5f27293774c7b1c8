// ocqsim as an application of the started card (the options of
// ApplicationOptions.h): everything goes through the kernel-streaming client
// as one application process would send it — property, method and stream
// requests on the filters the card registered. The tool claims nothing of
// its own: routing and tuning succeed or fail by the driver's ownership
// rules. A request the driver refuses is printed with its status.
#pragma once

#include <ostream>

#include "tools/ocqsim/ApplicationOptions.h"

namespace ocq::platform {
class PnpDevice;
}

namespace ocq::tools {

class CaptureFile;

enum class ApplicationOutcome {
    Ok,
    Failed,    // a request was refused, or a capture timed out or could not be written
    BadInput,  // an unknown filter, or a filter without the pin or kind asked for
};

// The application's process id towards the driver: the same one the filter
// listing opens every filter with, so the tool is one application.
constexpr unsigned kApplicationProcess = 1;

// Runs the steps in order: list, open the filter, route, tune, statistics,
// capture. `file` is the capture's file, created before the card started
// (null without --capture); it is committed when the capture completes.
// Progress of a capture goes to err, once per second of clock time.
ApplicationOutcome RunApplication(const ApplicationOptions& options, platform::PnpDevice* device, CaptureFile* file,
                                  std::ostream& out, std::ostream& err);

} // namespace ocq::tools
