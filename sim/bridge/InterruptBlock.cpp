/*
 * Gathers interrupt vectors into groups of 32 status and enable bits and derives one output line
 * from them. The layout supplies the register offsets, so chips with different maps can share the
 * class. Raise and OnWritten change bits and then call UpdateOutput, which calls the output
 * function only when the line changes. outputMutex_ is held through all of this, including the
 * call to the output function.
 */
#include "sim/bridge/InterruptBlock.h"

#include "sim/reg/BitActionRegister.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SettlingRegister.h"
#include "sim/reg/StatusW1cRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

InterruptBlock::InterruptBlock(std::string name, const InterruptBlockLayout& layout)
    : RegisterMapBlock(std::move(name)), layout_(layout) {
    Add<StorageRegister>(layout_.controlA);
    Add<StorageRegister>(layout_.controlB);
    for (unsigned v = 0; v < layout_.vectors; ++v) {
        Add<StorageRegister>(layout_.vectorConfig + 4 * v);
    }
    for (unsigned g = 0; g < layout_.groups; ++g) {
        // Registers of group g lie 4 * g bytes past each base, so vector 37 uses the second
        // register of each kind.
        auto& status = Add<StatusW1cRegister>(layout_.status + 4 * g);
        Add<BitActionRegister>(layout_.statusClear + 4 * g, status, BitActionRegister::Action::ClearBits);
        Add<BitActionRegister>(layout_.statusSet + 4 * g, status, BitActionRegister::Action::SetBits);
        auto& enables = Add<ReadOnlyRegister>(layout_.enables + 4 * g);
        Add<BitActionRegister>(layout_.enableClear + 4 * g, enables, BitActionRegister::Action::ClearBits);
        Add<BitActionRegister>(layout_.enableSet + 4 * g, enables, BitActionRegister::Action::SetBits);
    }
    // Writing bit 0 starts the reset, and the same bit reading 0 again after the delay marks its
    // end.
    SettlingSpec reset;
    reset.triggerMask = 1;
    reset.readyMask = 1;
    reset.readyWhenSet = false;
    reset.delayNs = layout_.resetDelayNs;
    Add<SettlingRegister>(layout_.reset, reset);
    Add<ReadOnlyRegister>(layout_.moduleId, layout_.moduleIdValue);
}

void InterruptBlock::SetOutput(Output output) {
    std::lock_guard lock(outputMutex_);
    output_ = std::move(output);
    // Reports the present level at once, so an output attached late starts in step. An empty
    // function is allowed and detaches the output.
    if (output_) {
        output_(asserted_);
    }
}

bool InterruptBlock::OutputAsserted() const {
    std::lock_guard lock(outputMutex_);
    return asserted_;
}

void InterruptBlock::Raise(unsigned vector) {
    const unsigned group = vector / 32;
    // With two groups, vector 64 gives group 2 and is ignored.
    if (group >= layout_.groups) {
        return;
    }
    const uint32_t bit = 1u << (vector % 32);
    std::lock_guard lock(outputMutex_);
    // A vector raised while disabled is not kept: enabling it later does not make it pending.
    if ((Enables(group) & bit) != 0) {
        StatusRegister(group).SetBits(bit);
    }
    UpdateOutput();
}

uint32_t InterruptBlock::Status(unsigned group) const { return StatusRegister(group).Value(); }

uint32_t InterruptBlock::Enables(unsigned group) const { return Reg(layout_.enables + 4 * group).Value(); }

uint32_t InterruptBlock::VectorConfig(unsigned vector) const {
    return Reg(layout_.vectorConfig + 4 * vector).Value();
}

Register& InterruptBlock::StatusRegister(unsigned group) const { return Reg(layout_.status + 4 * group); }

Register& InterruptBlock::ResetRegister() const { return Reg(layout_.reset); }

void InterruptBlock::SetModuleId(uint32_t value) { Reg(layout_.moduleId).Set(value); }

void InterruptBlock::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    std::lock_guard lock(outputMutex_);
    if (offset == layout_.reset && (value & 1u) != 0) {
        ResetBlock();
    }
    // Runs after a write to any offset, because status and enables can each be changed through
    // several registers and either can move the line.
    UpdateOutput();
}

void InterruptBlock::ResetBlock() {
    Reg(layout_.controlA).Set(0);
    Reg(layout_.controlB).Set(0);
    for (unsigned v = 0; v < layout_.vectors; ++v) {
        Reg(layout_.vectorConfig + 4 * v).Set(0);
    }
    // Clearing enables and status in every group makes the UpdateOutput that follows in OnWritten
    // release the line. The module id keeps its value.
    for (unsigned g = 0; g < layout_.groups; ++g) {
        Reg(layout_.enables + 4 * g).Set(0);
        StatusRegister(g).Acknowledge(0xFFFFFFFFu);
    }
}

// The caller holds outputMutex_. The line is asserted while any status bit also has its enable
// set: status 0x20 with enables 0x20 asserts it, and clearing either bit releases it if no other
// vector is pending and enabled.
void InterruptBlock::UpdateOutput() {
    bool asserted = false;
    for (unsigned g = 0; g < layout_.groups; ++g) {
        if ((Status(g) & Enables(g)) != 0) {
            asserted = true;
        }
    }
    if (asserted != asserted_) {
        asserted_ = asserted;
        if (output_) {
            output_(asserted);
        }
    }
}

} // namespace ocq::sim
