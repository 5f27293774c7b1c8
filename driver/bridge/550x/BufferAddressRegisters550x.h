// Register files of the 550x buffer-address block (0x8000): twelve sets,
// set j at 0x8000 + 36 j belonging to port j, each with a control and status
// word (bits 3-5: the hardware buffer being filled) and the start offsets of
// the port's eight hardware buffers.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CBufferAddressSetRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BUFFERS = 8;
    static constexpr ULONG CONTROL_RESET = 64;
    static constexpr ULONG CONTROL_ENABLE = 7;
    static constexpr ULONG BUFFER_SHIFT = 3;

    CBufferAddressSetRegisters550x(CBusInterface* bus, ULONG blockBase, ULONG set);
    ~CBufferAddressSetRegisters550x() override = default;

    // The hardware buffer a control value reports.
    static ULONG BufferInUse(ULONG control) { return (control >> BUFFER_SHIFT) & 7; }

    CRegister Control;     // +0x00
    CRegisterTable Offset; // +0x04 + 4 k
};

class CBufferAddressRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x8000;
    static constexpr ULONG SETS = 12;
    static constexpr ULONG SET_STRIDE = 36;

    explicit CBufferAddressRegisters550x(CBusInterface* bus);
    ~CBufferAddressRegisters550x() override;

    CBufferAddressSetRegisters550x* Set(ULONG set) const { return set < SETS ? m_sets[set] : nullptr; }

    CRegister Reset;    // 0x8FF0 W
    CRegister ModuleId; // 0x8FFC R

private:
    CBufferAddressSetRegisters550x* m_sets[SETS] = {};
};
