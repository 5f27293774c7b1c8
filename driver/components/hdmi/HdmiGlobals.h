// The driver-wide records of the HDMI components (the RQH7790 glue state,
// its library instance and register layer, the library's semaphores),
// emptied by the driver's unload path so that each load starts afresh.
#pragma once

void HdmiComponents_ResetGlobals();
