// One I2C master block of the bridge as a CSerialBus: bus speed, writes, and
// write-then-read with a repeated START. It polls the block's FIFOs (it
// never takes an interrupt), clocks a stuck data line free at reset, and
// turns itself into the removed state (11) when status reads come back all
// ones, as from a card that has dropped off the bus.
//
// Every hardware wait is bounded: a status register is read a fixed number
// of times 10 us apart, then the step gives up with its failure code (and
// re-initialises the block). Transfers hold the master's spin lock; waits
// inside are busy-waits.
//
// A transfer during which the master became removed returns RES_DEVICE_REMOVED, never 0: the
// bytes it would hand back are not the device's.
//
// A device that refuses its address (write or read direction) or any byte
// written to it fails the transfer at that byte: RES_WRITE_FAILED, or
// RES_READ_FAILED when it was the write part of a WriteRead. The block ends
// a refused transfer with a STOP itself, so the next one starts from an
// idle bus.
#pragma once

#include "driver/frame/buses/BusInterface.h"

class CI2cRegisters;
class COsServicesBase;
class COsSpinLock;
class COsDelay;

enum : ULONG {
    I2C_CHIP_KIND_550X = 0,
    I2C_CHIP_KIND_5631 = 1,
};

class CI2cMaster : public CSerialBus {
public:
    static constexpr ULONG ALL_ONES_LIMIT = 10;
    static constexpr ULONG NO_SPEED_OVERRIDE = 0xFFFFFFFF;

    // Status 0 when ready; RES_INVALID_ARG without register file or services, RES_NO_MEMORY when the
    // lock or delay object cannot be made. Reads "I2CBusSpeed" under
    // "Parameters": when present it replaces the mode of every SetSpeed.
    CI2cMaster(CI2cRegisters* registers, ULONG chipKind, COsServicesBase* os);
    ~CI2cMaster() override;

    // Mode 0 (default), 1 or 2, or the "I2CBusSpeed" value; RES_INVALID_ARG for a mode
    // above 2 without that value. Runs the reset and returns its result.
    RESULT SetSpeed(ULONG mode) override;
    // RES_INVALID_ARG for address 0, null data or length 0; else the transfer's result.
    RESULT Write(UCHAR deviceAddress, const UCHAR* data, ULONG length) override;
    // The prefix and the data as one write, without joining them first.
    RESULT WriteWithPrefix(UCHAR deviceAddress, const UCHAR* prefix, ULONG prefixLength, const UCHAR* data,
                           ULONG length) override;
    // RES_INVALID_ARG for address 0, null write data with a length, or no read buffer or
    // a read length of 0 (at least one byte is always read).
    RESULT WriteRead(UCHAR deviceAddress, const UCHAR* writeData, ULONG writeLength,
                     UCHAR* readBuffer, ULONG readLength) override;

    // Re-initialises the block and programs the dividers of the current
    // speed mode: 0; 11 removed; 17 the block did not come out of reset; 20
    // the block does not read back as programmed or the bus is not idle.
    RESULT Reset();
    // The power hook: from status 0 or 11, tries a reset and becomes ready
    // (back to the previous status when the reset fails).
    void ResetIfNeeded();
    // Surprise removal: every transfer answers RES_DEVICE_REMOVED from now on.
    void MarkRemoved();

    ULONG Status() const { return (ULONG)ReadAcquire(&m_status); }
    ULONG SpeedMode() const { return m_speedMode; }
    ULONG SpeedOverride() const { return m_speedOverride; }

private:
    void SetStatus(ULONG status) { InterlockedExchange(&m_status, (LONG)status); }
    // The all-ones rule of a wait: true (and status 11) once the wait has
    // seen more all-ones reads than the limit.
    bool TripsAllOnes(ULONG value, ULONG* count);
    RESULT TransmitWord(ULONG word);
    RESULT ReceiveByte(UCHAR* out);
    // START (a repeated START inside a transfer) with the address byte and
    // the byte's outcome: 0 acknowledged (or no event in time), 24 refused,
    // 11 when the card is gone.
    RESULT SendAddress(ULONG addressByte);
    // After a data byte went out: whether the device refused it (the event
    // is then cleared).
    bool ByteRefused();
    // The start and address byte, then the prefix and data bytes (a stop
    // after the last when asked); 24 as soon as the device refuses a byte.
    RESULT WritePhase(UCHAR address, const UCHAR* prefix, ULONG prefixLength, const UCHAR* data, ULONG length,
                      bool stop);
    RESULT ReadTransfer(UCHAR address, const UCHAR* writeData, ULONG writeLength, UCHAR* readBuffer,
                        ULONG readLength);
    void ProgramDividers();

    CI2cRegisters* m_regs;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    COsDelay* m_delay = nullptr;
    ULONG m_speedMode = 0;
    ULONG m_chipKind;
    LONG volatile m_status = RES_NOT_INITIALIZED;
    ULONG m_allOnesLimit = ALL_ONES_LIMIT;
    ULONG m_speedOverride = NO_SPEED_OVERRIDE;
};
