// Test helper for tests that drive the 550x DMA engines without the driver's
// ports: starts page-table units as a port's start does (bit 6 cleared, then
// set) and lets virtual time pass until they report ready.
#pragma once

#include <initializer_list>

#include "platform/device/Clock.h"
#include "sim/bridge/550x/PageTableBlock550x.h"

namespace ocq::sim {

inline void StartPageTableUnits550x(PageTableBlock550x& tables, std::initializer_list<unsigned> units) {
    for (unsigned unit : units) {
        const uint32_t control = tables.UnitControl(unit) & 0x3F;
        const uint32_t offset = PageTableBlock550x::ControlOffset(unit);
        tables.Write(offset, AccessWidth::Dword, control);
        tables.Write(offset, AccessWidth::Dword, control | PageTableBlock550x::kStartBit);
    }
    platform::PlatformSleepNs(PageTableBlock550x::kReadyNs + 1000);
}

} // namespace ocq::sim
