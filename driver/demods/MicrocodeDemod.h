// The DMB-TH channel demodulator that runs a microcode the driver writes
// into it at every Reset: 8-bit registers behind an 8-bit sub-address on
// I2C (a write {register, value}, a read the register number followed by a
// one-byte read; bit changes are read-modify-write, and a change whose read
// fails writes nothing).
//
// Reset pulses the reset line, checks MICROCODE_DEMOD_IMAGE (size, magic,
// CRC-32) before its first byte leaves the driver, writes it byte by byte
// through the download port and sets the chip up. StartAcquisition steps a
// search through the chip's frame-mode settings, flipping the spectrum
// orientation where the chip finds lock but no frame sync, until both hold.
// Power requests are only recorded: the chip stays running.
//
// Results: 0 success; 19 a parameter id not served; 40 a null pointer, no
// delay object, or no bus for a register write; 62 a status kind not
// served; 80 a microcode image that fails its check; 219 a register poll
// that never saw its bits, 244 a failed search preparation, 246 a search
// that failed on the bus or found no lock (both dropped by
// StartAcquisition); bus results pass up.
#pragma once

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cRegisterAccess.h"

// Registers by role.
enum : UCHAR {
    MICROCODE_REG_SOFT_RESET = 0x02,    // bit 0 cleared, then set
    MICROCODE_REG_CONFIG_07 = 0x07,     // bit 7 cleared after the download
    MICROCODE_REG_CONFIG_08 = 0x08,
    MICROCODE_REG_CONFIG_09 = 0x09,
    MICROCODE_REG_CONFIG_0A = 0x0A,
    MICROCODE_REG_CONFIG_0B = 0x0B,
    MICROCODE_REG_SEARCH = 0x0C,        // bits 0-1 search setting; bit 2 cleared, bit 7 set before a search
    MICROCODE_REG_LOCK = 0x13,          // bit 7 lock
    MICROCODE_REG_CONFIG_15 = 0x15,
    MICROCODE_REG_CONFIG_16 = 0x16,
    MICROCODE_REG_CONFIG_17 = 0x17,
    MICROCODE_REG_SEARCH_OPTION = 0x18, // bit 0 search setting
    MICROCODE_REG_ORIENTATION = 0x19,   // bit 0 spectrum orientation, bits 1-6 from 0x1F
    MICROCODE_REG_FRAME = 0x1F,         // bits 6-7 = 10b frame sync, bits 0-5 the frame figure
    MICROCODE_REG_STATUS_20 = 0x20,     // 0x20-0x23 read before the level and the counters
    MICROCODE_REG_STATUS_21 = 0x21,
    MICROCODE_REG_STATUS_22 = 0x22,
    MICROCODE_REG_STATUS_23 = 0x23,
    MICROCODE_REG_CONFIG_26 = 0x26,     // bit 7 set at set-up
    MICROCODE_REG_CONFIG_27 = 0x27,     // bit 0 set at set-up
    MICROCODE_REG_BIT_COUNT = 0x28,     // 0x28-0x2B, least significant byte first
    MICROCODE_REG_ERROR_COUNT = 0x2C,   // 0x2C-0x2F, least significant byte first
    MICROCODE_REG_COUNTER = 0x30,       // bits 3-4 counter control, bit 0 option, bits 1-2 set
    MICROCODE_REG_LEVEL = 0x34,         // signal level 0-255
    MICROCODE_REG_LOAD_CONTROL = 0x38,
    MICROCODE_REG_LOAD_CONTROL_B = 0x39,
    MICROCODE_REG_LOAD_ADDRESS_LOW = 0x3A,
    MICROCODE_REG_LOAD_ADDRESS_HIGH = 0x3B,
    MICROCODE_REG_LOAD_DATA = 0x3C,
    MICROCODE_REG_LOAD_CONTROL_C = 0x3D,
    MICROCODE_REG_ORIENTATION_67 = 0x67,
    MICROCODE_REG_ORIENTATION_6E = 0x6E,
    MICROCODE_REG_ORIENTATION_C3 = 0xC3,
    MICROCODE_REG_LOADER = 0xC6,        // 0x40 before the download
};

constexpr UCHAR MICROCODE_LOCK_BIT = 0x80;
constexpr UCHAR MICROCODE_FRAME_SYNC_MASK = 0xC0;
constexpr UCHAR MICROCODE_POLL_MATCH = 0x80;
constexpr ULONG MICROCODE_POLLS = 20;
constexpr LONG MICROCODE_POLL_MS = 10;
constexpr ULONG MICROCODE_SEARCH_LAST_ATTEMPT = 10;
constexpr UCHAR MICROCODE_DEFAULT_RESET_LINE = 5;

constexpr RESULT MICROCODE_POLL_FAILED = 219;
constexpr RESULT MICROCODE_PREPARE_FAILED = 244;
constexpr RESULT MICROCODE_SEARCH_FAILED = 246;

// The search settings by attempt (k mod 5): register 0x0C bits 1-0 and
// register 0x18 bit 0.
struct MicrocodeSearchSetting {
    UCHAR SearchBits;
    UCHAR OptionBit;
};
constexpr ULONG MICROCODE_SEARCH_SETTINGS = 5;
extern const MicrocodeSearchSetting MICROCODE_SEARCH_TABLE[MICROCODE_SEARCH_SETTINGS];

class CMicrocodeDemod : public CDigitalDemodBase {
public:
    CMicrocodeDemod(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
                    CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);

    // RES_NULL_ARG without a delay object, 80 (nothing sent) for an image that fails
    // its check; else the reset pulse (line 255 becomes 5, 0 is a line),
    // the download and the set-up, whose first failure it returns.
    RESULT Reset() override;
    // The search preparation and the search; their results are dropped
    // (the caller learns of a failure through the lock): 0.
    RESULT StartAcquisition() override;
    // Any standard bit: the lock (kinds 1, 4), the strength from the level
    // (2), the share of good bits over a 50 ms count (8).
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override;
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    // Both record the state through SetPowerState.
    RESULT SetTsOutput(bool on) override;
    RESULT EnableOutput(bool on) override;
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;
    // Records the requested state: 0.
    RESULT SetPowerState(bool on) override;

    // The search: 0 once lock and frame sync hold, 246 otherwise.
    RESULT Search();

    // State for tests and the bench.
    ULONG PowerState() const { return m_powerState; }
    UCHAR ResetLine() const { return m_board.ResetPin; }

private:
    I2cChipAddress Chip() const { return {m_bus, m_address}; }
    // (old AND NOT mask) OR value; a failed read writes nothing.
    RESULT Modify(UCHAR reg, UCHAR value, UCHAR mask);
    RESULT Download();
    RESULT DownloadAndSetUp();
    RESULT SoftReset();
    RESULT PrepareSearch();
    // Up to 20 reads 10 ms apart until (value AND mask) is 0x80; else 219.
    RESULT Poll(UCHAR reg, UCHAR mask);
    RESULT FlipOrientation(ULONG attempt);
    ULONG ReadCounter(UCHAR first);
    ULONG Quality();

    ULONG m_powerState;
};
