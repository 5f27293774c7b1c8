// Interrupt vectors of the platform, as device models and the Plug and Play
// manager drive them.
//
// A vector exists once it is created; IoConnectInterrupt binds service
// routines to it. The line level is set by the device behind the vector (the
// Plug and Play manager wires a PCI function's interrupt listener to it);
// changes are picked up by the vector's interrupt thread, which exists while
// at least one service routine is connected.
#pragma once

#include <cstdint>

namespace ocq::platform {

// A fresh vector number (0x60 upwards), created.
uint32_t InterruptAllocateVector();
// Creates the vector (no effect when it exists).
void InterruptCreateVector(uint32_t vector);
// Removes the vector; its connections must be gone.
void InterruptDeleteVector(uint32_t vector);
// Sets the level that one source (a device on the line; any number that
// tells the sources apart) drives. The line is asserted while any source
// asserts it (wired-OR). A rising edge, or a level line that stays asserted,
// makes the interrupt thread call the connected service routines. Callable
// from any thread; never blocks for long.
void InterruptSetLine(uint32_t vector, bool asserted, uintptr_t source = 0);

// Diagnostics for tests: service routine calls on the vector, and
// assertions that no routine claimed.
uint64_t InterruptDeliveredCount(uint32_t vector);
uint64_t InterruptUnclaimedCount(uint32_t vector);
// Interrupt threads currently running.
unsigned InterruptThreadCount();

} // namespace ocq::platform
