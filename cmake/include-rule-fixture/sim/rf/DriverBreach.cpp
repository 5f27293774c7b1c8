// One breach: a device model includes the driver.
#include <cstdint>
#include "platform/device/Clock.h"
#include "driver/tuners/Rqt6021Tables.h"
