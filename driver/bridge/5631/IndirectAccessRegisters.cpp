/*
 * Binds each register of the indirect access block to its address and access mode; State and
 * ModuleId are read-only, and ModuleId sits at 0x101FFC.
 */
#include "driver/bridge/5631/IndirectAccessRegisters.h"

namespace {
constexpr ULONG B = CIndirectAccessRegisters::BASE;
} // namespace

CIndirectAccessRegisters::CIndirectAccessRegisters(CBusInterface* bus)
    : CRegisterFile(bus),
      Word0(bus, B + 0x000, REGISTER_READ_WRITE),
      Word1(bus, B + 0x004, REGISTER_READ_WRITE),
      Word2(bus, B + 0x008, REGISTER_READ_WRITE),
      Word3(bus, B + 0x00C, REGISTER_READ_WRITE),
      State(bus, B + 0x010, REGISTER_READ_ONLY),
      ModuleId(bus, B + 0xFFC, REGISTER_READ_ONLY) {}
