// One breach: a component includes a bridge model's own header instead of
// the bridge's neutral interfaces.
#include "driver/bridge/OnChipMemory.h"
#include "driver/bridge/5631/SramWindow.h"
