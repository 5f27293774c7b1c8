// The infrared transceiver of bridge model 5631: the receive channel, the two
// transmit channels, the wake detector and the reference clock, on the
// bridge's infrared control block (0x102000), wake-detector block
// (0x10D000), clock and power block (0x10E000), on-chip memory and transfer
// channels. Built and owned by the bridge; configured once from the board's
// 20-byte infrared descriptor; started at device start. The bridge builds it
// through IrTransceiver_CreateForBridge (the card hands the bridge that
// factory), powers it through CBridgeInfrared and deletes it. The bridge lends
// its parts through its neutral interfaces: the transceiver lays its own
// register files for the two infrared blocks over the bridge's register
// window, and takes the memory and channels as COnChipMemory and
// CTransferChannels.
//
// The transfer channels are handed out by group; the channel roles of this
// unit (receive 2, transmit 3 and 4) all use group 2 (channels 0 to 5).
#pragma once

#include "platform/nt.h"
#include "driver/bridge/BridgeInfrared.h"
#include "driver/bridge/InterruptController.h"
#include "driver/components/infrared/IrChannelContext.h"
#include "driver/components/infrared/IrTransceiver.h"
#include "driver/components/infrared/IrWakePattern.h"

class CBusInterface;
class CClockManager;
class CRegister;
class CInfraredControlRegisters;
class CInfraredRegisters;
class CIrReceiveChannel;
class CIrTransmitChannel;
class COsDelay;

class CIrTransceiver5631 : public CIrTransceiver, public CBridgeInfrared {
public:
    using CIrTransceiver::operator new;
    using CIrTransceiver::operator delete;

    // The register window, memory and channels are the bridge's (not owned);
    // the transceiver builds its register files over the window.
    CIrTransceiver5631(COsServicesBase* os, CGpio* gpio, CInterruptController* controller,
                       CBusInterface* registers, CRegister* infraredClock, COnChipMemory* memory,
                       CTransferChannels* transfer, CClockManager* clockManager, CInterruptController* controller2,
                       ULONG variant);
    ~CIrTransceiver5631() override;

    RESULT Start() override;
    RESULT Stop() override;
    RESULT SetReceiveMode(UCHAR learning, ULONG receiver, ULONG timeoutMs) override;
    RESULT SetWakePattern(ULONG protocol, ULONG payload, UCHAR address) override;
    RESULT FlashReceiver(ULONG receiverMask) override;
    RESULT GetDeviceCapsV2(IrDeviceCapsV2* caps) override;
    RESULT GetDeviceCaps(IrDeviceCaps* caps) override;
    RESULT GetEmitters(ULONG* mask) override;
    RESULT ResetReceiver() override;
    RESULT Configure(const UCHAR* descriptor, ULONG length) override;
    RESULT Receive(IrReceiveRecord* record) override;
    RESULT ReceiveLocked(IrReceiveRecord* record) override;
    RESULT Transmit(const IrTransmitRecord* record) override;
    RESULT IsReady(UCHAR* ready) override;
    RESULT GetWakeSource(UCHAR* wokeByIr) override;
    RESULT SetPowerState(ULONG state, ULONG mode) override;
    UCHAR IsStarted() override { return m_started; }
    RESULT ResumeReceive() override;
    PVOID HardwareInterface() override { return static_cast<CIrTransceiver*>(this); }

    // The interrupt part (the bridge registers it when it wants to).
    RESULT Service(PVOID data, ULONG size);
    RESULT Deferred(PVOID data, ULONG size);

    ULONG Status() const { return m_status; }
    ULONG ReferenceClock() const { return m_clockHz; }
    const IrWakeWords& WakeWords() const { return m_wake; }
    ULONG IdleLevel() const { return m_idleLevel; }

private:
    void Teardown();
    void ArmWake();
    void CheckWake();
    bool ClaimBusy();
    void ReleaseBusy() { InterlockedExchange(&m_busy, 0); }
    void FreeSram();
    RESULT RestartReceiving();

    ULONG m_status = RES_NOT_INITIALIZED;
    IrChannelContext m_context = {};
    CInfraredControlRegisters* m_controlRegs = nullptr; // owned
    CInfraredRegisters* m_wakeRegs = nullptr;           // owned
    CRegister* m_infraredClock; // the infrared unit's clock control
    COsDelay* m_delay = nullptr;
    ULONG m_variant;
    ULONG m_clockHz = IR_CLOCK_WORKING_HZ;
    ULONG m_powerState = 0;
    UCHAR m_configured = 0;
    UCHAR m_started = 0;
    UCHAR m_suspended = 0;
    UCHAR m_wokeByIr = 0;
    LONG volatile m_busy = 0;

    // From the board descriptor.
    ULONG m_transmitPorts = 0;
    ULONG m_receivePorts = 0;
    ULONG m_learningMask = 0;
    UCHAR m_portMask[2] = {};
    UCHAR m_ledPin = 0xFF;
    UCHAR m_ledPolarity = 0;
    UCHAR m_wakeEnable = 0;
    UCHAR m_idleSelect = 0;
    UCHAR m_sensePins = 0;
    UCHAR m_sense[2] = {0xFF, 0xFF};
    ULONG m_idleLevel = 0xA0;

    UCHAR m_learning = 0;
    ULONG m_timeoutUs = 100000;
    IrWakeWords m_wake;

    ULONG m_receiveRing = 0, m_transmitRing = 0, m_receiveDescriptors = 0, m_transmitDescriptors = 0;
    UCHAR m_allocated[4] = {};

    CIrReceiveChannel* m_receive = nullptr;
    CIrTransmitChannel* m_transmit[2] = {};
};

// The factory the card hands the 5631 bridge: the transceiver over the parts
// of the bridge's infrared block (null when memory ran out).
CBridgeInfrared* IrTransceiver_CreateForBridge(const InfraredBlockParts& parts);
