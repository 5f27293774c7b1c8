// The power-event rule shared by the bus handles.
#include "driver/frame/buses/BusInterface.h"

RESULT ApplyBusPowerEvent(ULONG* status, ULONG event) {
    if (!status) return RES_OK;
    switch (event) {
    case BUS_POWER_EVENT_DOWN:
    case BUS_POWER_EVENT_DOWN_2:
        // Removed and uninitialized handles keep their status. Were it overwritten with
        // RES_POWERED_DOWN, the next up event would turn it into RES_OK and revive the handle.
        if (*status != RES_DEVICE_REMOVED && *status != RES_NOT_INITIALIZED) *status = RES_POWERED_DOWN;
        break;
    case BUS_POWER_EVENT_UP:
    case BUS_POWER_EVENT_UP_2:
        if (*status == RES_POWERED_DOWN) *status = RES_OK;
        break;
    case BUS_POWER_EVENT_REMOVED:
        *status = RES_DEVICE_REMOVED;
        break;
    default:
        break;
    }
    return RES_OK;
}
