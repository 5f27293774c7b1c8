// The second I2C analog IF demodulator: a stand-alone chip on the board's
// I2C bus with 8-bit register numbers and, on some boards, a GPIO reset
// line. Front-end types 62, 63 and 64 build it; the RQT6021 drivers use it
// as demodulator kind 6. FM status is not served (GetQuality answers RES_WRONG_STATE).
//
// A register write is one bus write {register, value}; a read one write of
// the register number and a 1-byte read. A bus result of 9 or more is a
// failure, which ends the operation and is returned; smaller results are
// warnings that count as success.
//
// The object is unusable (every operation but Reinitialize answers RES_NOT_INITIALIZED) only
// while services are missing; a chip that does not answer its set-up leaves
// it usable, and the next Reinitialize repeats the set-up.
#pragma once

#include "driver/demods/AnalogIfDemodBase.h"
#include "driver/frame/board/FrontEndConfig.h"

class CSerialBus;
class CGpio;
class COsServicesBase;

constexpr ULONG I2C_IF_B_FM_IF_HZ = 1330000;

class CI2cIfDemodB : public CAnalogIfDemodBase {
public:
    // The front end's configuration (its analog IF demodulator address, and
    // the reset line in option byte 5 when there are at least six option
    // bytes), the set-up variant (option byte 2, bit 0), the serial bus, the
    // OS services, the path's audio adapter and the bridge's GPIO, all
    // borrowed. Runs the set-up when everything is there.
    CI2cIfDemodB(const FrontEndConfig* config, ULONG setupVariant, CSerialBus* bus,
                 COsServicesBase* osServices, CAudioDecoderAdapter* audio, CGpio* gpio);
    ~CI2cIfDemodB() override;

    // 0 and nothing done while unusable; otherwise the set-up (reset line,
    // control registers, the stored standard again), whose first failure is
    // returned.
    RESULT Reinitialize() override;
    RESULT SetReceptionMode(ULONG standard) override;
    RESULT SetActive(bool on) override;
    RESULT ConfigureVideoPath() override;
    // 0 when usable, else RES_NOT_INITIALIZED; nothing written.
    RESULT CheckInitialized() override;
    RESULT SetGainOptionB(bool on) override;
    RESULT SetGainStep(UCHAR step) override;
    RESULT SetLoopSpeed(bool fast) override;
    RESULT ConfigureAcquisitionPath() override;
    RESULT GetCarrierLock(ULONG* locked) override;
    RESULT SetVideoStandard(ULONG standard) override;
    RESULT GetVideoPresent(ULONG* present) override;
    RESULT GetSignalPresent(ULONG* present) override;
    RESULT GetAgcLevel(ULONG* level) override;
    RESULT GetAfcOffset(LONG* offsetKhz) override;
    RESULT SetVideoOutput(bool on) override;
    RESULT SetGainOptionA(bool on) override;
    RESULT SetControlMode(UCHAR mode) override;
    RESULT GetControlMode(UCHAR* mode) override;
    RESULT GetQuality(ULONG kind, ULONG* out) override;
    RESULT GetAfcStep(LONG* step, UCHAR* locked) override;
    RESULT SetOutputSelect(bool on) override;
    RESULT SetIfNcoWord(ULONG word) override;
    RESULT SetChannelBandwidth(UCHAR megahertz) override;
    // Nothing to do: 0.
    RESULT SetFilterCoefficientsA(USHORT a, USHORT b, USHORT c, USHORT d) override;
    RESULT SetFilterCoefficientsB(USHORT a, USHORT b, USHORT c, USHORT d, USHORT e,
                                  USHORT f) override;

    UCHAR Address() const { return m_address; }
    UCHAR ResetLine() const { return m_resetLine; }

private:
    // One register write or read; 0 for a bus result below 9.
    RESULT WriteRegister(UCHAR reg, UCHAR value);
    RESULT ReadRegister(UCHAR reg, UCHAR* value);
    // The demodulator reset on 0x01: 0, 1, 50 ms, 0 (results ignored).
    void PulseReset();

    [[maybe_unused]] COsServicesBase* m_osServices;
    CSerialBus* m_bus;
    CGpio* m_gpio;
    ULONG m_setupVariant;
    UCHAR m_code;
    UCHAR m_address;
    UCHAR m_resetLine;
};
