// The RQT6021 chip logic that every driver of the chip's revision A shares:
// the register shadow and its transfers, the start-up programming, power
// modes and standard codes, the two synthesisers, the programming of one RF
// frequency with its calibration correction, and the RF calibration itself.
//
// Every register change goes to the shadow first and is then sent as a
// range of shadow registers; reads refresh the shadow. A driver derives from
// this class and supplies the I2C gate and the wait (CRqt6021A sleeps
// through its delay object; a driver may busy-wait instead).
//
// Results: 0 success, 9 a register range beyond the chip or a code without
// meaning, 19 an unknown power mode or standard code, 38 a register access
// after RequestAbort (the flag is cleared by the access that reports it);
// bus and gate failures pass up unchanged. Every sequence stops at its
// first failing access unless its comment says otherwise.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/tuners/Rqt6021Registers.h"
#include "driver/tuners/Rqt6021Tables.h"
#include "driver/tuners/TunerConfig.h"

class CSerialBus;

constexpr ULONG RQT6021_CAL_POINT_OFFSET_HZ = 1000000;   // the main synthesiser sits 1 MHz above a point
constexpr ULONG RQT6021_CAL_SEARCH_STEP_HZ = 200000;

class CRqt6021Chip {
public:
    // Sends shadow registers first..first+count-1 in one transfer, with bit 6
    // of register 0x03 set from its source, between opening and closing the
    // gate (closed whatever the write gave). 9 when the range leaves the
    // chip; the write's failure, else the closing's.
    RESULT WriteRegisters(ULONG first, ULONG count);
    // Reads the chip's 39 registers from 0x00; on success registers 0x00 to
    // 0x0F of the shadow take what was read. A read or gate failure leaves
    // the shadow alone.
    RESULT ReadStatusRegisters();
    // The same read; only the named register of the shadow is refreshed.
    RESULT ReadRegister(ULONG index);

    // The start-up programming; with calibrate the RF calibration as well.
    RESULT InitializeChip(bool calibrate);
    RESULT SetPowerMode(ULONG mode);
    // IF, register 0x05, register 0x06 (FM bit and IF level), register 0x0C
    // bit 7 and register 0x25 of a standard code; stores the code.
    RESULT SetStandard(ULONG code);
    // Shadow only: band byte and divider of an oscillator frequency.
    RESULT ProgramMainSynthesizer(ULONG frequencyHz);
    RESULT ProgramCalSynthesizer(ULONG frequencyHz);
    // Programs an RF frequency at the current standard code: re-initialises
    // (with calibration) a chip that lost its set-up, corrects the tracking
    // value for calibration and temperature, switches the SECAM-L path and
    // the bands, and loads the synthesiser at RF + IF.
    RESULT SetRfFrequency(ULONG frequencyHz);

    RESULT CalibrateRf();
    RESULT CalibrateRfBand(ULONG row);
    // Moves a calibration point to where the level register reaches its
    // threshold; not found leaves the frequency as it was.
    RESULT SearchRfCalPoint(ULONG* frequencyHz, bool* found);
    RESULT MeasureRfCal(ULONG frequencyHz, UCHAR* value);
    RESULT ReadTemperature(LONG* degrees);

    // The register step with which a tune starts: register 0x05 as the code
    // sets it, register 0x06 keeps bits 0-1 and 5-6, takes the current IF
    // level and clears bit 7, register 0x0C bit 7 and register 0x25 by the
    // code's kind; then 0x05..0x06, 0x0C and 0x25 are written, each only
    // after the previous one worked. Stores the code and its IF. The first
    // failing write's status.
    RESULT ApplyStandardRegisters(ULONG code);
    // Puts an IF level (0..7) into bits 2-4 of register 0x06 and writes it.
    RESULT ApplyIfLevel(ULONG level);

    // Makes the next register access fail with 38.
    void RequestAbort();

    UCHAR Register(ULONG index) const {
        return index < RQT6021_REGISTER_COUNT ? m_regs[index] : 0;
    }
    void SetRegister(ULONG index, UCHAR value) {
        if (index < RQT6021_REGISTER_COUNT) m_regs[index] = value;
    }
    ULONG StandardCode() const { return m_standardCode; }
    ULONG IfFrequency() const { return m_ifFrequency; }
    ULONG IfLevel() const { return m_ifLevel; }
    ULONG RfFrequency() const { return m_rfFrequency; }
    ULONG PowerMode() const { return m_powerMode; }
    LONG CalibrationTemperature() const { return m_calTemperature; }
    const Rqt6021CalBandRow* CalibrationBands() const { return m_calBands; }

protected:
    CRqt6021Chip();
    // Frees the calibration bands.
    virtual ~CRqt6021Chip();

    // Keeps the bus, the address and a copy of the tuner record.
    void BindChip(CSerialBus* bus, UCHAR address, const TunerConfig* config);
    // Makes the object's copy of the calibration bands; false when that fails.
    bool MakeCalibrationBands();

    // Opens or closes the tuner's I2C gate.
    virtual RESULT SetI2cGate(bool open) = 0;
    // Waits ms milliseconds (or not at all, when the driver cannot wait).
    virtual void WaitMs(ULONG ms) = 0;

    // Whether the abort flag was set; clears it.
    bool TakeAbort();

    // The corrected tracking value of a frequency from the calibration bands.
    LONG CalibratedTrackingValue(ULONG frequencyHz) const;
    // Bits 5-7 and 0-4 of register 0x04 for a frequency.
    void SetRfFilterBits(ULONG frequencyHz);
    // The read of the whole register file into a buffer.
    RESULT ReadAll(UCHAR* buffer);

    LONG volatile m_abort;
    CSerialBus* m_bus;
    UCHAR m_address;
    UCHAR m_regs[RQT6021_REGISTER_COUNT];
    ULONG m_powerMode;
    ULONG m_standardCode;
    ULONG m_previousCode;
    ULONG m_rfFrequency;
    ULONG m_ifFrequency;
    ULONG m_ifLevel;
    LONG m_calTemperature;
    ULONG m_reg3Bit6Source;
    Rqt6021CalBandRow* m_calBands;   // owned copy of RQT6021_CAL_BAND_TABLE
    TunerConfig m_config;
};
