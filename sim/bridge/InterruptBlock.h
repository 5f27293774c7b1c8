// The interrupt block of a bridge chip: every interrupt source of the chip's
// blocks is a vector; the block latches vector v in status group v / 32 at
// bit v % 32 and drives the chip's one interrupt output.
//
// - A source raises its vector with Raise; the status bit latches only while
//   the vector's enable bit is set.
// - Status words are write-1-to-clear through their status-clear registers;
//   a status-set register sets bits directly (a software-raised interrupt).
// - Enables read back at their own addresses and change only through the
//   enable-set and enable-clear registers (write 1s).
// - The output is asserted while any group has a status bit whose enable bit
//   is set.
// - Writing 1 to the block reset clears the control words, the vector
//   configuration words, the enables and the statuses at once; the reset bit
//   reads 1 until the reset has settled (resetDelayNs of clock time).
// - Fault switches: StatusRegister(g).SetNeverSettles(true) makes a group's
//   status bits stick (a source that will not clear);
//   ResetRegister().SetNeverSettles(true) a reset that never completes.
//
// The two chip models differ only in the layout (InterruptBlockLayout).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

struct InterruptBlockLayout {
    unsigned groups = 0;        // status groups of 32 vectors
    unsigned vectors = 0;       // vectors with a configuration word
    uint32_t controlA = 0x000;
    uint32_t controlB = 0x004;
    uint32_t vectorConfig = 0x008; // + 4 v
    // Group 0 offsets; group g at + 4 g.
    uint32_t status = 0;
    uint32_t statusClear = 0;
    uint32_t statusSet = 0;
    uint32_t enables = 0;
    uint32_t enableClear = 0;
    uint32_t enableSet = 0;
    uint32_t reset = 0xFF0;
    uint32_t moduleId = 0xFFC;
    uint32_t moduleIdValue = 0;
    uint64_t resetDelayNs = 30'000;
};

class InterruptBlock : public RegisterMapBlock {
public:
    using Output = std::function<void(bool asserted)>;

    InterruptBlock(std::string name, const InterruptBlockLayout& layout);

    // Chip side: the output (the PCI function's interrupt line).
    void SetOutput(Output output);
    bool OutputAsserted() const;

    // A source signals its vector (ignored beyond the block's groups).
    void Raise(unsigned vector);

    // Values without bus side effects.
    uint32_t Status(unsigned group) const;
    uint32_t Enables(unsigned group) const;
    uint32_t VectorConfig(unsigned vector) const;
    const InterruptBlockLayout& Layout() const { return layout_; }

    // Fault switches and identity.
    Register& StatusRegister(unsigned group) const;
    Register& ResetRegister() const;
    void SetModuleId(uint32_t value);

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void ResetBlock();
    void UpdateOutput();

    InterruptBlockLayout layout_;
    mutable std::recursive_mutex outputMutex_;
    Output output_;
    bool asserted_ = false;
};

} // namespace ocq::sim
