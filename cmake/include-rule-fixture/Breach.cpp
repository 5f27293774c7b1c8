// Fixture for the include-rule check: kernel code must not include the C++
// library. The check is expected to fail on this tree.
#include "platform/nt.h"
#include <vector>
