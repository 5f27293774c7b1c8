// The RQD8620S ISDB-T channel demodulator: 8-bit registers behind an 8-bit
// sub-address on I2C, and three files of sub-registers behind it.
//   direct: a write {register, value}; a read the register number followed
//     by a one-byte read;
//   indirect through a pair (A, A + 1): {A, sub} selects, A + 1 reads or
//     writes it (pairs 0x04/0x05, 0x50/0x51 and 0x6D/0x6E);
//   24-bit through 0x28: {0x28, sub}, then bits 16-23, 8-15 and 0-7 to
//     0x29, 0x2A and 0x2B.
// The chip reports the transmission parameters (TMCC) of its three
// hierarchical layers; the driver measures the bit errors of the layer that
// carries the main service and turns them into the quality percentage.
//
// Results: 0 success; 9 a standard other than ISDB-T; 17 Reset without a
// bus object; 19 a parameter id not served; 40 a null pointer or no delay
// object at GetStatus; 62 a failure in StartAcquisition, or a status kind
// not served; bus results pass up unchanged.
#pragma once

#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cRegisterAccess.h"

// Direct registers by role.
enum : UCHAR {
    RQD8620S_REG_INDEX_04 = 0x04,       // pair 0x04/0x05
    RQD8620S_REG_DATA_05 = 0x05,
    RQD8620S_REG_ACQUISITION = 0x08,    // 1 then 0: restart
    RQD8620S_REG_SYNC = 0x0A,           // 9 and above: synchronised
    RQD8620S_REG_INDEX_28 = 0x28,       // 24-bit sub-registers: 0x28 the index, 0x29-0x2B the value
    RQD8620S_REG_VALUE_29 = 0x29,
    RQD8620S_REG_VALUE_2A = 0x2A,
    RQD8620S_REG_VALUE_2B = 0x2B,
    RQD8620S_REG_INDEX_50 = 0x50,       // pair 0x50/0x51
    RQD8620S_REG_DATA_51 = 0x51,
    RQD8620S_REG_BER_MONITOR = 0x53,    // 0 then 7 after the layer choice
    RQD8620S_REG_BER_RESET = 0x5F,      // counters of the layers whose bits are clear held in reset
    RQD8620S_REG_BER_READY = 0x60,      // bit L: layer L's count ready
    RQD8620S_REG_BER_COUNT = 0x64,      // 0x64 + 3L .. 0x66 + 3L, most significant first
    RQD8620S_REG_INDEX_6D = 0x6D,       // pair 0x6D/0x6E (TMCC)
    RQD8620S_REG_DATA_6E = 0x6E,
    RQD8620S_REG_RESET = 0x70,          // 0xF0 then 0xFF: soft reset
    RQD8620S_REG_OUTPUT = 0xD0,         // bit 4 set: outputs released
};

// Sub-registers.
enum : UCHAR {
    RQD8620S_SUB_LEVEL_LOW = 0x26,      // through 0x04/0x05: level word bits 0-7
    RQD8620S_SUB_LEVEL_HIGH = 0x25,     // through 0x04/0x05: level word bits 8-11
    RQD8620S_SUB_MONITOR = 0x50,        // through 0x50/0x51: bit 0 pulsed after the layer choice
    RQD8620S_SUB_BER_CONFIG = 0xD5,     // through 0x50/0x51: bit 0 the monitor mode
    RQD8620S_SUB_BER_LAYER_A = 0xD6,
    RQD8620S_SUB_BER_MODE = 0xD2,
    RQD8620S_SUB_BER_LAYER_B = 0xD7,
    RQD8620S_SUB28_CFO = 0x20,          // 24-bit
    RQD8620S_SUB28_NCO = 0x2A,          // 24-bit
};

// TMCC sub-registers through 0x6D/0x6E: per layer the carrier modulation
// (bits 4-6) and the segment count (bits 4-7).
constexpr UCHAR RQD8620S_TMCC_MODULATION[3] = {0x86, 0x8A, 0x8E};
constexpr UCHAR RQD8620S_TMCC_SEGMENTS[3] = {0x89, 0x8D, 0x91};

constexpr UCHAR RQD8620S_SYNCHRONISED = 9;
constexpr UCHAR RQD8620S_OUTPUT_OFF = 0x10;
constexpr UCHAR RQD8620S_NO_LAYER = 255;
constexpr UCHAR RQD8620S_MAX_SEGMENTS = 13;
constexpr UCHAR RQD8620S_MAIN_LAYER_SEGMENTS = 12;
constexpr ULONG RQD8620S_BER_PERIOD_BITS = 816000;
constexpr ULONG RQD8620S_DEFAULT_NCO = 65408;      // 0xFF80
constexpr ULONG RQD8620S_DEFAULT_CFO = 3399593;    // 0x33DFA9

// One write of the initialisation: its kind, the register or sub-register
// and the value (the NCO and CFO kinds take the settings' low 24 bits).
enum : UCHAR {
    RQD8620S_INIT_DIRECT = 0,
    RQD8620S_INIT_SUB50 = 1,            // through 0x50/0x51
    RQD8620S_INIT_SUB04 = 2,            // through 0x04/0x05
    RQD8620S_INIT_SUB28 = 3,            // 24-bit through 0x28
    RQD8620S_INIT_NCO = 4,              // 24-bit, the NCO setting
    RQD8620S_INIT_CFO = 5,              // 24-bit, the CFO setting
};

struct Rqd8620sInitWrite {
    UCHAR Kind;
    UCHAR Register;
    ULONG Value;
};
constexpr ULONG RQD8620S_INIT_STEPS = 100;
extern const Rqd8620sInitWrite RQD8620S_INIT_TABLE[RQD8620S_INIT_STEPS];
// The two-byte writes one step makes.
ULONG Rqd8620s_TransfersOf(const Rqd8620sInitWrite& step);

// The transmission parameters of the three layers.
struct Rqd8620sTmcc {
    UCHAR Segments[3];      // above 13 read as 0
    UCHAR Modulation[3];    // bits 4-6 of the modulation sub-registers
};
// The layer whose bit errors are measured: the first with 12 or more
// segments; else the one with the most (the first of equals); 255 when no
// layer carries a segment.
UCHAR Rqd8620s_ChooseLayer(const Rqd8620sTmcc& tmcc);

class CRqd8620s : public CDigitalDemodBase {
public:
    // Copies the board block whatever the services; reads "RQD8620S_NCO"
    // and "RQD8620S_CFO" (missing ones written back with their defaults)
    // once the delay object exists; without a registry both stay 0.
    CRqd8620s(const FrontEndConfig* config, const DemodBoardConfig* board, CSerialBus* bus,
              CGpio* gpio, COsServicesBase* osServices, CRegistrySettings* registry);

    // The initialisation: RES_NOT_INITIALIZED without a bus; every write runs, the first
    // failing one's code is the result.
    RESULT Reset() override;
    // Soft resets, the sync wait, the TMCC read and the BER monitor set-up
    // on the chosen layer: 0 (also when the chip does not synchronise), 62
    // for a failure.
    RESULT StartAcquisition() override;
    // ISDB-T only. A quality of 0 makes every kind 0.
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override;
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override;
    // IF code 4 (4 MHz), bandwidth 6 MHz, 0 for the other ids; a buffer
    // below 4 bytes gets nothing.
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetI2cGate(bool open, ULONG speedKhz) override;
    RESULT SetTsOutput(bool on) override;
    // Register 0xD0 bit 4 cleared (on) or set.
    RESULT EnableOutput(bool on) override;
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;
    // On, with a reset line and GPIO: the pulse and the initialisation
    // (its result). Off does nothing.
    RESULT SetPowerState(bool on) override;

    // The pieces of the acquisition and the measurement.
    // Up to 2,000 ms in 50 ms steps until register 0x0A reaches 9: RES_WRONG_STATE when
    // a read fails.
    RESULT WaitSync(bool* synchronised);
    RESULT ReadTmcc(Rqd8620sTmcc* tmcc);
    // The 24-bit count of a layer once its ready bit is set (25 polls 10 ms
    // apart). A counter that never gets ready is not a failure of the call:
    // ready is false then; a failed read of the ready register is returned,
    // so that a bus failure is never taken for a missing count.
    RESULT ReadBer(UCHAR layer, ULONG* count, bool* ready);
    // The quality percentage; 0 for a BER count that never gets ready, a
    // failed TMCC read or no layer at all. A failed read of the counter's
    // ready register is returned.
    RESULT Quality(ULONG* quality);

    // State for tests and the bench.
    UCHAR BerLayer() const { return m_berLayer; }
    ULONG NcoSetting() const { return m_nco; }
    ULONG CfoSetting() const { return m_cfo; }

private:
    I2cChipAddress Chip() const { return {m_bus, m_address}; }
    RESULT Initialize();
    RESULT WriteSub(UCHAR indexRegister, UCHAR sub, UCHAR value);
    RESULT ReadSub(UCHAR indexRegister, UCHAR sub, UCHAR* value);
    RESULT WriteSub24(UCHAR sub, ULONG value);
    void ResetBerCounters(UCHAR mask);

    UCHAR m_berLayer;
    ULONG m_nco;
    ULONG m_cfo;
};
