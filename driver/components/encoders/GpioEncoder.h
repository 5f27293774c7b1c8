// The encoder of board sub-type 128: a chip with no control bus, only a
// reset line and an enable line on the path's GPIO.
//
// Parameters: byte 1 the reset pin, byte 2 bits 0-6 the enable pin and bit 7
// its polarity (set: active low). A pin of 32 or more, or one whose byte is
// missing, is none and is never driven.
#pragma once

#include "driver/components/encoders/EncoderBase.h"

class CGpio;
class COsDelay;
class COsServicesBase;
class COsSpinLock;
class CSerialBus;

class CGpioEncoder : public CEncoderBase {
public:
    static constexpr ULONG NO_PIN = 0xFFFF;
    static constexpr ULONG PIN_LIMIT = 32;
    static constexpr LONG RESET_PULSE_MS = 40;
    static constexpr ULONG VERSION_MAJOR = 5;

    // Status RES_NOT_INITIALIZED without a configuration, GPIO or services, or when the delay
    // or the lock cannot be made; then a reset pulse (SetState 1).
    CGpioEncoder(const EncoderConfig* config, CGpio* gpio, COsServicesBase* services);
    ~CGpioEncoder() override;

    RESULT GetVersion(ULONG* major, ULONG* minor) override;
    RESULT GetState(ULONG* state) override;
    RESULT SetState(ULONG state) override;
    RESULT GetPowerState(ULONG* state) override;
    RESULT SetPowerState(ULONG state) override;
    RESULT QueryUnsupported(PVOID argument) override;
    RESULT GetPropertyInfo(ULONG reserved, ULONG propertyId, ULONG size,
                           EncoderPropertyInfo* info) override;
    RESULT GetProperty(ULONG propertyId, ULONG size, PVOID value) override;
    RESULT SetProperty(ULONG propertyId, ULONG size, PCVOID value) override;
    RESULT SetStreamParameters(ULONG first, ULONG second) override;
    RESULT SetStreamState(ULONG value) override;
    RESULT SetVideoStandard(ULONG standard) override;

    ULONG Status() const { return m_status; }
    ULONG ResetPin() const { return m_resetPin; }
    ULONG EnablePin() const { return m_enablePin; }

private:
    // Drives the enable line to its enabled or disabled level (nothing
    // without a line).
    RESULT Enable(bool on);

    ULONG m_status;
    CGpio* m_gpio;
    COsDelay* m_delay;
    COsSpinLock* m_lock;
    ULONG m_resetPin;
    ULONG m_enablePin;
    ULONG m_activeLow;
};

CEncoderBase* GpioEncoder_Create(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                 COsServicesBase* services);
