// The Windows kernel and HAL stand-in, as seen by the driver.
//
// Declares the routines, structures and constants the driver calls, under the
// names the Windows documentation uses. A Windows build swaps this header for
// the real kernel headers; nothing else in driver/ changes. The declarations
// are split by area under platform/nt/.
#pragma once

#include "platform/nt/types.h"
#include "platform/nt/irql.h"
#include "platform/nt/list.h"
#include "platform/nt/object.h"
#include "platform/nt/interlocked.h"
#include "platform/nt/dispatcher.h"
#include "platform/nt/timer.h"
#include "platform/nt/thread.h"
#include "platform/nt/spinlock.h"
#include "platform/nt/debug.h"
#include "platform/nt/memory.h"
#include "platform/nt/pool.h"
#include "platform/nt/seh.h"
#include "platform/nt/mdl.h"
#include "platform/nt/dma.h"
#include "platform/nt/object_attributes.h"
#include "platform/nt/file.h"
#include "platform/nt/registry.h"
#include "platform/nt/string.h"
#include "platform/nt/power.h"
#include "platform/nt/io.h"
#include "platform/nt/pci.h"
#include "platform/nt/mmio.h"
#include "platform/nt/interrupt.h"
#include "platform/nt/security.h"
