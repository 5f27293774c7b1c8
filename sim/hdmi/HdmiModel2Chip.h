// Device model of HDMI receiver model 2: one I2C device with 8-bit registers
// behind a one-byte sub-address (auto-increment), its EDID in ROM (preferred
// timing 1920 x 1080i60 unless the board gives another) and its hot-plug line
// tied high, so a source plugged in reads the EDID at once.
//
// Behaviour:
//   0x26/0x27   lines per field of the source, 12 bits (0x26 bits 11-4,
//               0x27 bits 7-4 bits 3-0) as they are read; 0 without a
//               signal
//   0x1E        output control: bit 2 drives picture and audio (0x14 on,
//               0x12 off)
//   every other register is storage (picture controls 0x05-0x0E read back)
//   interrupt   pulsed once per source field while a signal arrives, on the
//               clock (SetInterruptPin gives the wire).
// The chip is the bridge input's VideoSignal and AudioSignal: the source's
// picture and audio while its output is driven.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/hdmi/HdmiSink.h"
#include "sim/hdmi/HdmiSource.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/source/SignalInput.h"

namespace ocq::sim {

class HdmiModel2Chip final : public I2cRegisterChip,
                             public HdmiSink,
                             public VideoSignal,
                             public AudioSignal {
public:
    static constexpr uint8_t kOutputControl = 0x1E;
    static constexpr uint8_t kLinesHigh = 0x26, kLinesLow = 0x27;
    static constexpr uint8_t kOutputDriven = 0x04;

    explicit HdmiModel2Chip(std::vector<uint8_t> edid = DefaultEdid());
    ~HdmiModel2Chip() override;
    HdmiModel2Chip(const HdmiModel2Chip&) = delete;
    HdmiModel2Chip& operator=(const HdmiModel2Chip&) = delete;

    static std::vector<uint8_t> DefaultEdid();

    // The interrupt wire: called on the clock's event thread once per field.
    void SetInterruptPin(std::function<void()> pulse);
    uint64_t Pulses() const;
    bool OutputDriven() const;
    HdmiSource* Source() const;

    // HdmiSink
    bool ReadEdid(std::vector<uint8_t>& edid) override;
    void OnPlug(HdmiSource* source) override;
    void OnSourceChanged() override;
    // VideoSignal, AudioSignal
    std::optional<VideoFieldTiming> FieldTiming() const override;
    std::optional<uint32_t> SampleRate() const override;

protected:
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    void RestartPulses();
    void Pulse(uint64_t generation);

    const std::vector<uint8_t> edid_;
    mutable std::mutex mutex_;
    HdmiSource* source_ = nullptr;
    std::function<void()> pin_;
    uint64_t generation_ = 0;
    uint64_t pulses_ = 0;
    DeferredWork work_;
};

} // namespace ocq::sim
