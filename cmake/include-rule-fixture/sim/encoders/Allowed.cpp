// No breach: the encoder models may use the libav headers.
#include <vector>
#include <libavcodec/avcodec.h>
#include "platform/device/Clock.h"
