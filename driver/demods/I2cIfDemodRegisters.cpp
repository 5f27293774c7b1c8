/*
 * Gives the base register map a table of address runs and access rights, which defines the
 * registers that exist.
 */
#include "driver/demods/I2cIfDemodRegisters.h"

#include "driver/frame/buses/Register.h"

namespace {

// Both ends of a run are included: 0x580 to 0x59F gives 32 registers. Addresses in the gaps, such
// as 0x5A7, are outside the map.
const RegisterRun I2C_IF_REGISTER_RUNS[] = {
    {0x06B, 0x06B, 1, REGISTER_READ_WRITE}, {0x518, 0x518, 1, REGISTER_READ_WRITE},
    {0x51A, 0x51B, 1, REGISTER_READ_WRITE}, {0x523, 0x523, 1, REGISTER_READ_WRITE},
    {0x580, 0x59F, 1, REGISTER_READ_WRITE}, {0x5A0, 0x5A4, 1, REGISTER_READ_ONLY},
    {0x5A5, 0x5A6, 1, REGISTER_READ_WRITE}, {0x5A8, 0x5AD, 1, REGISTER_READ_WRITE},
    {0x5B0, 0x5B3, 1, REGISTER_READ_WRITE}, {0x5B4, 0x5B4, 1, REGISTER_READ_ONLY},
};

} // namespace

CI2cIfDemodRegisters::CI2cIfDemodRegisters(CBusInterface* bus)
    : CRegisterMap(bus, I2C_IF_REGISTER_RUNS,
                   sizeof(I2C_IF_REGISTER_RUNS) / sizeof(I2C_IF_REGISTER_RUNS[0])) {}
