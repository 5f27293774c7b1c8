// No breach: the card may include every layer below it.
#include "platform/nt.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/streaming/PortStream.h"
