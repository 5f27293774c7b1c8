// The digital channel demodulator: the one interface through which front
// ends and tuner drivers drive an 8VSB/QAM, DVB-C, DVB-T, ISDB-T, DMB-TH
// demodulator or the multi-standard channel decoder.
//
// Results: 0 success, 9 a standard the demodulator does not serve, 19 a
// parameter id it does not take, 24 a setting write failure, 40 a null
// pointer or missing service object, 62 a status kind not served; bus
// failures pass up unchanged.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/demods/DemodBoardConfig.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class CRegistrySettings;
class COsDelay;

class CDigitalDemod : public CPoolObject {
public:
    ~CDigitalDemod() override = default;

    // Brings the chip into a defined state after power-up (GPIO reset and
    // power-down lines, firmware, register set-up).
    virtual RESULT Reset() = 0;
    // Starts or restarts acquisition on the parameters set so far.
    virtual RESULT StartAcquisition() = 0;
    // One status item (FE_STATUS_*) of a standard bit.
    virtual RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) = 0;
    // Parameters by FE_PARAM_* id; a known id with a size below 4 is ignored.
    virtual RESULT SetParameter(ULONG id, const VOID* value, ULONG size) = 0;
    virtual RESULT GetParameter(ULONG id, PVOID out, ULONG size) = 0;
    // Opens or closes the I2C repeater towards a tuner behind the chip; the
    // tuner drivers pass 400 (kHz). Without a repeater: 0.
    virtual RESULT SetI2cGate(bool open, ULONG speedKhz) = 0;
    virtual RESULT SetTsOutput(bool on) = 0;
    // Makes this demodulator the active one (true) or releases its outputs.
    virtual RESULT EnableOutput(bool on) = 0;
    // Antenna supply: mode 1 on, 2 off.
    virtual RESULT SetAntennaPower(ULONG mode, ULONG standard) = 0;
    virtual RESULT SetPowerState(bool on) = 0;

protected:
    CDigitalDemod() = default;
};

// The state every demodulator implementation keeps first: its services,
// its own delay object, its I2C address and the copy of its board block.
//
// The constructor stores the service pointers; only when the bus, the GPIO
// object and the OS services are all present does it take the address
// byte, create the delay object and, once that exists, copy the board
// block. An object without a delay object answers RES_NULL_ARG where it needs to wait.
class CDigitalDemodBase : public CDigitalDemod {
public:
    // Deletes the delay object.
    ~CDigitalDemodBase() override;

protected:
    CDigitalDemodBase(const FrontEndConfig* config, const DemodBoardConfig* board,
                      CSerialBus* bus, CGpio* gpio, COsServicesBase* osServices,
                      CRegistrySettings* registry);

    // Makes a GPIO line an output and drives it (the line pulse of the
    // implementations; the GPIO results are not looked at). Nothing for an
    // absent line (0 or 255) or without a GPIO object. A line beyond the
    // first 32 is reached in its own bank.
    void DriveLine(UCHAR pin, ULONG level);
    // A reset pulse on a GPIO line: the line made an output, driven low,
    // lowMs later high, then highMs of settling (the GPIO results are not
    // looked at). The caller decides whether the line exists; nothing
    // without a GPIO object.
    void PulseLine(UCHAR line, LONG lowMs, LONG highMs);
    // Sleeps through the delay object; nothing without one.
    void SleepMs(LONG ms);

    CSerialBus* m_bus;
    CGpio* m_gpio;
    COsServicesBase* m_osServices;
    CRegistrySettings* m_registry;
    COsDelay* m_delay;
    UCHAR m_address;
    DemodBoardConfig m_board;
};

// Demodulator settings live under the driver key's "Parameters" subkey.
#define DEMOD_SETTINGS_SUBKEY "Parameters"

// Reads one DWORD setting of a demodulator through its registry object: 40
// for a null name, output or registry (output untouched); otherwise the
// output is the default first, then the value read (0). A value that cannot
// be read is written back with the default: 0 when that works, RES_WRITE_FAILED when it
// fails; the output holds the default in both cases.
RESULT Demod_ReadSetting(CRegistrySettings* registry, ULONG* out, PCSTR name, ULONG def);
