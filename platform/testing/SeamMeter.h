// What crosses the seam between the driver and the modelled hardware, for
// the benchmarks: register reads and writes, interrupts and DPCs, and where
// the CPU time goes.
//
// The platform times every call into a device model: a register access
// (the platform's bus path and the model's handler: on a real card this is
// bus time, not driver CPU), a PCI configuration space access and a model's
// clock event. It times the driver's interrupt service routines and DPC
// routines in thread CPU time and takes the model time spent inside them
// out, and so is the time the platform spends waking another of its threads
// (queueing a DPC from outside a service routine wakes the DPC thread; a
// DPC that a service routine queues runs on the interrupt thread right after
// it, as Windows runs it on the same processor, without a wake-up), so
// driverNs is the driver's own CPU with the kernel routines it calls. What the meter's own clock reads
// cost is measured at SeamMeterStart and taken out too. Work the driver does
// at passive level on its own threads is not in driverNs.
//
// A pin's processing routine (run by the streaming framework: queueing and
// mapping buffers, completing them) is the driver's too and counted with the
// ISRs and DPCs.
//
// Instructions: run under valgrind's callgrind tool with collection off at
// start (scripts/bench.sh --instructions), the driver's routines have their
// instructions collected while metering, with the model calls and the
// platform's wake-ups inside them left out as from driverNs: a count that does
// not depend on the machine's load, unlike a CPU time.
//
// Metering is off until SeamMeterStart; off, it costs one relaxed load per
// register access.
#pragma once

#include <cstdint>

namespace ocq::platform {

struct SeamCounts {
    uint64_t registerReads = 0;
    uint64_t registerWrites = 0;
    uint64_t interrupts = 0; // service routines run
    uint64_t dpcs = 0;       // deferred routines run
    uint64_t driverNs = 0;   // CPU of the ISRs and DPCs, model and thread-wake time inside them taken out
    uint64_t interruptNs = 0; // the ISRs' part of driverNs
    uint64_t modelNs = 0;    // time inside device models (register accesses, config space, clock events),
                             // the platform's wake-ups inside them taken out
    uint64_t wakeNs = 0;     // time the platform spent waking its threads (e.g. the DPC thread for
                             // KeInsertQueueDpc, the interrupt thread for a model's interrupt), everywhere
};

// Clears the counts and starts counting.
void SeamMeterStart();
// Stops counting; the counts stay readable.
void SeamMeterStop();
// Under callgrind, writes the instructions collected since SeamMeterStart
// out, labelled with the frames they served; elsewhere does nothing.
void SeamMeterDumpInstructions(uint64_t frames);
SeamCounts SeamMeterRead();
// Runs work(context) metered as a pin's processing routine: for a rig that
// calls a pin's mapping and queueing itself, where the streaming framework
// would call the pin's processing routine.
void SeamMeterRunProcess(void (*work)(void*), void* context);

} // namespace ocq::platform
