// QPSK satellite demodulators A and B: two variants of one channel
// demodulator (chip id 0xE1 and 0xE0 in register 0x1E) with 8-bit registers
// behind an 8-bit sub-address. Besides demodulation the chip carries a
// DiSEqC transmitter with an eight-byte message buffer, the 22 kHz tone and
// the tone burst, an I2C repeater to the satellite tuner, and output lines
// that boards use for the LNB supply.
//
// Both classes share this base; what differs (chip id, reset pulse, set-up
// writes, idle wait, B's register mode) is one table per variant. Bus
// results above 9 are failures and are returned; 0 to 9 count as success.
// No lock: the caller serialises calls on one object.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class COsDelay;

// Filled by the front end, copied by the constructor.
struct QpskDemodConfig {
    ULONG CrystalHz;     // the front ends pass 16,000,000
    ULONG Unused1;
    ULONG Unused2;
    ULONG RegisterMode;  // read by B only: 1 selects the sub-address rule
    UCHAR ResetLine;     // bits 0-6 the GPIO pin, bit 7 the level driven first
};

enum : UCHAR {
    QPSK_REG_CONTROL = 0x00,          // bit 3 standby, bit 4 I2C repeater
    QPSK_REG_ACQUISITION = 0x01,      // 0x94 at set-up and restart
    QPSK_REG_SYMBOL_RATE = 0x06,      // 0x06-0x08 the rate word, 0x09 the sample ratio
    QPSK_REG_INVERSION = 0x0C,        // bits 6-7
    QPSK_REG_CODE_RATE = 0x0D,        // bits 0-3
    QPSK_REG_STATUS = 0x0E,           // bit 0 carrier, bit 3 lock, bit 4 locked
    QPSK_REG_LINES = 0x11,            // bit 5 the LNB supply line, active low
    QPSK_REG_ERROR_COUNT = 0x15,      // 0x15, 0x16, 0x17 bits 0-3: 20 bits
    QPSK_REG_ERROR_STATE = 0x1A,      // bits 4-5 = 10b: the count is valid
    QPSK_REG_CHIP_ID = 0x1E,
    QPSK_REG_LINES_B = 0x1F,          // bit 4 the LNB voltage select of some boards
    QPSK_REG_FILTER = 0x20,
    QPSK_REG_DECIMATION = 0x21,
    QPSK_REG_DISEQC_CONTROL = 0x36,
    QPSK_REG_FILTER_COEFF_A = 0x37,
    QPSK_REG_RESTART = 0x3D,          // 0x3D-0x3E
    QPSK_REG_FILTER_COEFF_B = 0x42,
    QPSK_REG_DISEQC_BUFFER = 0x48,
    QPSK_REG_DISEQC_STATUS = 0x50,    // bit 0 transmitter idle
};

// DiSEqC control bits (register 0x36).
enum : UCHAR {
    QPSK_DISEQC_TONE = 0x01,
    QPSK_DISEQC_BURST_B = 0x02,
    QPSK_DISEQC_BURST = 0x04,
    QPSK_DISEQC_START = 0x08,
    QPSK_DISEQC_LENGTH_SHIFT = 4,
    QPSK_DISEQC_ALWAYS = 0x80,
};

constexpr UCHAR QPSK_CHIP_ID_A = 0xE1;
constexpr UCHAR QPSK_CHIP_ID_B = 0xE0;
constexpr UCHAR QPSK_DISEQC_MAX_BYTES = 8;
constexpr UCHAR QPSK_DISEQC_MAX_REPEATS = 3;

// One set-up write: count bytes from reg in one transfer, then a sleep.
// WithCrystalCode puts the crystal's code in front of the data.
struct QpskSetupStep {
    UCHAR Register;
    UCHAR Count;
    UCHAR Data[6];
    UCHAR SleepMs;
    bool WithCrystalCode;
};

// What tells the two variants apart.
struct QpskDemodVariant {
    UCHAR ChipId;
    UCHAR NoResetPin;              // the pin value that means "no reset pulse"
    const ULONG* ResetSequence;    // sleep after each level: P, not P, P, ...
    ULONG ResetSteps;
    const QpskSetupStep* Setup;
    ULONG SetupSteps;
    ULONG IdlePolls;               // polls of the DiSEqC status, 10 ms apart
    bool LnbOffAfterInitialize;
    bool UsesRegisterMode;
};

class CQpskDemod : public CPoolObject {
public:
    // Deletes the delay object (the one deleting destructor of both).
    ~CQpskDemod() override;

    // Reset pulse, chip id check (19), the variant's set-up writes.
    RESULT Initialize();
    RESULT SetSymbolRate(ULONG ksps);
    RESULT SetCodeRate(UCHAR rate);
    RESULT SetTone(bool on);
    // repeats 0-3, burst 0 none, 1 A, 2 B; 1-8 bytes. 9 for anything else,
    // RES_TIMEOUT when the transmitter does not become idle. The caller's bytes are
    // not changed: repeats go out from a copy with the framing byte 0xE1.
    RESULT SendDiseqcMessage(UCHAR repeats, UCHAR burst, UCHAR length, const UCHAR* bytes);
    // A five-byte single-cable (EN 50494) command: 0xE0 and the word's bytes
    // from the most significant down; the tone bit is left as it is.
    RESULT SendDiseqcWord(ULONG word);
    RESULT RestartAcquisition();
    RESULT SetI2cGate(bool open);
    // Kinds 1, 2, 4, 8 of the front-end status; RES_WRONG_STATE for any other kind (out
    // untouched).
    RESULT GetStatus(ULONG kind, ULONG* out);
    RESULT WaitDiseqcIdle();

    // Register transfers of this chip (address, sub-address) as the
    // satellite tuner driver also makes them: B's register mode 1 clears
    // bit 7 of the sub-address, skips 0x3A-0x3C and 0x55 and above (0
    // without a transfer) and sends the others with bit 7 set.
    RESULT ReadRegisters(UCHAR address, const UCHAR* subAddress, ULONG subLength, UCHAR* data,
                         ULONG length);
    RESULT WriteRegisters(UCHAR address, const UCHAR* buffer, ULONG length);

    UCHAR Address() const { return m_address; }
    ULONG SampleClockHz() const { return m_sampleClock; }

protected:
    CQpskDemod(const QpskDemodVariant& variant, const FrontEndConfig* frontEnd,
               const QpskDemodConfig* config, CSerialBus* bus, CGpio* gpio,
               COsServicesBase* osServices);

    RESULT ReadRegister(UCHAR reg, UCHAR* value);
    RESULT WriteBlock(UCHAR first, const UCHAR* data, UCHAR count);
    RESULT WriteRegister(UCHAR reg, UCHAR value) { return WriteBlock(reg, &value, 1); }
    RESULT ModifyRegister(UCHAR reg, UCHAR clear, UCHAR set);
    void Sleep(LONG ms);
    void ResetPulse();
    RESULT SendMessageBytes(const UCHAR* bytes, UCHAR length);
    // SendDiseqcMessage's transmissions with the tone off: 0, RES_TIMEOUT or the
    // failing transfer's result.
    RESULT TransmitMessage(UCHAR repeats, UCHAR burst, UCHAR length, const UCHAR* bytes);
    // Register 0x11 bit 5 (active low): A's SetLnbPower; RES_NOT_INITIALIZED without a bus,
    // any non-zero result of the read, else the write's result.
    RESULT SetSupplyLine(bool on);

    const QpskDemodVariant& m_variant;
    CSerialBus* m_bus = nullptr;
    CGpio* m_gpio = nullptr;
    COsServicesBase* m_os = nullptr;
    COsDelay* m_delay = nullptr;
    QpskDemodConfig m_config{};
    // The last value read or written of every register.
    UCHAR m_copy[256] = {};
    UCHAR m_address = 0;
    ULONG m_sampleClock = 0;
    UCHAR m_resetPin = 0;
    bool m_resetLevel = false;
    ULONG m_registerMode = 0;
};

class CQpskDemodA : public CQpskDemod {
public:
    CQpskDemodA(const FrontEndConfig* frontEnd, const QpskDemodConfig* config, CSerialBus* bus,
                CGpio* gpio, COsServicesBase* osServices);

    // Mode 2: bit 7 set, bit 6 cleared; 3: both set; other: bit 7 cleared.
    RESULT SetSpectralMode(UCHAR mode);
    RESULT ReadStatusRegister(UCHAR* out);
    // The supply line (register 0x11 bit 5, active low); RES_NOT_INITIALIZED without a bus.
    RESULT SetLnbPower(bool on, ULONG unused = 0);
    // 0 runs Initialize; 1, 2 and 3 set the standby bit; others nothing.
    RESULT SetPowerState(ULONG state);
};

class CQpskDemodB : public CQpskDemod {
public:
    CQpskDemodB(const FrontEndConfig* frontEnd, const QpskDemodConfig* config, CSerialBus* bus,
                CGpio* gpio, COsServicesBase* osServices);
};
