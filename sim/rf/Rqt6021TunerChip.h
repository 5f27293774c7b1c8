// The RQT6021 silicon tuner: 39 registers (0x00-0x26), written as
// {sub-address, data...} in transfers of up to 40 bytes and read as plain
// reads of up to 39 bytes that always start at register 0x00.
//
//  - 0x00 reads the chip id (0x84 revision A, 0x83 revision B, which takes
//    its 39 registers in one 40-byte write from 0x00);
//  - 0x03 reports the set-up bits (bit 3; bits 3 and 4 on revision B) once
//    register 0x20 has received 00 03 43 4C in that order; an injected power
//    loss clears them and every register;
//  - 0x01 bits 0-3 read the thermometer code of the set temperature, in the
//    low or high range that bit 5 selects (the chip's thermometer codes: the largest
//    reading not above the temperature, the range's lowest code below it);
//  - 0x19 reads a calibration level of 63 while register 0x06 bits 0-1 are
//    01 (search) and the main synthesiser sits 1 MHz above a calibration
//    point (within 100 kHz of where the point really lies: its nominal
//    frequency plus the configured shift), else 0;
//  - a measurement (register 0x23 bit 5 rising while register 0x21 bits 0-1
//    are set) stores in 0x1D the nominal tracking value at the second
//    synthesiser's frequency plus the offset of the calibration point there.
//
// Its constants are the chip's own (Rqt6021ChipTables.h), never the driver's.
//
// Its output: the oscillator N x 125 / (multiplier x 128) kHz of the main
// synthesiser (registers 0x0C-0x0F, the multiplier of its band byte), or of
// the second one (0x08-0x0B) while register 0x10 bit 2 is clear. The
// standard field (register 0x05 bits 0-4; on revision B with register 0x0C
// bit 7, digital or analog) chooses the IF filter: a demodulator that
// listens on its own IF receives oscillator minus that IF when the filter
// passes it, nothing otherwise (FrequencyAtIfHz); one that does not know its
// IF receives oscillator minus the filter's nominal IF (TunedFrequencyHz).
// Codes that share a field differ only in the oscillator the driver
// programs, so a wrong IF in the driver shows at the demodulator. No output
// without the set-up, in a power mode other than on (register 0x05 bits 5-7
// not 0), or with an unknown band byte or field.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Rqt6021TunerChip : public I2cRegisterChip, public RfTunerOutput {
public:
    static constexpr uint8_t kRevisionAId = 0x84;
    static constexpr uint8_t kRevisionBId = 0x83;
    static constexpr unsigned kRegisterCount = 39;
    static constexpr unsigned kMaxWrite = 40;   // sub-address and 39 data bytes
    static constexpr uint8_t kCalLevelFound = 63;
    static constexpr uint32_t kCalWindowHz = 100000;
    static constexpr uint32_t kCalPointOffsetHz = 1000000;

    // The IF filter a value of the standard field selects: its nominal IF
    // and the band of IFs it passes.
    struct StandardIf {
        uint8_t field;
        uint32_t ifHz;
        uint32_t passLowHz;
        uint32_t passHighHz;
        int digital = -1;   // register 0x0C bit 7 that the entry needs; -1 either
    };

    struct Config {
        uint8_t id = kRevisionAId;
        uint8_t setupBits = 0x08;          // register 0x03 bits that report the set-up
        int temperature = 64;              // degrees, in the thermometer's scale
        int32_t calPointShiftHz = 400000;  // where each calibration point really lies
        // Measured minus nominal tracking value per calibration point, in
        // the order of the chip's calibration points (missing entries: 0).
        std::vector<int> pointOffsets = {2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4};
        std::vector<StandardIf> standards; // field -> IF filter
    };

    // Revision A: id 0x84, set-up bit 3, the IFs of its standard fields.
    static Config RevisionA();
    // Revision B: id 0x83, set-up bits 3 and 4, the IFs of its standard fields.
    static Config RevisionB();

    explicit Rqt6021TunerChip(Config config = RevisionA());

    // Fault switch: the chip loses its supply for a moment.
    void InjectPowerLoss();
    void SetTemperature(int degrees);
    bool SetupPresent() const;
    // Calibration measurements the chip has made so far.
    uint32_t Measurements() const;

    // RfTunerOutput
    std::optional<uint32_t> TunedFrequencyHz() const override;
    std::optional<uint32_t> LocalOscillatorHz() const override;
    // The RF that lands on ifHz, when the current field's filter passes it.
    std::optional<uint32_t> FrequencyAtIfHz(uint32_t ifHz) const override;
    // The nominal IF of the current standard field, when the field is known.
    std::optional<uint32_t> StandardIfHz() const;

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;

protected:
    bool AcceptsRegister(uint16_t reg) const override;
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    uint8_t ThermometerCode(bool highRange) const;   // under mutex_
    uint8_t CalibrationLevel();
    void Measure();
    // The oscillator of a synthesiser from its registers; none when unset.
    std::optional<uint32_t> Oscillator(uint8_t band, uint8_t n2, uint8_t n1, uint8_t n0,
                                       bool main) const;
    // The filter entry of the current standard field; null when unknown.
    const StandardIf* CurrentFilter() const;

    const Config config_;
    mutable std::mutex mutex_;
    bool setup_ = false;
    std::deque<uint8_t> startSequence_;
    int temperature_;
    uint32_t measurements_ = 0;
    // The write transfer in progress: bytes so far and its first register.
    unsigned writeBytes_ = 0;
    unsigned writeFirst_ = 0;
};

} // namespace ocq::sim
