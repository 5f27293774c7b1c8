/*
 * Lays out the registers of a DMA channel block as nested objects: the block creates its channels,
 * and each channel holds two descriptors, a table of further buffer addresses and its interrupt
 * registers. Addresses are passed down as bases, so a descriptor or channel knows nothing of its
 * place in the block. The block owns its channels and deletes them.
 */
#include "driver/bridge/5631/DmaChannelRegisters.h"

CDmaDescriptorRegisters::CDmaDescriptorRegisters(CBusInterface* bus, ULONG base)
    : Control(bus, base + 0x00, REGISTER_READ_WRITE),
      Address(bus, base + 0x04, REGISTER_READ_WRITE),
      Size(bus, base + 0x08, REGISTER_READ_WRITE),
      Pitch(bus, base + 0x0C, REGISTER_READ_WRITE),
      BytesPerLine(bus, base + 0x10, REGISTER_READ_WRITE),
      Lines(bus, base + 0x14, REGISTER_READ_WRITE) {}

CDmaChannelRegisters::CDmaChannelRegisters(CBusInterface* bus, ULONG channelBase, ULONG interruptBase)
    : CRegisterFile(bus),
      Control(bus, channelBase + 0x00, REGISTER_READ_WRITE),
      Descriptor0(bus, channelBase + 0x10),
      Descriptor1(bus, channelBase + 0x30),
      Status(bus, channelBase + 0x90, REGISTER_READ_ONLY),
      Status94(bus, channelBase + 0x94, REGISTER_READ_ONLY),
      StatusA0(bus, channelBase + 0xA0, REGISTER_READ_ONLY),
      StatusA4(bus, channelBase + 0xA4, REGISTER_READ_ONLY),
      InterruptEnableClear(bus, interruptBase + 0, REGISTER_WRITE_ONLY),
      InterruptEnableSet(bus, interruptBase + 4, REGISTER_WRITE_ONLY),
      InterruptStatus(bus, interruptBase + 8, REGISTER_READ_ONLY),
      InterruptEnable(bus, interruptBase + 12, REGISTER_READ_ONLY),
      InterruptStatusClear(bus, interruptBase + 16, REGISTER_WRITE_ONLY),
      InterruptStatusSet(bus, interruptBase + 20, REGISTER_WRITE_ONLY) {
    // Buffers 0 and 1 have their addresses in the descriptors, so table entry 0 is buffer 2.
    NoteAllocation(Buffers2To7.Build(bus, channelBase + 0x78, BUFFERS - 2, REGISTER_READ_WRITE));
}

// Hides that split from callers: k = 5 gives table entry 3, at +0x84. A k above 7 is left to the
// table's own range check.
CRegister* CDmaChannelRegisters::BufferAddress(ULONG k) {
    if (k == 0) return &Descriptor0.Address;
    if (k == 1) return &Descriptor1.Address;
    return Buffers2To7.At(k - 2);
}

CDmaChannelBlockRegisters::CDmaChannelBlockRegisters(CBusInterface* bus, ULONG base, ULONG channelCount)
    : CRegisterFile(bus),
      BlockControl(bus, base + 0x000, REGISTER_READ_WRITE),
      Control4(bus, base + 0x004, REGISTER_READ_WRITE),
      Control8(bus, base + 0x008, REGISTER_READ_WRITE),
      ControlC(bus, base + 0x00C, REGISTER_READ_WRITE),
      State400(bus, base + 0x400, REGISTER_READ_ONLY),
      Position(bus, base + 0x404, REGISTER_READ_ONLY),
      State410(bus, base + 0x410, REGISTER_READ_ONLY),
      EngineReset(bus, base + 0xFF0, REGISTER_READ_WRITE),
      ControlFf4(bus, base + 0xFF4, REGISTER_READ_WRITE),
      StateFf8(bus, base + 0xFF8, REGISTER_READ_ONLY),
      ModuleId(bus, base + 0xFFC, REGISTER_READ_ONLY) {
    (void)channelCount;
    // Without a bus no channel is created and the Channel pointers keep their null initialisers.
    if (!bus) return;
    for (ULONG s = 0; s < CHANNELS; ++s) {
        // Channel registers repeat every 0x100 bytes: channel 1 starts at +0x110, which puts its
        // second descriptor at +0x140.
        Channel[s] = new CDmaChannelRegisters(bus, base + 0x010 + 0x100 * s, base + 0xFD8 + 24 * s);
        // Building stops at the first failure. A channel that was created but failed stays in the
        // array for the destructor to free, and the later entries stay null.
        if (!Channel[s] || Channel[s]->FileStatus() != RES_OK) {
            NoteAllocation(RES_NO_MEMORY);
            return;
        }
    }
}

CDmaChannelBlockRegisters::~CDmaChannelBlockRegisters() {
    // Taken by reference so that the array entry itself is cleared; deleting a null entry after a
    // partial build does nothing.
    for (CDmaChannelRegisters*& channel : Channel) {
        delete channel;
        channel = nullptr;
    }
}
