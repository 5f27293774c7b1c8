// The analog IF demodulator whose registers sit in the path's video decoder
// chip: 8-bit registers at 16-bit addresses (CI2cIfDemodRegisters), reached
// over I2C through the decoder chip's bus handle and a CSubaddr16RegisterBus.
// Front-end types 41, 48, 52, 55 and 69 build it; the RQT6021, RQT3340A and
// RQT2131 drivers use it as demodulator kind 3.
//
// Settings under "Parameters" (default 0, nothing written back):
// "DAC_VideoGain" (the low byte goes to the video DAC gain), "Ignore_AFC_Mapping"
// (1: GetAfcStep reports the offset in kHz instead of a step) and
// "Fast_AGC_Speed" (non-zero: fast AGC).
//
// Operations answer RES_NOT_INITIALIZED until construction completed and RES_NULL_ARG for a null
// output; register accesses are not checked (a failed read gives 0). The
// chip's 0x5AC belongs to the board: the object overwrites it at set-up and
// writes the value it found back when it is destroyed.
#pragma once

#include "driver/demods/AnalogIfDemodBase.h"

struct HalBusFunctionTable;
class CSubaddr16RegisterBus;
class CI2cIfDemodRegisters;
class COsServicesBase;
class CRegistry;

constexpr ULONG I2C_IF_FM_IF_HZ = 1300000;

class CI2cIfDemod : public CAnalogIfDemodBase {
public:
    // setupVariant: 0 or 1 (the board's option byte 2, bit 0);
    // clearAgcBit7: 1 clears bit 7 of the AGC speed after every standard
    // request (front-end type 52). The decoder's bus handle, the OS services
    // and the audio adapter are borrowed.
    CI2cIfDemod(ULONG setupVariant, ULONG clearAgcBit7, HalBusFunctionTable* decoderBus,
                COsServicesBase* osServices, CAudioDecoderAdapter* audio);
    ~CI2cIfDemod() override;

    RESULT Reinitialize() override;
    RESULT SetReceptionMode(ULONG standard) override;
    RESULT SetActive(bool on) override;
    RESULT ConfigureVideoPath() override;
    RESULT CheckInitialized() override;
    RESULT ConfigureAcquisitionPath() override;
    RESULT GetCarrierLock(ULONG* locked) override;
    RESULT SetVideoStandard(ULONG standard) override;
    RESULT GetVideoPresent(ULONG* present) override;
    RESULT GetSignalPresent(ULONG* present) override;
    RESULT GetAgcLevel(ULONG* level) override;
    RESULT GetAfcOffset(LONG* offsetKhz) override;
    RESULT SetVideoOutput(bool on) override;
    RESULT SetGainOptionA(bool on) override;
    RESULT SetGainOptionB(bool on) override;
    RESULT SetGainStep(UCHAR step) override;
    RESULT SetControlMode(UCHAR mode) override;
    RESULT GetControlMode(UCHAR* mode) override;
    RESULT SetLoopSpeed(bool fast) override;
    // FM status is not served here: 62.
    RESULT GetQuality(ULONG kind, ULONG* out) override;
    RESULT GetAfcStep(LONG* step, UCHAR* locked) override;
    // These run whatever the ready state while the register map exists.
    RESULT SetOutputSelect(bool on) override;
    RESULT SetIfNcoWord(ULONG word) override;
    RESULT SetChannelBandwidth(UCHAR megahertz) override;
    // Nothing to do: 0.
    RESULT SetFilterCoefficientsA(USHORT a, USHORT b, USHORT c, USHORT d) override;
    RESULT SetFilterCoefficientsB(USHORT a, USHORT b, USHORT c, USHORT d, USHORT e,
                                  USHORT f) override;

private:
    ULONG Read(ULONG address) const;
    void Write(ULONG address, ULONG value) const;
    void SetAgcStep(ULONG step) const;
    void SetLoopSpeedField(ULONG speed) const;
    bool SecamL() const;
    // With the clear-AGC-bit-7 flag: clears bit 7 of the AGC speed.
    void ClearAgcBit7() const;

    CSubaddr16RegisterBus* m_adapter;
    CI2cIfDemodRegisters* m_registers;
    [[maybe_unused]] COsServicesBase* m_osServices;
    CRegistry* m_registry;
    ULONG m_setupVariant;
    ULONG m_clearAgcBit7;
    UCHAR m_alternateConfig;
    UCHAR m_savedSetupC;
    // The SECAM-L option register as it was before the option was written;
    // written back when the standard leaves SECAM-L.
    UCHAR m_savedSecamLOption;
    bool m_secamLOptionSet;
    UCHAR m_ignoreAfcMapping;
    UCHAR m_fastAgc;
    UCHAR m_dacVideoGain;
};
