// One breach: kernel code includes the C++ library.
#include "platform/ks.h"
#include <vector>
