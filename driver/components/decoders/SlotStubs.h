// Typed fillers for the slots of the component tables.
//
// The shared stubs StubNotSupported and StubReturnZero take no arguments; a
// table slot has the signature of its operation. These templates give each
// slot signature its own instance of the two stubs, so that a slot a variant
// does not implement still holds a callable operation of the right type.
#pragma once

#include "driver/common/ResultCodes.h"
#include "driver/frame/Stubs.h"

template <typename... Args>
RESULT SlotNotSupported(Args...) {
    return StubNotSupported();
}

template <typename... Args>
RESULT SlotReturnZero(Args...) {
    return StubReturnZero();
}

// Puts the "not supported" (19) stub of the slot's own signature into a slot.
template <typename... Args>
void SetSlotNotSupported(RESULT (*&slot)(Args...)) {
    slot = &SlotNotSupported<Args...>;
}

// Puts the "nothing to do" (0) stub of the slot's own signature into a slot.
template <typename... Args>
void SetSlotReturnZero(RESULT (*&slot)(Args...)) {
    slot = &SlotReturnZero<Args...>;
}

// Fills each of the given slots that is still empty with the "not supported"
// stub, so that no caller can reach a null operation.
template <typename... Slots>
void FillEmptySlotsNotSupported(Slots&... slots) {
    ((slots ? void() : SetSlotNotSupported(slots)), ...);
}

// True when the slot holds the shared "not supported" stub of its signature.
template <typename... Args>
bool IsSlotNotSupported(RESULT (*slot)(Args...)) {
    return slot == &SlotNotSupported<Args...>;
}

// True when the slot holds the shared "nothing to do" stub of its signature.
template <typename... Args>
bool IsSlotReturnZero(RESULT (*slot)(Args...)) {
    return slot == &SlotReturnZero<Args...>;
}
