// The analog IF demodulator: the stage that takes the tuner's analog
// television or FM intermediate frequency and delivers video and audio to
// the capture path. The front ends build the implementation their board
// carries and hand it to the tuner driver; from then on the tuner driver
// makes almost all calls.
//
// Results are the driver's codes: 0 success, 9 an argument outside its set,
// 17 not ready, 19 not supported, 40 null output or missing service, 62 a
// status kind not served; bus failures pass up unchanged.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CAnalogIfDemod : public CPoolObject {
public:
    ~CAnalogIfDemod() override = default;

    // Repeats the set-up of construction and re-applies the current standard.
    virtual RESULT Reinitialize() = 0;
    // SECAM-L path switch (0, 1, 2) on demodulators that have one.
    virtual RESULT SelectPath(ULONG path) = 0;
    // TUNER_STANDARD_ANALOG_TV re-applies the stored video standard; any
    // other value switches to FM.
    virtual RESULT SetReceptionMode(ULONG standard) = 0;
    virtual RESULT SetActive(bool on) = 0;
    // AGC for tracking a received picture.
    virtual RESULT ConfigureVideoPath() = 0;
    // 0 when the object is ready, else RES_NOT_INITIALIZED.
    virtual RESULT CheckInitialized() = 0;
    // AGC for acquiring a new picture.
    virtual RESULT ConfigureAcquisitionPath() = 0;
    // Hook after the tuner's PLL has been programmed.
    virtual RESULT CompleteTune() = 0;
    // 1 when the vision carrier is locked.
    virtual RESULT GetCarrierLock(ULONG* locked) = 0;
    // Programs one KS analog video standard (see AnalogIfDemod_MapVideoStandard).
    virtual RESULT SetVideoStandard(ULONG standard) = 0;
    virtual RESULT GetVideoStandard(ULONG* standard) = 0;
    // A reserved mode byte; every implementation reports 0.
    virtual RESULT GetModeByte(UCHAR* mode) = 0;
    // IF centre of the stored standard, Hz.
    virtual RESULT GetIfCenterFrequency(ULONG* frequencyHz) = 0;
    // The IF used for FM reception, Hz.
    virtual RESULT GetIfOffset(ULONG* frequencyHz) = 0;
    virtual RESULT GetVideoPresent(ULONG* present) = 0;
    virtual RESULT GetSignalPresent(ULONG* present) = 0;
    virtual RESULT GetAgcLevel(ULONG* level) = 0;
    // Carrier offset in kHz.
    virtual RESULT GetAfcOffset(LONG* offsetKhz) = 0;
    virtual RESULT SetVideoOutput(bool on) = 0;
    // Forwards a mute request to the path's audio decoder.
    virtual RESULT ForwardControl(bool on) = 0;
    virtual RESULT SetGainOptionA(bool on) = 0;
    virtual RESULT SetGainOptionB(bool on) = 0;
    // AGC step size 1, 2, 4, 8, 16 or 32.
    virtual RESULT SetGainStep(UCHAR step) = 0;
    // AGC control mode 1, 2, 4, 8 or 16; RES_INVALID_ARG for any other.
    virtual RESULT SetControlMode(UCHAR mode) = 0;
    virtual RESULT GetControlMode(UCHAR* mode) = 0;
    // AGC loop fast (true) or slow.
    virtual RESULT SetLoopSpeed(bool fast) = 0;
    // Analog TV status, one routine for every implementation: kinds
    // FE_STATUS_SIGNAL_STRENGTH and FE_STATUS_LOCKED give the carrier lock
    // (0 or 1), FE_STATUS_AFC the AFC step -2..2, both through GetAfcStep
    // (whose result is returned); RES_NULL_ARG for a null output, RES_WRONG_STATE for another kind
    // (the output untouched).
    virtual RESULT GetStatus(ULONG kind, ULONG* out);
    // FM reception status.
    virtual RESULT GetQuality(ULONG kind, ULONG* out) = 0;
    // AFC step -2..2 and the carrier lock flag.
    virtual RESULT GetAfcStep(LONG* step, UCHAR* locked) = 0;
    // Opens the I2C gate towards a tuner behind the demodulator.
    virtual RESULT SetI2cGate(bool open) = 0;
    // Routes the demodulator's output into the capture path.
    virtual RESULT SetOutputSelect(bool on) = 0;
    virtual RESULT SetLnaSwitch(bool on) = 0;
    virtual RESULT SetGainOffset(LONG offset) = 0;
    // IF numerically controlled oscillator word (24 bits used).
    virtual RESULT SetIfNcoWord(ULONG word) = 0;
    // 6, 7 or 8 MHz.
    virtual RESULT SetChannelBandwidth(UCHAR megahertz) = 0;
    virtual RESULT SetFilterCoefficientsA(USHORT a, USHORT b, USHORT c, USHORT d) = 0;
    virtual RESULT SetFilterCoefficientsB(USHORT a, USHORT b, USHORT c, USHORT d, USHORT e,
                                          USHORT f) = 0;

protected:
    CAnalogIfDemod() = default;
};

// Standard codes that implementations write to their standard register.
enum : ULONG {
    ANALOG_IF_CODE_NTSC = 1,
    ANALOG_IF_CODE_B = 2,
    ANALOG_IF_CODE_GH = 4,
    ANALOG_IF_CODE_I = 8,
    ANALOG_IF_CODE_DK = 16,
    ANALOG_IF_CODE_L = 32,
    ANALOG_IF_CODE_L1 = 64,
    ANALOG_IF_CODE_FM = 128,   // written by SetReceptionMode
};

// What SetVideoStandard makes of a KS analog video standard value.
struct AnalogVideoStandardMapping {
    ULONG Code;             // ANALOG_IF_CODE_*
    ULONG IfCenterHz;       // reported by GetIfCenterFrequency
    ULONG StoredStandard;   // the value kept as the current standard
};

// The shared video-standard table. Single known bits map to their code and
// IF centre and are stored unchanged; anything else (0, NTSC-4.43, PAL-60,
// SECAM-K1, combinations of bits) programs code 2 at 6.75 MHz and is stored
// as PAL-G.
AnalogVideoStandardMapping AnalogIfDemod_MapVideoStandard(ULONG standard);

// The AFC step of the low byte of an I2C demodulator's AFC register: 0-18 0,
// 19-37 +1, 38-63 +2, 64-90 -2, 91-109 -1, 110 and above 0.
LONG AnalogIfDemod_AfcStepFromRegister(UCHAR value);

// The channel-bandwidth register byte of every implementation for a width in
// MHz, from the register's value: bits 0-4 become 1 (6 MHz), 2 (7 MHz) or 4
// (8 MHz), bits 5-7 are kept; any other width gives the low byte unchanged.
ULONG AnalogIfDemod_BandwidthField(ULONG value, UCHAR megahertz);
