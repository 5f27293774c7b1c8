// One breach: an include that names no file.
#include "driver/frame/os/NoSuchHeader.h"
