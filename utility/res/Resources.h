// kvDrvMgr's resource script (dialogs, strings, icon, HTML page, manifest,
// version block), all in Japanese (language 1041).
#pragma once

#include "platform/win32/resources.h"

extern const RESOURCE_SCRIPT kvDrvMgrResources;

// Links the script into the program's module, as the resource compiler's
// output would be; the program's start calls it before anything loads a
// resource.
void LinkUtilityResources();
