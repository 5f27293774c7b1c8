// Register files of a 5631 DMA channel block (0x120000 + 0x1000 n, one per
// capture port): the block's own registers and three DMA channels at
// +0x010 + 0x100 s, each with two buffer descriptors (control, buffer address
// of hardware buffer 0 or 1, size, line pitch, bytes per line, lines), the
// address registers of hardware buffers 2 to 7, a status word (bits 26-28:
// the buffer being filled) and six interrupt registers at +0xFD8 + 24 s.
// The ports use channel 0 only; the block always builds all three.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CDmaDescriptorRegisters {
public:
    CDmaDescriptorRegisters(CBusInterface* bus, ULONG base);

    CRegister Control;      // +0x00 RW
    CRegister Address;      // +0x04 RW (buffer 0 or 1)
    CRegister Size;         // +0x08 RW
    CRegister Pitch;        // +0x0C RW
    CRegister BytesPerLine; // +0x10 RW
    CRegister Lines;        // +0x14 RW
};

class CDmaChannelRegisters : public CRegisterFile {
public:
    static constexpr ULONG BUFFERS = 8;

    // channelBase: the channel's first register; interruptBase: its enable-clear register.
    CDmaChannelRegisters(CBusInterface* bus, ULONG channelBase, ULONG interruptBase);
    ~CDmaChannelRegisters() override = default;

    // Buffer address register of hardware buffer k (0..7), or null.
    CRegister* BufferAddress(ULONG k);

    CRegister Control;            // +0x00 RW
    CDmaDescriptorRegisters Descriptor0; // +0x10
    CDmaDescriptorRegisters Descriptor1; // +0x30
    CRegisterTable Buffers2To7;   // +0x78 .. +0x8C RW
    CRegister Status;             // +0x90 R
    CRegister Status94;           // +0x94 R
    CRegister StatusA0;           // +0xA0 R
    CRegister StatusA4;           // +0xA4 R
    CRegister InterruptEnableClear; // +0 W
    CRegister InterruptEnableSet;   // +4 W
    CRegister InterruptStatus;      // +8 R
    CRegister InterruptEnable;      // +12 R
    CRegister InterruptStatusClear; // +16 W
    CRegister InterruptStatusSet;   // +20 W
};

class CDmaChannelBlockRegisters : public CRegisterFile {
public:
    static constexpr ULONG FIRST_BASE = 0x120000;
    static constexpr ULONG CHANNELS = 3;

    // channelCount is accepted for the callers' sake; all three channels are built.
    CDmaChannelBlockRegisters(CBusInterface* bus, ULONG base, ULONG channelCount);
    ~CDmaChannelBlockRegisters() override;

    CRegister BlockControl; // +0x000 RW, bit 0 enables the block
    CRegister Control4;     // +0x004 RW
    CRegister Control8;     // +0x008 RW
    CRegister ControlC;     // +0x00C RW
    CRegister State400;     // +0x400 R
    CRegister Position;     // +0x404 R
    CRegister State410;     // +0x410 R
    CRegister EngineReset;  // +0xFF0 RW
    CRegister ControlFf4;   // +0xFF4 RW
    CRegister StateFf8;     // +0xFF8 R
    CRegister ModuleId;     // +0xFFC R
    CDmaChannelRegisters* Channel[CHANNELS] = {};
};
