// The RQT6022 chip logic that every driver of the chip shares: the 68-register
// shadow and its transfers, the identity check, the start-up sequence in which
// the chip measures its RF filters, the piecewise-linear RF filter calibration
// computed from those measurements and applied at every tune, the power modes,
// the mode table's register fields and the spur-avoidance bit.
//
// A driver derives from this class and supplies the I2C gate (a driver that
// reaches the chip directly answers 0 without traffic) and the waits (CRqt6022
// sleeps through its delay object; a driver may busy-wait instead). It marks
// the object programmable once its construction found the chip and made what
// it needs; until then every chip operation answers 40.
//
// Results: 0 success, 9 a register range beyond 0x43, 38 a register access
// after RequestAbort (cleared by the access that reports it), 40 an object
// that is not programmable, 0x101E3802 a calibration that did not complete,
// 0x101E3013 an unknown power mode; bus and gate failures pass up unchanged.
// Every sequence stops at its first failing access unless its comment says
// otherwise. The gate is closed on every way out of a register access.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/tuners/Rqt6022Registers.h"
#include "driver/tuners/Rqt6022Tables.h"

class CSerialBus;

constexpr RESULT RQT6022_CALIBRATION_TIMEOUT = (RESULT)0x101E3802u;
constexpr RESULT RQT6022_BAD_POWER_MODE = (RESULT)0x101E3013u;

// Power modes (register 0x06 bits 0-3: 0000, 1000, 1100, 1110, 1111).
enum : ULONG {
    RQT6022_POWER_ON = 0,
    RQT6022_POWER_1 = 1,
    RQT6022_POWER_IDLE = 2,            // after start-up
    RQT6022_POWER_STANDBY_OPTIONED = 3,
    RQT6022_POWER_STANDBY = 4,
};

struct Rqt6022CalPoint {
    UCHAR Point;
    CHAR Measured;
    CHAR Selector;   // which correction of the point's row applies
};

struct Rqt6022CalBand {
    UCHAR Band;
    UCHAR Point;
    LONG Slope;      // calibration steps per MHz x 1000
    LONG Offset;
};

class CRqt6022Chip {
public:
    // Sends the sub-address and shadow registers first..first+count-1 in one
    // transfer through the gate.
    RESULT WriteRegisters(ULONG first, ULONG count);
    // Reads one register through the gate; a bus status of 1 to 8 counts as
    // success. Registers 0x00-0x08 are kept in the shadow.
    RESULT ReadRegister(ULONG r);
    // Reads all 68 registers into the shadow; a failed read leaves it.
    RESULT ReadAllRegisters();

    RESULT SetPowerMode(ULONG mode);
    // The start-up sequence (a pending chip reset first), with its
    // calibration wait and the band table computed from the measurements.
    RESULT InitCalibration();
    RESULT TriggerCalibration(ULONG code);
    RESULT WaitCalibration(ULONG totalMs, ULONG stepMs, ULONG expected);
    RESULT ComputeRfCalibration();
    // The selected candidates of points k and k + 1 (k 0..10, else both 0).
    RESULT GetCalibrationFrequencies(ULONG k, ULONG* fA, ULONG* fB) const;
    RESULT CalibrateAt(ULONG frequencyHz);
    RESULT ApplyRfCalibration(ULONG frequencyHz);
    // The RF programming of every tune at the current mode: the mode's
    // register fields, the IF, the RF calibration at the channel centre and
    // the spur bit.
    RESULT SetRfFrequency(ULONG frequencyHz);
    // The chip part of Initialize: the start-up sequence (once more after a
    // time-out on revision 0x10), the start-up bits of 0x0C and 0x1B, and
    // power mode 2. Only a failing start-up bit write is returned.
    RESULT InitializeChip();

    // The row the next SetRfFrequency programs; the IF field follows it.
    void SelectMode(ULONG modeIndex);
    // Makes the next register access fail with 38.
    void RequestAbort();

    UCHAR Register(ULONG index) const {
        return index < RQT6022_REGISTER_COUNT ? m_regs[index] : 0;
    }
    void SetRegister(ULONG index, UCHAR value) {
        if (index < RQT6022_REGISTER_COUNT) m_regs[index] = value;
    }
    ULONG ModeIndex() const { return m_modeIndex; }
    ULONG IfFrequency() const { return m_ifFrequency; }
    ULONG RfFrequency() const { return m_rfFrequency; }
    ULONG PowerMode() const { return m_powerMode; }
    const Rqt6022CalBand& CalibrationBand(ULONG j) const { return m_bands[j % RQT6022_CAL_BANDS]; }
    bool ChipResetRequested() const { return m_chipResetRequest != 0; }
    bool Programmable() const { return m_programmable != 0; }

    // The spur-avoidance bit of a frequency.
    static UCHAR SpurBit(ULONG frequencyHz);

protected:
    CRqt6022Chip();
    // Frees the calibration-frequency copy.
    virtual ~CRqt6022Chip();

    void BindChip(CSerialBus* bus, UCHAR address);
    // Reads registers 0x00 and 0x01: whether they hold the RQT6022's identity.
    bool IdentifyChip();
    // Makes the object's copy of the calibration-frequency table; false when
    // that fails.
    bool MakeCalibrationFrequencies();
    // Construction complete: the chip operations may program the chip.
    void MarkProgrammable() { m_programmable = 1; }
    // The RF and IF frequency fields, for a driver that starts from set values.
    void SetFrequencyFields(ULONG rfHz, ULONG ifHz) {
        m_rfFrequency = rfHz;
        m_ifFrequency = ifHz;
    }

    // Opens or closes the tuner's I2C gate.
    virtual RESULT SetI2cGate(bool open) = 0;
    // Waits ms milliseconds.
    virtual void WaitMs(ULONG ms) = 0;
    // One 5 ms step of the start-up's ready poll.
    virtual void WaitReadyStep() { WaitMs(5); }

private:
    bool TakeAbort();
    bool ResetRevision() const { return m_regs[RQT6022_REG_REVISION] == RQT6022_RESET_REVISION; }
    // The candidate of a point that its selector bits pick.
    ULONG SelectedFrequency(ULONG point) const;
    // Shadow register changed by mask and value, then written.
    RESULT Update(UCHAR reg, UCHAR clear, UCHAR set);
    // Two bytes to the tuner address outside the shadow; result ignored.
    void RawWrite(UCHAR reg, UCHAR value);
    // The chip reset through register 0x60, gate around it.
    void ResetChip();

    LONG volatile m_abort;
    CSerialBus* m_bus;
    UCHAR m_address;
    UCHAR m_regs[RQT6022_REGISTER_COUNT];
    ULONG m_powerMode;
    ULONG m_modeIndex;
    ULONG m_rfFrequency;
    ULONG m_ifFrequency;
    Rqt6022CalFrequencyRow* m_calFrequencies;   // owned copy of RQT6022_CAL_FREQ_TABLE
    Rqt6022CalPoint m_points[RQT6022_CAL_POINTS];
    Rqt6022CalBand m_bands[RQT6022_CAL_BANDS];
    ULONG m_chipResetRequest;
    ULONG m_calibrationValid;
    ULONG m_waitForReady;
    ULONG m_programmable;
};
