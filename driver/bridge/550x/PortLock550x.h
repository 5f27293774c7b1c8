// Holds the 550x ports' lock (CPortBridge550x::AcquirePortLock) for a scope.
//
// The video and VBI ports of one input share the control register 0x000:
// each path has its own run bits, but both read-modify-write the one word,
// and the video port's worker thread restarts the video path from its own
// thread. They share the mode word 0x100 and a few format words as well,
// which each port's Configure programs (the VBI port read-modify-writes the
// mode word) and each port's Stop saves and puts back around a block reset;
// two applications' pins can do so at once. The ports also share the clock
// unit's gate state. A port may run
// inside the card's interrupt lock (its stream starts it from QueueFrame
// when the ring reaches the start minimum), where a spin lock takes nothing:
// so the lock is the interrupt lock itself, plus the bridge's spin lock
// while no interrupt is connected. Every read-modify-write of shared state,
// and the worker's check of the running flag, happen under it, so that no
// writer loses the other path's bits and no restart slips in after Stop.
//
// Not recursive: a scope that holds it calls nothing that takes it again.
#pragma once

#include "driver/bridge/550x/PortBridge550x.h"

class CPortLock550x {
public:
    explicit CPortLock550x(CPortBridge550x* bridge) : m_bridge(bridge) { m_bridge->AcquirePortLock(&m_hold); }
    ~CPortLock550x() { m_bridge->ReleasePortLock(&m_hold); }
    CPortLock550x(const CPortLock550x&) = delete;
    CPortLock550x& operator=(const CPortLock550x&) = delete;

private:
    CPortBridge550x* m_bridge;
    PortLockHold550x m_hold = {};
};
