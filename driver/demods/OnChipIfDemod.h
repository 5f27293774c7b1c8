// The analog IF demodulator built into the 5631 bridge: 32-bit registers at
// 0x203600 of the bridge's register space (COnChipIfDemodRegisters), reached
// through the register bus of the board component that describes it. The
// front ends built from a board front-end type make it; the RQT6021 and
// RQT6022 drivers use it as demodulator kind 8, the multi-standard front
// ends drive it directly.
//
// Besides analog TV the block serves FM radio, whose reception status comes
// from the path's audio decoder (carrier offset, noise level, stereo).
//
// Operations that need the block answer RES_NOT_INITIALIZED until construction completed and
// RES_NULL_ARG for a null output; register accesses are not checked (a failed read
// gives 0). SetVideoStandard and Reinitialize sleep (200 ms for a new
// standard) and run at passive level.
#pragma once

#include "driver/demods/AnalogIfDemodBase.h"

class CBusInterface;
class COsServicesBase;
class CRegistry;
class COnChipIfDemodRegisters;

// FM reception is locked while the carrier offset lies within +-25 kHz and
// the noise level is below "FmLockLevel" (under "Parameters").
constexpr ULONG ONCHIP_IF_FM_LOCK_LEVEL_DEFAULT = 300000;
constexpr ULONG ONCHIP_IF_FM_IF_HZ = 1330000;

class COnChipIfDemod : public CAnalogIfDemodBase {
public:
    // The component's register bus (borrowed), the OS services and the
    // path's audio adapter. Missing pointers or objects that cannot be made
    // leave the object not ready for good.
    COnChipIfDemod(CBusInterface* bus, COsServicesBase* osServices, CAudioDecoderAdapter* audio);
    ~COnChipIfDemod() override;

    RESULT Reinitialize() override;
    RESULT SetReceptionMode(ULONG standard) override;
    // The block has none of these controls: RES_NOT_INITIALIZED when not ready, else 0.
    RESULT SetActive(bool on) override;
    RESULT ConfigureVideoPath() override;
    RESULT CheckInitialized() override;
    RESULT ConfigureAcquisitionPath() override;
    RESULT SetVideoOutput(bool on) override;
    RESULT SetGainOptionA(bool on) override;
    RESULT SetGainOptionB(bool on) override;
    RESULT SetGainStep(UCHAR step) override;
    RESULT SetControlMode(UCHAR mode) override;
    RESULT GetControlMode(UCHAR* mode) override;
    RESULT SetLoopSpeed(bool fast) override;

    RESULT GetCarrierLock(ULONG* locked) override;
    RESULT SetVideoStandard(ULONG standard) override;
    // 1 (present) and 0 (no AGC, no offset) from the block.
    RESULT GetVideoPresent(ULONG* present) override;
    RESULT GetSignalPresent(ULONG* present) override;
    RESULT GetAgcLevel(ULONG* level) override;
    RESULT GetAfcOffset(LONG* offsetKhz) override;
    // FM reception status from the audio adapter (see the .cpp).
    RESULT GetQuality(ULONG kind, ULONG* out) override;
    // Step 0 and the carrier lock.
    RESULT GetAfcStep(LONG* step, UCHAR* locked) override;
    // These run whatever the ready state while the register map exists.
    RESULT SetOutputSelect(bool on) override;
    RESULT SetIfNcoWord(ULONG word) override;
    RESULT SetChannelBandwidth(UCHAR megahertz) override;
    RESULT SetFilterCoefficientsA(USHORT a, USHORT b, USHORT c, USHORT d) override;
    RESULT SetFilterCoefficientsB(USHORT a, USHORT b, USHORT c, USHORT d, USHORT e,
                                  USHORT f) override;

    ULONG FmLockLevel() const { return m_fmLockLevel; }

private:
    RESULT ReadyOrNotInitialized() const { return m_status; }
    ULONG Read(ULONG address) const;
    void Write(ULONG address, ULONG value) const;
    // The demodulator reset: 1 then 0.
    void PulseReset();

    CBusInterface* m_bus;
    COnChipIfDemodRegisters* m_registers;
    [[maybe_unused]] COsServicesBase* m_osServices;
    CRegistry* m_registry;
    ULONG m_fmLockLevel;
};
