// A PLL television tuner on I2C, in one of two write forms.
//
// Four-byte form (the classic tuner): a write transfer carries the divider
// bytes DB1 (bit 7 clear, divider bits 14..8) and DB2 (bits 7..0), the
// control byte CB (bit 7 set) and the band switch byte BB, in the order
// DB1 DB2 CB BB or CB BB DB1 DB2 (the first byte's bit 7 tells which); a
// transfer of only the two divider bytes or only CB BB updates those. A PLL
// with an auxiliary byte takes a control byte that matches its auxiliary
// pattern as the announcement of that byte: the byte after it is the
// auxiliary byte, and the control and band bytes stay as they were.
//
// Six-byte form (the tuner of a tuner module): one transfer of exactly
// DB1 DB2 C1 B C2 X; any other length is logged and ignored.
//
// The control byte chooses the reference ratio: the first ratio of the
// configuration whose bits match gives the step and the IF. The oscillator
// runs at divider x step, which places RF = oscillator - IF at the IF output,
// provided the band byte (under the band mask) selects a band that holds the
// frequency.
//
// A read returns the status byte: bit 7 power-on reset (cleared by the
// read), bit 6 phase lock, bits 0..2 a level figure of the strongest
// transmitter near the tuned frequency.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

struct PllBand {
    uint8_t bandByte;   // the band byte's value under the band mask
    uint32_t minHz;     // inclusive
    uint32_t maxHz;     // inclusive
};

// A reference ratio: control bytes with (control & controlMask) ==
// controlValue run at this step and place their RF at this IF.
struct PllRatio {
    uint8_t controlMask;
    uint8_t controlValue;
    uint32_t stepHz;
    uint32_t ifHz;
};

enum class PllWriteForm { FourByte, SixByte };

struct PllProgramming {
    uint16_t divider;
    uint8_t control;
    uint8_t band;
    uint8_t control2 = 0;   // six-byte form: C2 and X
    uint8_t auxiliary = 0;
    bool operator==(const PllProgramming&) const = default;
};

class PllTunerChip : public I2cDevice, public RfTunerOutput {
public:
    struct Config {
        PllWriteForm form = PllWriteForm::FourByte;
        // One ratio for every control byte: 62.5 kHz steps, picture IF 45.75 MHz.
        std::vector<PllRatio> ratios = {{0x00, 0x00, 62500, 45750000}};
        uint8_t bandMask = 0xFF;
        // Control bytes with (control & auxiliaryMask) == auxiliaryValue
        // announce the auxiliary byte (a mask of 0: no auxiliary byte).
        uint8_t auxiliaryMask = 0;
        uint8_t auxiliaryValue = 0;
        // Low VHF up to 170 MHz, high VHF up to 469 MHz, UHF above.
        std::vector<PllBand> bands = {{0x01, 44000000, 170000000},
                                      {0x02, 170000001, 468999999},
                                      {0x08, 469000000, 864000000}};
    };

    // The tuner of the DMB-TH/analog tuner module: six-byte form; control
    // bits 1-2 = 0b10 choose 166.7 kHz steps on the digital IF of 36.13 MHz,
    // 0b11 62.5 kHz steps on the analog IF of 38.9 MHz; band byte bits 0-2
    // select low, mid or high band.
    static Config ModuleConfig();

    PllTunerChip(const RfScene& scene, Config config);
    explicit PllTunerChip(const RfScene& scene) : PllTunerChip(scene, Config{}) {}

    // RfTunerOutput
    std::optional<uint32_t> TunedFrequencyHz() const override;
    std::optional<uint32_t> LocalOscillatorHz() const override;

    std::optional<PllProgramming> Programming() const;

    // Every write transfer as sent, and every complete programming applied.
    TransactionLog<std::vector<uint8_t>>& Transfers() { return transfers_; }
    TransactionLog<PllProgramming>& Programmings() { return programmings_; }

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    struct Output {
        uint32_t oscillatorHz;
        uint32_t rfHz;
    };
    std::optional<Output> OutputLocked() const;    // under mutex_
    void Apply(const std::vector<uint8_t>& bytes); // under mutex_
    void ApplyFourByte(const std::vector<uint8_t>& bytes);
    void ApplySixByte(const std::vector<uint8_t>& bytes);

    const RfScene& scene_;
    const Config config_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> pending_;
    bool writing_ = false;
    bool powerOnReset_ = true;
    std::optional<uint16_t> divider_;
    std::optional<uint8_t> control_;
    std::optional<uint8_t> band_;
    uint8_t control2_ = 0;
    uint8_t auxiliary_ = 0;
    TransactionLog<std::vector<uint8_t>> transfers_;
    TransactionLog<PllProgramming> programmings_;
};

} // namespace ocq::sim
