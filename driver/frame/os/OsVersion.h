// The driver-wide operating-system flag that filter and pin descriptors pick
// their twin variants by.
#pragma once

#include "platform/nt.h"

// 1 when the Windows major version of the last card's Start is above 5.
extern ULONG OsVersion6OrLater;
