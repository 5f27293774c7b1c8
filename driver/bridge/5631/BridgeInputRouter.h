// The three-channel input switch of a 5631 bridge (interface id 0x20000):
// channel 0 carries the analog input (sources within 0x705), channel 1 the
// transport-stream input (within 0x507), channel 2 the satellite stream
// (0x10000). The routing lives in bits 24-28 of global control registers
// 0x180D0C and 0x180D14; a selection of 0 switches the channel off.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/bridge/InputRouter.h"

class CGlobalControlRegisters;
class COsServicesBase;
class CRegister;

class CBridgeInputRouter : public CInputRouter {
public:
    static constexpr ULONG CHANNELS = 3;

    // Sets bits 24-28 of 0x180D14 (every input off) and becomes ready.
    CBridgeInputRouter(COsServicesBase* os, CGlobalControlRegisters* registers);
    ~CBridgeInputRouter() override;

    RESULT GetChannelCount(ULONG* count) override;
    RESULT GetChannelCaps(ULONG channel, ULONG* caps) override;
    RESULT GetChannelSource(ULONG channel, ULONG* source) override;
    RESULT SelectSource(ULONG channel, ULONG selection) override;

    // Power hook (0 to 3): going down saves the routing once, coming up
    // restores it once; 19 above 3.
    RESULT SetPowerState(ULONG state);

    ULONG Status() const { return m_status; }

private:
    CRegister* RouteA() const; // 0x180D0C
    CRegister* RouteB() const; // 0x180D14

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_powerState = 0;
    COsServicesBase* m_os;
    CGlobalControlRegisters* m_regs;
    ULONG m_source[CHANNELS] = {};
    ULONG m_savedA = 0;
    ULONG m_savedB = 0;
    UCHAR m_saved = 0;
};
