// Two breaches: a device model includes the driver, and a library header
// that only the encoder models may use.
#include <cstdint>
#include <libavcodec/avcodec.h>
#include "platform/device/Clock.h"
#include "driver/tuners/Rqt6021Tables.h"
