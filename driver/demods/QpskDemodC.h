// The two chips of front-end type 46: QPSK satellite demodulator C at the
// path's digital demodulator address, and the satellite tuner chip behind
// C's I2C repeater (register 0x14 bit 6) at the tuner address. The front
// end builds both with its own delay, timer and bus (borrowed: deleting a
// chip frees only the chip), sets the repeater around every access to the
// tuner chip and writes the tuner's frequency registers itself. No lock:
// the front end serialises calls.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/RegisterChip.h"

class COsTimer;

enum : UCHAR {
    QPSK_C_REG_STATUS = 0x06,         // bit 1 carrier lock, bits 4-6 the code rate
    QPSK_C_REG_ERROR_COUNT = 0x0E,    // 0x0E-0x10, most significant first
    QPSK_C_REG_RESET = 0x15,
    QPSK_C_REG_REPEATER = 0x14,       // bit 6 the I2C repeater to the tuner chip
    QPSK_C_REG_DISEQC_CONTROL = 0x16, // bits 0-2 band, bit 2 start/busy, bits 3-5 length - 1
    QPSK_C_REG_SYMBOL_RATE = 0x17,    // 0x17-0x18
    QPSK_C_REG_ERROR_RESTART = 0x1B,
    QPSK_C_REG_SETUP = 0x31,
    QPSK_C_REG_CONTROL = 0x60,        // bits 3-6 set to 0110b at set-up
    QPSK_C_REG_INDEX = 0x54,          // bits 5-7 the indirect register's index
    QPSK_C_REG_INDIRECT = 0x55,
    QPSK_C_REG_IDENTIFICATION = 0x7E,
    QPSK_C_REG_CLOCK = 0x7F,
    QPSK_C_REG_DISEQC_FIFO = 0xA4,
};

// The auxiliary chip's registers; the front end writes 0x00-0x01 (the
// frequency word, high byte first), 0x05 and 0x06 bit 5 when it tunes.
enum : UCHAR {
    TYPE46_AUX_REG_FREQUENCY = 0x00,
    TYPE46_AUX_REG_SETUP_A = 0x02,
    TYPE46_AUX_REG_SETUP_B = 0x04,    // bit 1 cleared at set-up
    TYPE46_AUX_REG_SETUP_C = 0x06,
    TYPE46_AUX_REG_SETUP_D = 0x07,
    TYPE46_AUX_REG_STATUS = 0x08,
    TYPE46_AUX_REG_RESET = 0x0F,      // bit 7 the reset
};

constexpr UCHAR QPSK_C_REPEATER_OPEN = 0x40;
constexpr UCHAR QPSK_C_DISEQC_BUSY = 0x04;
constexpr UCHAR QPSK_C_DISEQC_MAX_BYTES = 8;

class CQpskDemodC : public CRegisterChip {
public:
    CQpskDemodC(UCHAR address, COsDelay* delay, CSerialBus* bus, COsTimer* timer);

    // Identification read, reset and register set-up: 0, or the failure
    // of the identification read or of the reset write.
    RESULT Initialize() override;
    // Index into 0x54 bits 5-7, then the value into 0x55; each step only
    // after the previous one succeeded.
    void SetIndirectRegister(UCHAR index, UCHAR value);
    // Restarts the error count and the measuring window (quality 0).
    RESULT RestartErrorCount();
    // 0..100 from the error count over a window of 200 to 300 ms (shorter:
    // the last figure; longer: the window restarts and measures 200 ms).
    ULONG GetQuality();
    // count transmissions of the message (the repeats with the framing byte
    // 0xE1, from a copy: the caller's bytes stay as given); count 0 only
    // restores the band bits. 9 for null bytes or a length outside 1-8, 21
    // when the busy bit does not clear within 40 polls 10 ms apart, else the
    // last transfer's result.
    RESULT SendDiseqcMessage(UCHAR count, const UCHAR* bytes, UCHAR length);

    UCHAR Identification() const { return m_identification; }

private:
    ULONGLONG Now();

    UCHAR m_identification = 0;
    ULONGLONG m_windowStart = 0;
    ULONG m_lastQuality = 0;
    COsTimer* m_timer;
    COsDelay* m_finalDelay;
};

class CType46AuxChip : public CRegisterChip {
public:
    CType46AuxChip(UCHAR address, COsDelay* delay, CSerialBus* bus) : CRegisterChip(address, delay, bus) {}

    // Reset and set-up with C's repeater open: RES_NOT_INITIALIZED when the reset bit cannot
    // be cleared, else the result of the closing status read.
    RESULT Initialize() override;
};
