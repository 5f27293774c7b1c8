// The audio section of the variant-1 decoder chip.
//
// The audio page (0x0600..0x06FF, 24-bit words least significant byte
// first, read through the chip's mailbox) stores what is written to it;
// its status words answer the test sound (DecoderSound):
//  - 0x0604: bits 4..0 the detected standard code, bit 5 a stereo pilot,
//    bit 6 a dual-language carrier, bit 11 a carrier at all, bit 12 a second
//    carrier;
//  - 0x061C bits 23..6: a signed 18-bit level;
//  - 0x0620: the signed 24-bit carrier offset;
//  - 0x0628 bits 23..2: the carrier's noise level (smaller is better): the
//    sound's own figure, else a quiet carrier's with a carrier and the
//    full scale without one.
// The audio processor's memory is reached through 0x07A0 (bits 11..0 the
// address, 13..12 the bank, 16 set for the mailbox's reads) and 0x07A4: a
// 32-bit word written to 0x07A4 while bit 16 is clear goes into the memory
// at the bank and address and advances the address. The block records every
// word loaded. The processor's other registers (0x0784..0x07BA) and the
// clock enables (0x0518..0x051B) are stored and logged as any register.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/decoder/DecoderChipModel.h"

namespace ocq::sim {

// The sound at the chip's audio input as its status registers report it.
struct DecoderSound {
    uint8_t standard = 0;       // 0x0604 bits 4..0
    bool stereoPilot = false;   // bit 5
    bool dual = false;          // bit 6
    bool carrier = false;       // bit 11
    bool secondCarrier = false; // bit 12
    int32_t level = 0;          // 0x061C bits 23..6, 18 bits signed
    int32_t carrierOffset = 0;  // 0x0620, 24 bits signed
    std::optional<uint32_t> carrierLevel;  // 0x0628 bits 23..2; unset: from the carrier
};

// One word the processor's memory took.
struct ProcessorWrite {
    uint8_t bank;
    uint16_t address;
    uint32_t word;
    bool operator==(const ProcessorWrite&) const = default;
};

class DecoderAudioBlock1 final : public DecoderModelBlock {
public:
    static constexpr uint16_t kStatus = 0x0604, kLevel = 0x061C, kCarrierOffset = 0x0620,
                              kCarrierLevel = 0x0628;
    static constexpr uint16_t kProcessorAddress = 0x07A0, kProcessorData = 0x07A4;
    static constexpr uint32_t kMailboxReadFlag = 0x10000;
    // The noise level of a clean carrier, and of no carrier at all.
    static constexpr uint32_t kQuietCarrierLevel = 20000, kNoCarrierLevel = 0x3FFFFF;

    explicit DecoderAudioBlock1(DecoderChipModel& chip) : chip_(chip) {}

    void SetSound(const DecoderSound& sound);
    DecoderSound Sound() const;
    // The status word 0x0604 as the chip reports it for the sound.
    static uint32_t StatusWord(const DecoderSound& sound);

    // Every word the processor's memory took, in order.
    std::vector<ProcessorWrite> ProcessorWrites() const;

    // DecoderModelBlock
    bool Handles(uint16_t reg) const override;
    uint8_t Read(uint16_t reg, uint8_t stored) override;
    void Written(uint16_t reg, uint8_t value) override;

private:
    DecoderChipModel& chip_;
    // Guarded by the chip model's lock.
    DecoderSound sound_;
    std::vector<ProcessorWrite> processor_;
};

} // namespace ocq::sim
