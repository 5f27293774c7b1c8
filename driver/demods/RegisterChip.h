// A chip of 8-bit registers on a front end's serial bus, as the chip
// classes of front-end type 46 build on it: its I2C address, the front
// end's delay object and its serial bus (both borrowed). The three register
// functions take such a chip and run the shared 8-bit register framing
// (I2cRegisterAccess.h) on its bus and address.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/I2cRegisterAccess.h"
#include "driver/frame/os/PoolObject.h"

class COsDelay;
class CSerialBus;

class CRegisterChip : public CPoolObject {
public:
    CRegisterChip(UCHAR address, COsDelay* delay, CSerialBus* bus)
        : m_address(address), m_delay(delay), m_bus(bus) {}
    // Frees only the object: the delay object and the bus are the front
    // end's.
    ~CRegisterChip() override = default;

    virtual RESULT Initialize() = 0;

    I2cChipAddress Chip() const { return {m_bus, m_address}; }
    UCHAR Address() const { return m_address; }

protected:
    void Sleep(LONG ms);

    UCHAR m_address;
    COsDelay* m_delay;
    CSerialBus* m_bus;
};

// One write of {first, data}: the bus result; RES_INVALID_ARG for null data.
inline RESULT I2cWriteRegisters(const CRegisterChip& chip, UCHAR first, const UCHAR* data, UCHAR count) {
    return I2cWriteRegisters(chip.Chip(), first, data, count);
}
// One WriteRead of {first} and count bytes: the bus result; RES_INVALID_ARG for a null
// buffer.
inline RESULT I2cReadRegisters(const CRegisterChip& chip, UCHAR first, UCHAR* buffer, UCHAR count) {
    return I2cReadRegisters(chip.Chip(), first, buffer, count);
}
// new = (old AND NOT mask) OR value, written as {reg, new}: the read's
// failure, else the write's result.
inline RESULT I2cModifyRegister(const CRegisterChip& chip, UCHAR reg, UCHAR value, UCHAR mask) {
    return I2cModifyRegister(chip.Chip(), reg, value, mask);
}
