/*
 * Supplies the default behaviour of a receiver table and the byte-wide register access used by
 * models that drive a chip. The fill points seven slots at routines that mostly check their
 * arguments and answer with constants, and a model then replaces those it implements itself.
 * GetBusDevice is the one default that looks into the private state, relying on the bus pointer at
 * its start.
 */
#include "driver/components/hdmi/HdmiReceiverSlots.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/SlotStubs.h"
#include "driver/bridge/BridgeHal.h"

void HdmiReceiver_FillShared(HdmiReceiverOps* table) {
    table->ReservedQuery = HdmiReceiver_ReservedQuery;
    SetSlotReturnZero(table->SetOutputState);
    table->GetBusDevice = HdmiReceiver_GetBusDevice;
    table->HotPlugPulse = HdmiReceiver_Stub40;
    table->SetPictureControl = HdmiReceiver_Stub40;
    table->GetPictureControl = HdmiReceiver_ZeroPictureControl;
    table->GetPictureControlRange = HdmiReceiver_ConstantRange;
}

RESULT HdmiReceiver_ReservedQuery(HdmiReceiverOps* table, ULONG* out) {
    return table && out ? RES_OK : RES_INVALID_ARG;
}

RESULT HdmiReceiver_GetBusDevice(HdmiReceiverOps* table, HalBusFunctionTable** out) {
    auto* head = static_cast<HdmiReceiverStateHead*>(HdmiReceiver_State(table));
    if (!head || !head->Bus || !out) return RES_NULL_ARG;
    *out = head->Bus;
    return RES_OK;
}

RESULT HdmiReceiver_Stub40(HdmiReceiverOps* table) { return table ? RES_OK : RES_NULL_ARG; }

RESULT HdmiReceiver_Stub40(HdmiReceiverOps* table, UCHAR, UCHAR) {
    return table ? RES_OK : RES_NULL_ARG;
}

RESULT HdmiReceiver_ZeroPictureControl(HdmiReceiverOps* table, UCHAR control, UCHAR* value) {
    if (!table) return RES_NULL_ARG;
    // Other controls succeed before the output is looked at, so a null value pointer is accepted
    // for them.
    if (control != HDMI_PICTURE_BRIGHTNESS && control != HDMI_PICTURE_CONTRAST) return RES_OK;
    if (!value) return RES_NULL_ARG;
    *value = 0;
    return RES_OK;
}

void HdmiReceiver_BeginRange(HdmiPictureControlRange* range) {
    range->Valid = HDMI_RANGE_VALID;
    range->Step = 1;
}

RESULT HdmiReceiver_ConstantRange(HdmiReceiverOps* table, UCHAR control,
                                  HdmiPictureControlRange* range) {
    if (!table || !range) return RES_NULL_ARG;
    // Filled before the control is checked, so that an unsupported control still returns with
    // Valid and Step set to 1.
    HdmiReceiver_BeginRange(range);
    if (control != HDMI_PICTURE_BRIGHTNESS && control != HDMI_PICTURE_CONTRAST)
        return RES_NOT_SUPPORTED;
    range->Minimum = 0;
    range->Maximum = 0;
    range->Default = 0;
    return RES_OK;
}

void HdmiReceiver_CloseBuses(HalBusFunctionTable** buses, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        // The close-bus routine needs no bridge table: the bus table carries
        // its own bus object.
        if (buses[i]) Hal_CloseBus(nullptr, buses[i]);
        // Cleared so that a second pass over the array closes nothing twice.
        buses[i] = nullptr;
    }
}

RESULT HdmiReceiver_WriteByte(HalBusFunctionTable* bus, UCHAR reg, UCHAR value) {
    if (!bus || !bus->Write) return RES_NULL_ARG;
    // One sub-address byte followed by one data byte, both taken from the by-value parameters.
    const RESULT result = bus->Write(bus, &reg, 1, &value, 1);
    // The wait also follows a failed transfer; the bus result is kept and returned afterwards.
    ComponentOs_Sleep(HDMI_REGISTER_WAIT_MS);
    return result;
}

RESULT HdmiReceiver_ReadByte(HalBusFunctionTable* bus, UCHAR reg, UCHAR* value) {
    if (!bus || !bus->Read || !value) return RES_NULL_ARG;
    const RESULT result = bus->Read(bus, &reg, 1, value, 1);
    ComponentOs_Sleep(HDMI_REGISTER_WAIT_MS);
    return result;
}
