// 8VSB/QAM demodulator B: the family's model with one register file at the
// configured I2C address, a reset line on the bridge's GPIO and an I2C
// repeater (register 0xF3) towards the tuner behind it.
//
// Reset leaves the chip initialised and in standby. Power goes through the
// power-down register only, and every SetPowerState call acts (no stored
// state).
#pragma once

#include "driver/demods/VsbDemodAB.h"

// Demodulator B's registers (the initialisation list names its registers by
// address only).
enum : UCHAR {
    VSB_B_REG_VSB_LOCK = 0x40,      // bit 0
    VSB_B_REG_IF_A = 0x87,
    VSB_B_REG_IF_B = 0x88,
    VSB_B_REG_IF_C = 0x89,
    VSB_B_REG_COUNTER_SETUP = 0xAC,
    VSB_B_REG_COUNT = 0xB7,
    VSB_B_REG_SNR = 0xF1,
    VSB_B_REG_POWER_DOWN = 0xF2,
    VSB_B_REG_REPEATER = 0xF3,      // 1 open
    VSB_B_REG_MODE = 0xF4,          // 0 8VSB, non-zero QAM
    VSB_B_REG_SOFT_RESET = 0xF5,
};

enum : USHORT {
    VSB_B_STATUS_EQUALIZER_MASK = 0x00FF, // in the status register 0xF0
    VSB_B_STATUS_256QAM = 0x0100,
    VSB_B_STATUS_QAM_LOCK = 0x2000,
    // Order control 0x85: the chip finds the order (status bit 8 tells it),
    // or the order is fixed.
    VSB_B_ORDER_DETECT = 0x0110,
    VSB_B_ORDER_64QAM = 0x0100,
    VSB_B_ORDER_256QAM = 0x0101,
};

constexpr ULONG VSB_B_INIT_WRITES = 44;
constexpr LONG VSB_B_RESET_LOW_MS = 80;

class CVsbDemodB : public CVsbDemodAB {
public:
    // Reads the reset pin of the board block.
    CVsbDemodB(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
               CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);
    ~CVsbDemodB() override = default;

    // RES_NULL_ARG without a delay object. Reset line 0 for 80 ms, then
    // SetPowerState(true), the initialisation and SetPowerState(false); the
    // first failure is returned.
    RESULT Reset() override;
    // Repeater 0xF3 = 1 (open) or 0; the speed is not used. 40 without a
    // delay object.
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    // On: 0xF2 = 0, soft reset, 100 ms. Off: 0xF2 = 1.
    RESULT SetPowerState(bool on) override;

protected:
    // Not taken: 19.
    RESULT SetIfCode(ULONG code) override;
    RESULT DecodeMode(USHORT status, USHORT orderControl, USHORT mode, ULONG* out) override;
};
