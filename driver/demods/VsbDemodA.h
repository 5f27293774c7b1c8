// 8VSB/QAM demodulator A: the family's model with two register files, at
// the configured I2C address (base) and at base + 2, a reset line and a
// power-down line on the bridge's GPIO, and no I2C repeater (a tuner behind
// it in gate mode 1 is reached directly).
//
// Reset leaves the chip initialised and in standby; the next
// SetPowerState(true) (or EnableOutput(true)) starts it. The object keeps
// the power state it last set and ignores a request for that state. A
// power-down through the line (the chip loses its registers) makes the next
// power-up repeat the wake sequence and the whole initialisation; a
// power-down without a line keeps the registers and the next power-up only
// restarts the chip.
#pragma once

#include "driver/demods/VsbDemodAB.h"

// Demodulator A's registers at base (the initialisation list names its
// registers by address only).
enum : UCHAR {
    VSB_A_REG_CONTROL = 0x00,       // 0x0071 8VSB, 0x0171 QAM
    VSB_A_REG_IF_HIGH = 0x38,       // with 0x39 a 32-bit word proportional to the IF
    VSB_A_REG_IF_LOW = 0x39,
    VSB_A_REG_VSB_LOCK = 0x5E,      // bit 0
    VSB_A_REG_COUNTER_SETUP = 0xBE,
    VSB_A_REG_COUNT = 0xCB,
    VSB_A_REG_EQUALIZER_MODE = 0xCD,// 0x00F1 8VSB, 0x00F0 QAM; its write result is ignored
    VSB_A_REG_EQUALIZER_ERROR = 0xF1,
    VSB_A_REG_SNR = 0xF2,
    VSB_A_REG_POWER_DOWN = 0xF4,
    VSB_A_REG_MODE = 0xF6,          // 0 8VSB, 1 QAM
    VSB_A_REG_SOFT_RESET = 0xF7,
};

// Demodulator A's registers at base + 2.
enum : UCHAR {
    VSB_A2_REG_QAM_CONTROL = 0x16,  // 0x1101 in QAM
    VSB_A2_REG_IF = 0x2C,
};

enum : USHORT {
    VSB_A_STATUS_256QAM = 0x0001,   // in the status register 0xF0
    VSB_A_STATUS_QAM_LOCK = 0x0100,
};

constexpr ULONG VSB_A_INIT_BASE_WRITES = 62;
constexpr ULONG VSB_A_INIT_SECOND_WRITES = 19;
constexpr LONG VSB_A_POWER_DOWN_LOW_MS = 500;
constexpr LONG VSB_A_RESET_LOW_MS = 100;

class CVsbDemodA : public CVsbDemodAB {
public:
    // Reads the reset and power-down pins of the board block.
    CVsbDemodA(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
               CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);
    ~CVsbDemodA() override = default;

    // RES_NULL_ARG without a delay object. Power-down line 0 and 500 ms, reset line 0
    // for 100 ms, then SetPowerState(true), the initialisation and
    // SetPowerState(false); the first failure is returned.
    RESULT Reset() override;
    // No repeater: 0 (RES_NULL_ARG without a delay object).
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    // A request for the stored state: 0 and nothing done. On: after a line
    // power-down the wake sequence (power-down line 0, 500 ms, reset line 0
    // for 100 ms); then run (0xF4 = 0, soft reset, 100 ms) and, when the wake
    // sequence ran, the whole initialisation. Off: 0xF4 = 1, and the
    // power-down line 1 when there is one. A failure is returned and the
    // state stays as it was.
    RESULT SetPowerState(bool on) override;

    bool PoweredOn() const { return m_poweredOn; }
    bool LineDown() const { return m_lineDown; }

protected:
    // IF codes 0, 7, 8 and 10 write their IF words; any other code 0.
    RESULT SetIfCode(ULONG code) override;
    RESULT DecodeMode(USHORT status, USHORT orderControl, USHORT mode, ULONG* out) override;

private:
    void PulseReset();

    bool m_poweredOn;
    bool m_lineDown;
};
