// Register file of one 550x video input block (0x0000 or 0x1000), which
// carries two DMA paths: video (port 0 or 3) and VBI (port 2 or 5).
#pragma once

#include "driver/bridge/RegisterFile.h"

class CVideoInputRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG CONTROL_RESET = 0x10000;
    static constexpr ULONG CONTROL_VIDEO_RUN = 0xD0020000;
    static constexpr ULONG CONTROL_VBI_RUN = 0x0D000000;
    static constexpr ULONG CONTROL_VIDEO_RUNNING = 0xC0000000;
    static constexpr ULONG CONTROL_VBI_RUNNING = 0x0C000000;
    static constexpr ULONG MODE_BASE = 0x4000;
    // Mode word (0x100) and output format word (0x300) values the video port
    // writes; what each bit does belongs to the chip.
    static constexpr ULONG MODE_HDMI = 0x1004001;          // with an HDMI receiver
    static constexpr ULONG MODE_HDMI_ROWS_2_AND_4 = 0x3004000; // the same on timing rows 2 and 4
    static constexpr ULONG MODE_DECODER = 0x400;           // subformat bit 8
    static constexpr ULONG MODE_SINGLE_BUFFER = 0x200;     // frames in one hardware buffer each
    static constexpr ULONG MODE_HD_FIELD_PAIRS = 0x1000000; // analog HD, fields in buffer pairs
    static constexpr ULONG OUTPUT_ANALOG = 0x800000A0;
    static constexpr ULONG OUTPUT_HDMI = 0x20A0;
    static constexpr ULONG OUTPUT_HDMI_FIELD_PAIRS = 0x80000000; // added to OUTPUT_HDMI
    // The control word without a path's run bits.
    static constexpr ULONG CONTROL_WITHOUT_VIDEO = 0x3FFFFFFF;
    static constexpr ULONG CONTROL_WITHOUT_VBI = 0xF3FFFFFF;
    static constexpr ULONG INTERRUPTS_VIDEO = 1023;
    static constexpr ULONG INTERRUPTS_VBI = 831;

    CVideoInputRegisters550x(CBusInterface* bus, ULONG base);
    ~CVideoInputRegisters550x() override = default;

    CRegister Control;      // 0x000
    CRegister Word020, Word024, Word040;
    CRegister Mode;         // 0x100
    CRegister VideoStart;   // 0x140
    CRegister VideoEnd;     // 0x144
    CRegister Word160, Word164, Word284;
    CRegister VbiStart;     // 0x180
    CRegister VbiEnd;       // 0x184
    CRegister OutputFormat; // 0x300
    CRegister VideoSize;    // 0x304
    CRegister VideoBase;    // 0x340
    CRegister VideoPitch;   // 0x344
    CRegister Word348, Word34C, Word350;
    CRegister SecondBase;   // 0x354
    CRegister Word358, Word35C;
    CRegister Vbi380;       // 0x380
    CRegister VbiBase;      // 0x390
    CRegister VbiPitch;     // 0x394
    CRegister Status;       // 0xFE0 R
    CRegister InterruptEnable; // 0xFE4
    CRegister StatusClear;  // 0xFE8 W
    CRegister Word0FF4;     // 0xFF4
    CRegister ModuleId;     // 0xFFC R
};
