/*
 * Models the analog front end: register writes are stored, and what the driver measures is worked
 * out from them at the moment of a read. The multiplexer registers are matched against a table to
 * find the selected connection, which leads to the signal level from the attached inputs and, with
 * the ADC power bits, to the active connection. Calibration readings depend on the phase last
 * written to the calibration register. Writes to other registers call the change callback.
 */
#include "sim/bridge/5631/FrontEndBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

constexpr uint32_t kPhaseBit = 1u << 12;
constexpr uint32_t kSequenceDone = 1u << 0;
constexpr uint32_t kDetectorSecond = 1u << 4;

// The multiplexer settings of the connection sequences: (0x040, 0x044 bit 0)
// and, where those are shared, the first channel setting (0x004).
struct MuxSetting {
    uint32_t inputSelect;
    int detectorBit; // -1: any
    uint32_t channel0; // 0: any
    uint32_t connection;
};

// The first matching row wins. Input select 0 needs the channel word to tell 0x1 from 0x10, and
// input select 2 needs the detector bit: clear gives 0x2, set gives 0x40.
constexpr MuxSetting kMuxSettings[] = {
    {0x0, -1, 0x4305252, 0x1},   {0x0, -1, 0x4307858, 0x10},  {0x2, 0, 0, 0x2},
    {0x2, 1, 0, 0x40},           {0x3, -1, 0, 0x4},           {0x5, -1, 0, 0x8},
    {0x200, -1, 0, 0x20},        {0x233, -1, 0, 0x200},       {0x2033, -1, 0, 0x400},
    {0x253, -1, 0, 0x80},        {0x2053, -1, 0, 0x100},      {0x20200, -1, 0, 0x2000},
    {0x111116, -1, 0, 0x800},
};

} // namespace

FrontEndBlock5631::FrontEndBlock5631(const DecoderInputs5631& inputs)
    : RegisterMapBlock("decoder-front-end-5631"), inputs_(inputs) {
    for (uint32_t offset = 0x000; offset <= 0x07C; offset += 4) Add<StorageRegister>(offset);
    for (uint32_t offset = kReading0; offset <= kReading0 + 12; offset += 4) Add<ReadOnlyRegister>(offset);
    Add<ReadOnlyRegister>(kSignalLevel);
    Add<ReadOnlyRegister>(kIdentification, kIdentificationValue);
}

uint32_t FrontEndBlock5631::SelectedConnection() const {
    // Until the sequence-done bit is set nothing counts as selected, so half-written multiplexer
    // settings never name a connection.
    if (!(Reg(kControl).Value() & kSequenceDone)) return 0;
    const uint32_t select = Reg(kInputSelect).Value();
    const int detector = static_cast<int>(Reg(kDetector).Value() & 1u);
    const uint32_t channel0 = Reg(kChannel0).Value();
    for (const MuxSetting& s : kMuxSettings) {
        if (s.inputSelect != select) continue;
        if (s.detectorBit >= 0 && s.detectorBit != detector) continue;
        if (s.channel0 && s.channel0 != channel0) continue;
        return s.connection;
    }
    return 0;
}

// Returns a mask with bit n for ADC n: connection 0x4 needs ADC 1 alone, 0x80 needs ADCs 0 and 1.
uint32_t FrontEndBlock5631::AdcsOf(uint32_t connection) {
    switch (connection) {
    case 0x4: case 0x8: return 0x2;
    case 0x80: case 0x100: case 0x200: case 0x400: return 0x3;
    case 0: return 0;
    default: return 0x1;
    }
}

bool FrontEndBlock5631::AdcPowered(unsigned adc) const {
    // A zero in bits 28-30 of the common word turns off all ADCs; the bits tested below are
    // power-down bits, so a set bit means off.
    if (((Reg(kAdcCommon).Value() >> 28) & 7u) == 0) return false;
    switch (adc) {
    case 0: return !(Reg(kAdcPower01).Value() & (1u << 16));
    case 1: return !(Reg(kAdcPower01).Value() & 1u);
    case 2: return !(Reg(kAdcPower2).Value() & (1u << 16));
    default: return false;
    }
}

uint32_t FrontEndBlock5631::ActiveConnection() const {
    const uint32_t connection = SelectedConnection();
    const uint32_t adcs = AdcsOf(connection);
    // One unpowered ADC among those needed is enough to make the connection inactive.
    for (unsigned adc = 0; adc < 3; ++adc)
        if ((adcs & (1u << adc)) && !AdcPowered(adc)) return 0;
    return connection;
}

void FrontEndBlock5631::FailCalibrationAttempts(unsigned count) {
    std::lock_guard lock(mutex_);
    // Replaces the failures still outstanding rather than adding to them.
    failuresLeft_ = count;
}

uint32_t FrontEndBlock5631::ReadingA(unsigned channel, unsigned configuration) {
    return 290 + 6 * configuration + channel;
}

uint32_t FrontEndBlock5631::ReadingB(unsigned channel, unsigned configuration) {
    return 300 + 6 * configuration + 2 * channel;
}

void FrontEndBlock5631::SetOnChange(std::function<void()> onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

uint32_t FrontEndBlock5631::Reading(unsigned channel) {
    // Channel 0 takes its configuration from bits 12-14, channel 3 from bits 0-2; channel must not
    // exceed 3. With 0x3210, channel 0 has configuration 3 and reads 290 + 18 + 0 = 308 in the
    // first phase.
    const unsigned configuration = (Reg(kConfiguration).Value() >> (12 - 4 * channel)) & 7u;
    std::lock_guard lock(mutex_);
    if (!phaseB_) return ReadingA(channel, configuration);
    // The second phase reports in the upper 16 bits; a failing attempt reads 0 on every channel.
    return failingAttempt_ ? 0 : ReadingB(channel, configuration) << 16;
}

uint32_t FrontEndBlock5631::Level() {
    uint32_t connection = SelectedConnection();
    const bool second = (Reg(kDetector).Value() & kDetectorSecond) != 0;
    // The detector bit, not the selected connection, picks the pin within a group: with 0x200
    // selected and the bit set, the level at 0x20 is read.
    if (connection == 0x1 || connection == 0x20 || connection == 0x200) connection = second ? 0x20 : 0x1;
    else if (connection == 0x2 || connection == 0x40 || connection == 0x400) connection = second ? 0x40 : 0x2;
    const std::optional<AnalogVideoSignal> signal = inputs_.SignalAt(connection);
    return (signal ? signal->level : DecoderInputs5631::kNoiseLevel) & 0x3FFu;
}

uint32_t FrontEndBlock5631::Read32(uint32_t offset) {
    // Readings are refreshed just before the base class returns the register, so they follow the
    // current settings.
    if (offset >= kReading0 && offset <= kReading0 + 12) Reg(offset).Set(Reading((offset - kReading0) / 4));
    if (offset == kSignalLevel) Reg(offset).Set(Level());
    return RegisterMapBlock::Read32(offset);
}

void FrontEndBlock5631::OnWritten(uint32_t offset, uint32_t, uint32_t) {
    std::function<void()> onChange;
    {
        std::lock_guard lock(mutex_);
        if (offset == kCalibration) {
            const bool phaseB = (Reg(kCalibration).Value() & kPhaseBit) != 0;
            // Only the change from clear to set starts an attempt and uses up one failure; writing
            // the bit again keeps the same outcome.
            if (phaseB && !phaseB_) {
                failingAttempt_ = failuresLeft_ > 0;
                if (failingAttempt_) --failuresLeft_;
            }
            phaseB_ = phaseB;
            return;
        }
        onChange = onChange_;
    }
    // Called after the lock is released, so the callback may use methods of this block that lock
    // it.
    if (onChange) onChange();
}

} // namespace ocq::sim
