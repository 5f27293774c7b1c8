// One breach: the bottom layer includes the card's assembly.
#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/card/DeviceObject.h"
