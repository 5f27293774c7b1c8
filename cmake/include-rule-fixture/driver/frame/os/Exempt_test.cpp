// No breach: test code may include anything.
#include <vector>
#include "driver/card/DeviceObject.h"
