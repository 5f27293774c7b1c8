// The system control block of a bridge chip (5631: BAR0 + 0x100000, 550x:
// BAR0 + 0x14000): chip-wide control words and the chip's own event status
// (bits latched only while enabled, write-1-to-clear). While an enabled
// status bit is pending the block's interrupt output is asserted; the 5631
// model routes it to vector 52 of its interrupt block.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class SystemControlBlock : public RegisterMapBlock {
public:
    using Output = std::function<void(bool asserted)>;

    static constexpr uint32_t kControl = 0x000;
    static constexpr uint32_t kEventInfo = 0x00C; // what the last event was (read-only)
    static constexpr uint32_t kEnableClear = 0xFD8;
    static constexpr uint32_t kEnableSet = 0xFDC;
    static constexpr uint32_t kStatus = 0xFE0;
    static constexpr uint32_t kEnables = 0xFE4;
    static constexpr uint32_t kStatusClear = 0xFE8;
    static constexpr uint32_t kStatusSet = 0xFEC;
    static constexpr uint32_t kModuleId = 0xFFC;

    SystemControlBlock(std::string name, uint32_t moduleId);

    void SetOutput(Output output);
    bool OutputAsserted() const;

    // Chip side: events of the chip (latched while enabled).
    void Signal(uint32_t bits);

    uint32_t Status() const;
    uint32_t Enables() const;
    uint32_t Control() const;

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void UpdateOutput();

    mutable std::recursive_mutex mutex_;
    Output output_;
    bool asserted_ = false;
};

} // namespace ocq::sim
