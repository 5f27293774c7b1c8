/*
 * Resets the RQH7790 glue state first, then the library's own state.
 */
#include "driver/components/hdmi/HdmiGlobals.h"

#include "driver/components/hdmi/Rqh7790Lib.h"
#include "driver/components/hdmi/Rqh7790Receiver.h"

void HdmiComponents_ResetGlobals() {
    Rqh7790Glue_Reset();
    Rqh7790Lib_Reset();
}
