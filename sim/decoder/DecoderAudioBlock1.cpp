/*
 * Answers the audio status registers from the test sound and turns data words arriving over the
 * bus into entries of the processor's memory log. The chip model calls Read and Written with its
 * lock held, so those two use the members directly, while the methods a test calls go through
 * Update to take the same lock. The address register is not claimed here: its bytes are read from
 * and written back to the model's register store.
 */
#include "sim/decoder/DecoderAudioBlock1.h"

namespace ocq::sim {

namespace {

constexpr uint32_t kStandardMask = 0x1F;
constexpr uint32_t kStereoPilot = 1u << 5, kDual = 1u << 6, kCarrier = 1u << 11, kSecondCarrier = 1u << 12;
constexpr uint32_t kBits18 = 0x3FFFF, kBits22 = 0x3FFFFF, kBits24 = 0xFFFFFF;
constexpr uint32_t kAddressMask = 0xFFF, kBankShift = 12, kBankMask = 0x3;
constexpr unsigned kWordBytes = 4;

bool InWord(uint16_t reg, uint16_t word) { return reg >= word && reg < word + kWordBytes; }

// Takes the byte of a little-endian word that a register holds: for the status 0x1803 at 0x0604,
// register 0x0605 shifts by 8 and gives 0x18. The register must lie in the word, or the shift is
// out of range.
uint8_t ByteOf(uint32_t value, uint16_t reg, uint16_t word) {
    return static_cast<uint8_t>(value >> (8 * (reg - word)));
}

} // namespace

uint32_t DecoderAudioBlock1::StatusWord(const DecoderSound& s) {
    return (s.standard & kStandardMask) | (s.stereoPilot ? kStereoPilot : 0) | (s.dual ? kDual : 0) |
           (s.carrier ? kCarrier : 0) | (s.secondCarrier ? kSecondCarrier : 0);
}

void DecoderAudioBlock1::SetSound(const DecoderSound& sound) {
    chip_.Update([&] { sound_ = sound; });
}

DecoderSound DecoderAudioBlock1::Sound() const {
    DecoderSound sound;
    const_cast<DecoderChipModel&>(chip_).Update([&] { sound = sound_; });
    return sound;
}

std::vector<ProcessorWrite> DecoderAudioBlock1::ProcessorWrites() const {
    std::vector<ProcessorWrite> writes;
    const_cast<DecoderChipModel&>(chip_).Update([&] { writes = processor_; });
    return writes;
}

bool DecoderAudioBlock1::Handles(uint16_t reg) const {
    return InWord(reg, kStatus) || InWord(reg, kLevel) || InWord(reg, kCarrierOffset) ||
           InWord(reg, kCarrierLevel) || InWord(reg, kProcessorData);
}

uint8_t DecoderAudioBlock1::Read(uint16_t reg, uint8_t stored) {
    if (InWord(reg, kStatus)) return ByteOf(StatusWord(sound_), reg, kStatus);
    // The mask drops the sign extension before the shift: a level of -1 becomes 0x3FFFF and then
    // 0xFFFFC0, with bits 5..0 clear.
    if (InWord(reg, kLevel)) return ByteOf((static_cast<uint32_t>(sound_.level) & kBits18) << 6, reg, kLevel);
    if (InWord(reg, kCarrierOffset))
        return ByteOf(static_cast<uint32_t>(sound_.carrierOffset) & kBits24, reg, kCarrierOffset);
    if (InWord(reg, kCarrierLevel)) {
        const uint32_t level =
            sound_.carrierLevel.value_or(sound_.carrier ? kQuietCarrierLevel : kNoCarrierLevel);
        return ByteOf((level & kBits22) << 2, reg, kCarrierLevel);
    }
    return stored;
}

// A data word is complete with its last byte; it goes into the memory unless
// the address register holds a mailbox read.
void DecoderAudioBlock1::Written(uint16_t reg, uint8_t value) {
    (void)value;
    // Bytes 0x07A4..0x07A6 just stay in the registers until 0x07A7 arrives, so the data bytes must
    // be written in ascending order.
    if (reg != kProcessorData + kWordBytes - 1) return;
    const uint32_t control = chip_.RegisterWord(kProcessorAddress, 3);
    if (control & kMailboxReadFlag) return;
    const uint32_t word = chip_.RegisterWord(kProcessorData, kWordBytes);
    const uint16_t address = static_cast<uint16_t>(control & kAddressMask);
    processor_.push_back({static_cast<uint8_t>((control >> kBankShift) & kBankMask), address, word});
    // The address wraps inside its bank: bank 2 with address 0xFFF goes on to 0x2000, not to bank
    // 3. Two bytes are enough to store it, as the flag byte at 0x07A2 does not change.
    const uint32_t next = (control & ~kAddressMask) | ((address + 1u) & kAddressMask);
    chip_.SetRegisterWord(kProcessorAddress, next, 2);
}

} // namespace ocq::sim
