// One breach: the bridge includes the streaming layer above it.
#include "driver/frame/os/PoolObject.h"
#include "driver/streaming/PortStream.h"
