// The RQD4060: the DVB-T channel demodulator of front-end type 41, a plain
// class (its only virtual operation is the deleting destructor) that the
// RQT3340A tuner driver and the type-41 front end call directly.
//
// Its DSP runs a program booted from a serial EEPROM on the chip's
// secondary bus (behind its repeater, at 0xA2) or downloaded by the host
// through a register port; an EEPROM whose program is older than version 41
// is rewritten from RQD4060_EEPROM_IMAGE once (RQD4060_EEPROM_PROTECTED stops
// further attempts when the rewrite does not take). Both images are checked
// (size, boot header, magic, checksum) before their first byte leaves the
// driver: a bad image gives 80 with no bus traffic. The chip also acts as
// the counted repeater of the tuner behind it, and drives four output lines
// and two output bit pairs of the board (the LNA, the transport-stream
// output).
//
// Registers are 8 bits behind an 8-bit register number; a write of
// consecutive registers is one transfer {first, values...}, a read the
// register number followed by the read.
//
// Results: 0 success; 3 the DSP reports version 0; 9 a bad line number
// (SetGpioLine); 17 no DSP running at StartAcquisition; 19 a parameter id
// or output line not served; 31 a search that never ends; 40 a missing
// service object or a null pointer; 62 a status kind not served; 80 a bad
// firmware image; bus results pass up unchanged.
#pragma once

#include "driver/demods/DemodBoardConfig.h"
#include "driver/demods/DspBoot.h"
#include "driver/demods/QualityTables.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/tuning/TuningTypes.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class CRegistrySettings;
class COsDelay;

// Registers by role.
enum : UCHAR {
    RQD4060_REG_CONTROL = 0x01,         // bits 0-2 "not set" flags, 4 offset mode, 5 second pass, 6 start
    RQD4060_REG_TPS_A = 0x02,           // bits 0-1 constellation, 2-3 guard, 4 mode, 7 offset
    RQD4060_REG_TPS_B = 0x03,           // bits 0-2 high-priority rate, 3-5 low-priority, 6-7 offset
    RQD4060_REG_RX_A = 0x04,            // received parameters, as 0x02
    RQD4060_REG_RX_B = 0x05,            // received parameters, as 0x03
    RQD4060_REG_STATUS = 0x06,          // bits 0-3 locked, bit 5 DSP running
    RQD4060_REG_HOST = 0x07,            // power, repeater, boot modes, repeater speed
    RQD4060_REG_RESTART = 0x0A,         // read and written back before a second pass
    RQD4060_REG_LINE0_LEVEL = 0x0B,
    RQD4060_REG_LINE1_LEVEL = 0x0C,
    RQD4060_REG_SEARCH_STATE = 0x10,    // 9 and above: search finished
    RQD4060_REG_VERSION_QUERY = 0x11,   // written 0x67
    RQD4060_REG_VERSION = 0x14,
    RQD4060_REG_SETUP_16 = 0x16,
    RQD4060_REG_SETUP_1B = 0x1B,
    RQD4060_REG_SETUP_1E = 0x1E,        // with 0x1F
    RQD4060_REG_VBER = 0x23,            // 0x23-0x26; 0x24-0x26 the count, high byte first
    RQD4060_REG_VBER_HIGH = 0x24,
    RQD4060_REG_VBER_MID = 0x25,
    RQD4060_REG_VBER_LOW = 0x26,
    RQD4060_REG_POWER_2D = 0x2D,
    RQD4060_REG_POWER_2F = 0x2F,        // with 0x30: the construction bytes
    RQD4060_REG_BANDWIDTH = 0x31,       // 0x31-0x35
    RQD4060_REG_POWER_37 = 0x37,
    RQD4060_REG_OUTPUT_BITS = 0x3B,     // bits 1-2 pair A, 3-4 pair B, 6 line 0, 7 line 1
    RQD4060_REG_LINE_MODE = 0x3C,       // bits 2n..2n+1: mode field of line n
    RQD4060_REG_LINE_ENABLE = 0x3D,     // bit n: line n
    RQD4060_REG_SETUP_3E = 0x3E,
    RQD4060_REG_LINE2_LEVEL = 0x3F,
    RQD4060_REG_LINE3_LEVEL = 0x40,
    RQD4060_REG_LINE_MODE2 = 0x41,      // bits 2n..2n+1: second mode field of line n
    RQD4060_REG_LINE_EXTRA = 0x42,      // bit n: extra bit of lines 0 and 1
    RQD4060_REG_SETUP_43 = 0x43,
    RQD4060_REG_AGC_44 = 0x44,          // written by the RQT3340A
    RQD4060_REG_AGC = 0x46,             // bits 0-2 mode; 3-5 the limit bits
    RQD4060_REG_AGC_LOW = 0x47,
    RQD4060_REG_AGC_HIGH = 0x48,
    RQD4060_REG_AGC_49 = 0x49,
    RQD4060_REG_AGC_4A = 0x4A,
    RQD4060_REG_IF_WORD = 0x4D,         // 0x4D-0x4E, high byte first
    RQD4060_REG_SETUP_50 = 0x50,
    RQD4060_REG_STRENGTH_A = 0x52,
    RQD4060_REG_STRENGTH_B = 0x55,
    RQD4060_REG_DOWNLOAD_ADDRESS = 0x57,
    RQD4060_REG_DOWNLOAD_PORT = 0x58,
};

// Register 0x07.
enum : UCHAR {
    RQD4060_HOST_POWER_DOWN = 0x01,
    RQD4060_HOST_REPEATER = 0x02,
    RQD4060_HOST_BOOT_EEPROM = 0x04,
    RQD4060_HOST_DOWNLOAD = 0x08,
};

// Register 0x06.
enum : UCHAR {
    RQD4060_STATUS_LOCKED = 0x0F,
    RQD4060_STATUS_DSP_RUNNING = 0x20,
};

constexpr UCHAR RQD4060_VERSION_KEY = 0x67;
constexpr UCHAR RQD4060_CURRENT_VERSION = 41;
constexpr UCHAR RQD4060_SEARCH_FINISHED = 9;
constexpr ULONG RQD4060_MAX_SEARCH_POLLS = 1001;
constexpr ULONG RQD4060_DOWNLOAD_CHUNK = 16;
constexpr ULONG RQD4060_MAX_CHUNK_FAILURES = 100;
constexpr ULONG RQD4060_BOOT_POLLS = 10;
constexpr ULONG RQD4060_DOWNLOAD_POLLS = 26;

// One output line of the chip: line number 0-3, the level it takes while
// the chip boots from its EEPROM, its two mode fields, enable and extra bit.
struct OutputLineConfig {
    UCHAR Line;
    UCHAR BootLevel;
    UCHAR Mode;
    UCHAR Enable;
    UCHAR SecondMode;
    UCHAR Extra;
};

// The 36-byte board block as the RQD4060 reads it, by byte position (the
// type-41 front end fills it in this view and hands it over as a
// DemodBoardConfig, Rqd4060_PackBoard).
struct Rqd4060BoardConfig {
    ULONG IfMode;               // 0 or 1 (its low byte is read)
    ULONG TunerKind;            // 3, 5, 7 or 8
    ULONG IfFollowsBandwidth;   // non-zero: the IF word follows the bandwidth
    ULONG LineEnableWord;       // bit 0: register 0x3D = 0x66 instead of 0x06
    ULONG DefaultBandwidth;     // 6, 7 or 8 MHz; other values mean none
    OutputLineConfig OutputLine;
    UCHAR Spare[2];
    ULONG ResetPinValid;
    UCHAR ResetPin;
    UCHAR Padding[3];
};

static_assert(sizeof(Rqd4060BoardConfig) == sizeof(DemodBoardConfig), "the board block is 36 bytes");

// The view as the DemodBoardConfig the constructor takes, and back.
DemodBoardConfig Rqd4060_PackBoard(const Rqd4060BoardConfig& view);
Rqd4060BoardConfig Rqd4060_BoardView(const DemodBoardConfig& board);

// Bandwidth words per 6, 7 and 8 MHz.
struct Rqd4060BandwidthRow {
    ULONG WordA;
    USHORT WordB;
};
enum : ULONG {
    RQD4060_IF_WORD_6MHZ = 0,
    RQD4060_IF_WORD_7MHZ = 1,
    RQD4060_IF_WORD_8MHZ = 2,
    RQD4060_IF_WORD_8MHZ_KIND8 = 3,
};
extern const Rqd4060BandwidthRow RQD4060_BANDWIDTH_TABLE[3];
extern const USHORT RQD4060_IF_WORD_TABLE[4];
// The quality rows; their thresholds and percentages are those of the
// shared 56-byte VBER table.
extern const VberQualityRow (&RQD4060_VBER_TABLE)[VBER_QUALITY_ROWS];

// Strength codes: table A on register 0x52 (the first row whose threshold is
// at most the value), table B on register 0x55 (the first row whose
// threshold is at least the value).
struct Rqd4060StrengthRow {
    UCHAR Threshold;
    UCHAR Code;
};
extern const Rqd4060StrengthRow RQD4060_STRENGTH_TABLE_A[14];
extern const Rqd4060StrengthRow RQD4060_STRENGTH_TABLE_B[7];

class CRqd4060 : public CPoolObject {
public:
    // Reads the RQD4060_* settings (created with their defaults when
    // missing) and powers the chip up, with the reset pulse on a board with
    // a reset pin. Without the bus, the OS services or the GPIO object the
    // object is unusable (operations give 40).
    CRqd4060(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
             CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);
    // With the DSP running and a flash requested, rewrites the EEPROM first.
    ~CRqd4060() override;

    // Set-up.
    RESULT Initialize();
    RESULT ConfigureOutputLine(const OutputLineConfig* line);
    // Firmware (Rqd4060Firmware.cpp).
    RESULT LoadFirmware();
    RESULT ReadDspVersion(UCHAR* version);
    RESULT BootFromEeprom(ULONG* running);
    // rewrite (optional): whether the pages were written and the chip then
    // booted from them.
    RESULT FlashEeprom(BootEepromRewrite* rewrite = nullptr);
    RESULT DownloadDsp(ULONG* running);

    // Channel.
    RESULT SetTransmissionParameters(const TuneRequest* request);
    RESULT SetBandwidth(ULONG bandwidthMhz);
    RESULT StartAcquisition();
    RESULT SetModeBit(bool on);
    RESULT SetAgcMode(UCHAR mode);
    RESULT SetAgcLimits(UCHAR low, UCHAR high);

    // Status.
    RESULT GetSignalStatus(ULONG kind, ULONG* out);
    RESULT GetParameter(ULONG id, ULONG* out);
    RESULT ReadStatus(UCHAR* status);
    RESULT ReadQuality(UCHAR* percent);
    RESULT ReadStrengthCode(UCHAR* code);
    RESULT ReadOffsetCode(UCHAR* code);

    // Gate, power and lines.
    RESULT SetI2cGate(bool open, ULONG speedKhz);
    RESULT SetPowerState(bool on);
    void SetOutputBitsA(bool on);
    RESULT SetOutputBitsB(bool on);
    RESULT SetGpioLine(ULONG level, ULONG line);

    // Writes consecutive registers {first, values...} (the RQT3340A's own
    // writes of 0x44 and the IF word).
    RESULT WriteRegisters(UCHAR first, const UCHAR* values, UCHAR count);

    // State for tests and the bench.
    bool Usable() const { return m_delay != nullptr; }
    ULONG Bandwidth() const { return m_bandwidth; }
    ULONG DspRunning() const { return m_dspRunning; }
    ULONG EepromPresent() const { return m_eepromPresent; }
    ULONG FlashRequested() const { return m_flashRequested; }
    UCHAR DspVersion() const { return m_version; }
    UCHAR GateCount() const { return m_gateCount; }
    UCHAR LockLevel() const { return m_lockLevel; }
    USHORT IfWord() const { return m_ifWord; }
    UCHAR Shadow(UCHAR reg) const { return m_shadow[reg]; }

private:
    static const BootEepromRewriteOps kRewriteOps;
    RESULT WriteShadows(UCHAR first, UCHAR count);
    RESULT SetRegister(UCHAR reg, UCHAR value);
    RESULT ReadRegister(UCHAR reg);
    RESULT ReadRegisters(UCHAR first, UCHAR count);
    // The record with the level the line takes when the chip does not boot.
    OutputLineConfig IdleLine() const;
    void Sleep(LONG ms);
    void RewriteAtUnload();

    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_osServices;
    CRegistrySettings* m_registry;
    COsDelay* m_delay;
    const Rqd4060BandwidthRow* m_bandwidthTable;
    const USHORT* m_ifWordTable;
    UCHAR m_shadow[256];
    UCHAR m_address;
    ULONG m_bandwidth;
    Rqd4060BoardConfig m_board;
    UCHAR m_power2F;
    UCHAR m_power30;
    USHORT m_ifWord;
    ULONG m_dspRunning;
    ULONG m_eepromPresent;
    ULONG m_flashRequested;
    ULONG m_autoUpdate;
    UCHAR m_version;
    UCHAR m_gateCount;
    UCHAR m_lockLevel;
    ULONG m_zapMode;
    ULONG m_resetPending;
};
