// The kernel-streaming (AVStream) stand-in, as seen by the driver.
//
// Declares the framework's structures, constants, GUIDs and routines under the
// names the Windows documentation uses. A Windows build swaps this header for
// the real ks.h/ksmedia.h; nothing else in driver/ changes. The declarations
// are split by area under platform/ks/.
#pragma once

#include "platform/nt.h"
#include "platform/ks/core.h"
#include "platform/ks/guids.h"
#include "platform/ks/media.h"
#include "platform/ks/objects.h"
#include "platform/ks/routines.h"
#include "platform/ks/io_extras.h"
