// The parallel host interface of a 550x bridge (block 0xF000). Chips on the
// parallel bus are reached through windows in the bridge's register space:
// 4 small windows (2 KB each, at 0x10000 + 0x800 n) and 8 large ones (64 KB
// each, at 0x20000 + 0x10000 n), each with its own timing, chip-select pins
// and access mode. The block holds the settings of one window at a time, so
// every access first selects its window (reprograms the block) under the
// controller's spin lock. Accesses are either plain 32-bit register accesses
// inside the window (register mode) or framed sequences of 16-bit command and
// data words written in pairs to the window base (framed mode).
//
// Clock 4 of the clock unit drives the bus; it runs at its operating
// frequency while windows are open and is kept low (10) otherwise.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CHostPortRegisters550x;
class CGpio550x;
class CClockUnit550x;
class COsServicesBase;
class COsDelay;
class COsSpinLock;

// The 20-byte window description an opener hands over (byte offsets).
enum : ULONG {
    HOST_WINDOW_CONFIG_BYTES = 20,
    HOST_WINDOW_TYPE = 0,          // 0 small, 1 large
    HOST_WINDOW_INDEX = 1,         // below 4 (small) or 8 (large)
    HOST_WINDOW_CYCLE = 2,         // u16: cycle length, 4 to 511
    HOST_WINDOW_STROBE = 4,        // u16: strobe position, below the cycle length and 256
    HOST_WINDOW_CONFIG_3C = 6,     // u16: value of register 0xF03C
    HOST_WINDOW_HIGH_FIELD = 8,    // below 32: bits 27-31 of 0xF038 on revision 2 and later
    HOST_WINDOW_TIMING_FIELD = 9,  // below 16
    HOST_WINDOW_CS_MASK = 10,      // chip-select pins 16 to 23 (bit n = pin 16 + n)
    HOST_WINDOW_CONTROL_2 = 11,    // flag: control bit 0x2
    HOST_WINDOW_FRAMED = 12,       // framed mode (0 = register mode); control bits 0x5
    HOST_WINDOW_BIT14 = 13,        // flags for bits 14, 12, 13 of 0xF038
    HOST_WINDOW_BIT12 = 14,
    HOST_WINDOW_BIT13 = 15,
    HOST_WINDOW_CS_BITS = 16,      // flag: chip-select bits of 0xF038
    HOST_WINDOW_FIELD_AT_8 = 17,   // flag: timing field at bit 8 of 0xF038
    HOST_WINDOW_FIELD_AT_15 = 18,  // flag: timing field at bit 15 of 0xF038 (revision 2 and later)
};

enum : UCHAR {
    HOST_WINDOW_SMALL = 0,
    HOST_WINDOW_LARGE = 1,
    HOST_WINDOW_NONE = 0xFF,
};

class CHostPortController550x : public CPoolObject {
public:
    static constexpr LONG BUS_CLOCK = 4;
    static constexpr ULONG IDLE_FREQUENCY = 10;
    static constexpr ULONG RESET_POLLS = 20;
    static constexpr ULONG SMALL_WINDOWS = 4;
    static constexpr ULONG LARGE_WINDOWS = 8;
    static constexpr ULONG SMALL_BASE = 0x10000;
    static constexpr ULONG SMALL_SIZE = 0x800;
    static constexpr ULONG LARGE_BASE = 0x20000;
    static constexpr ULONG LARGE_SIZE = 0x10000;

    // Revision: 0, or 2 and later. Status 0 with all objects present.
    CHostPortController550x(CHostPortRegisters550x* registers, CGpio550x* gpio, CClockUnit550x* clocks,
                            COsServicesBase* os, ULONG revision);
    ~CHostPortController550x() override;

    RESULT OpenWindow(const UCHAR* config);
    RESULT CloseWindow(UCHAR type, UCHAR index);
    // Sub-address: bytes in memory order (little-endian number in register mode).
    RESULT WindowWrite(UCHAR type, UCHAR index, const UCHAR* subAddress, ULONG subAddressLength,
                       const UCHAR* data, ULONG dataLength);
    RESULT WindowRead(UCHAR type, UCHAR index, const UCHAR* subAddress, ULONG subAddressLength, UCHAR* data,
                      ULONG dataLength);

    // Power hook (0 to 3) from the device object; 19 above.
    RESULT SetPowerState(ULONG state);

    ULONG Status() const { return m_status; }
    ULONG OpenWindows() const { return m_openWindows; }
    ULONG OperatingFrequency() const { return m_operatingFrequency; }

private:
    struct WindowRecord {
        UCHAR Config[HOST_WINDOW_CONFIG_BYTES];
    };

    WindowRecord* Record(UCHAR type, UCHAR index);
    static ULONG U16(const UCHAR* bytes) { return (ULONG)bytes[0] | ((ULONG)bytes[1] << 8); }
    static bool InUse(const WindowRecord& record) { return U16(record.Config + HOST_WINDOW_CYCLE) != 0; }
    RESULT ResetBlock();
    RESULT Select(UCHAR type, UCHAR index, ULONG* base);
    RESULT RegisterAccess(bool reading, UCHAR type, ULONG base, const UCHAR* subAddress, ULONG subAddressLength,
                          const UCHAR* out, UCHAR* in, ULONG dataLength);
    RESULT FramedWrite(UCHAR index, ULONG base, const UCHAR* subAddress, ULONG subAddressLength,
                       const UCHAR* data, ULONG dataLength);
    RESULT FramedRead(UCHAR index, ULONG base, const UCHAR* subAddress, ULONG subAddressLength, UCHAR* data,
                      ULONG dataLength);
    RESULT Access(bool reading, UCHAR type, UCHAR index, const UCHAR* subAddress, ULONG subAddressLength,
                  const UCHAR* out, UCHAR* in, ULONG dataLength);

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_revision;
    CHostPortRegisters550x* m_regs;
    CGpio550x* m_gpio;
    CClockUnit550x* m_clocks;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    COsDelay* m_delay = nullptr;
    ULONG m_openWindows = 0;
    UCHAR m_selectedType = HOST_WINDOW_NONE;
    UCHAR m_selectedIndex = HOST_WINDOW_NONE;
    ULONG m_mode = 0;
    ULONG m_operatingFrequency = 0;
    ULONG m_powerState = 0;
    WindowRecord m_small[SMALL_WINDOWS] = {};
    WindowRecord m_large[LARGE_WINDOWS] = {};
};
