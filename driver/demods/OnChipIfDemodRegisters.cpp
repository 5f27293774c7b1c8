/*
 * Hands the shared register map a table of address runs for the on-chip IF demodulator; the
 * constructor adds no logic of its own.
 */
#include "driver/demods/OnChipIfDemodRegisters.h"

#include "driver/frame/buses/Register.h"

namespace {

// Both ends of a run count: 0x203600 to 0x20367C in steps of 4 is 32 registers. The nine runs add
// up to ONCHIP_IF_REGISTER_COUNT.
const RegisterRun ONCHIP_IF_REGISTER_RUNS[] = {
    {0x203600, 0x20367C, 4, REGISTER_READ_WRITE},
    {0x20368C, 0x20368C, 4, REGISTER_READ_WRITE},
    {0x203690, 0x2036A4, 4, REGISTER_READ_ONLY},
    {0x2036A8, 0x2036A8, 4, REGISTER_READ_WRITE},
    {0x2036C0, 0x2036C0, 4, REGISTER_READ_WRITE},
    {0x2036E0, 0x2036E4, 4, REGISTER_READ_WRITE},
    {0x203700, 0x203700, 4, REGISTER_READ_WRITE},
    {0x203704, 0x203704, 4, REGISTER_READ_ONLY},
    {0x20370C, 0x2037A0, 4, REGISTER_READ_WRITE},
};

} // namespace

COnChipIfDemodRegisters::COnChipIfDemodRegisters(CBusInterface* bus)
    : CRegisterMap(bus, ONCHIP_IF_REGISTER_RUNS,
                   sizeof(ONCHIP_IF_REGISTER_RUNS) / sizeof(ONCHIP_IF_REGISTER_RUNS[0])) {}
