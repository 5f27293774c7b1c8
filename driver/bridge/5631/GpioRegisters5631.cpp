/*
 * Maps the GPIO block as one register sub-file per bank, each built at its own base: bank 2 starts
 * at 0x105080. The block object owns the banks and deletes them.
 */
#include "driver/bridge/5631/GpioRegisters5631.h"

CGpioBankRegisters5631::CGpioBankRegisters5631(CBusInterface* bus, ULONG base)
    : CRegisterFile(bus),
      Input(bus, base + 0x00, REGISTER_READ_ONLY),
      Register10(bus, base + 0x10, REGISTER_READ_WRITE),
      Register14(bus, base + 0x14, REGISTER_WRITE_ONLY),
      Register18(bus, base + 0x18, REGISTER_WRITE_ONLY),
      Register20(bus, base + 0x20, REGISTER_READ_WRITE),
      Register24(bus, base + 0x24, REGISTER_WRITE_ONLY),
      Register28(bus, base + 0x28, REGISTER_WRITE_ONLY) {}

CGpioRegisters5631::CGpioRegisters5631(CBusInterface* bus) : CRegisterFile(bus) {
    // Without a bus all bank pointers stay null.
    if (!bus) return;
    for (ULONG b = 0; b < BANKS; ++b) {
        Bank[b] = new CGpioBankRegisters5631(bus, BASE + BANK_STRIDE * b);
        // Stops at the first failure, so later banks stay null too; the destructor copes, as
        // deleting null does nothing.
        if (!Bank[b]) {
            NoteAllocation(RES_NO_MEMORY);
            return;
        }
    }
}

CGpioRegisters5631::~CGpioRegisters5631() {
    for (ULONG b = 0; b < BANKS; ++b) {
        delete Bank[b];
        Bank[b] = nullptr;
    }
}
