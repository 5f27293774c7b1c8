/*
 * Gives the shared interrupt block its 550x register layout: 49 vectors in two groups, with each
 * kind of register 8 bytes after the one before.
 */
#include "sim/bridge/550x/InterruptBlock550x.h"

namespace ocq::sim {

namespace {

InterruptBlockLayout Layout550x() {
    InterruptBlockLayout l;
    l.groups = 2;
    l.vectors = 49;
    l.status = 0xFC0;
    l.statusClear = 0xFC8;
    l.statusSet = 0xFD0;
    l.enables = 0xFD8;
    l.enableClear = 0xFE0;
    l.enableSet = 0xFE8;
    l.moduleIdValue = InterruptBlock550x::kModuleId;
    return l;
}

} // namespace

InterruptBlock550x::InterruptBlock550x() : InterruptBlock("interrupt-550x", Layout550x()) {}

} // namespace ocq::sim
