/*
 * Plays the part of the program on the decoder's processor, talking to the bus side through words
 * in firmware memory. Releasing the hold starts it if the memory contains the expected image; a
 * hold change or an acquisition pulse restarts the search clock. Run, called before register
 * accesses, then compares the received carrier with the requested parameters and writes progress,
 * lock, detected parameters and offset back to memory.
 */
#include "sim/bridge/5631/TrvxFirmware5631.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/device/Clock.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

const std::vector<firmware::TrvxBlock>& ImageBlocks() {
    static const std::vector<firmware::TrvxBlock> blocks = firmware::TrvxBlocks();
    return blocks;
}

// Fields of the TPS words.
constexpr unsigned kModeShift = 0, kGuardShift = 2, kOffsetShift = 4, kRateAShift = 8, kHierarchyShift = 11,
                   kConstellationShift = 13, kRateBShift = 16;

// This and the field helpers below return none for a value the TPS word cannot express. Since none
// never equals a register field, such a carrier fails a fixed setting in ParametersFit.
std::optional<uint32_t> ConstellationField(uint32_t modulation) {
    switch (modulation) {
    case kModQpsk: return 0;
    case kMod16Qam: return 1;
    case kMod64Qam: return 2;
    default: return std::nullopt;
    }
}

std::optional<uint32_t> RateField(uint32_t rate) {
    switch (rate) {
    case kRate1_2: return 0;
    case kRate2_3: return 1;
    case kRate3_4: return 2;
    case kRate5_6: return 3;
    case kRate7_8: return 4;
    default: return std::nullopt;
    }
}

std::optional<uint32_t> ModeField(uint32_t mode) {
    switch (mode) {
    case kMode2K: return 0;
    case kMode8K: return 1;
    case kMode4K: return 2;
    default: return std::nullopt;
    }
}

std::optional<uint32_t> GuardField(uint32_t guard) {
    // Relies on the guard constants being consecutive from 1/32 to 1/4, giving fields 0 to 3.
    if (guard >= kGuard1_32 && guard <= kGuard1_4) return guard - kGuard1_32;
    return std::nullopt;
}

uint32_t Bits(uint32_t word, unsigned shift, uint32_t mask) { return (word >> shift) & mask; }

} // namespace

bool TrvxFirmware5631::MemoryHoldsImage() const {
    for (const firmware::TrvxBlock& block : ImageBlocks())
        for (size_t i = 0; i < block.words.size(); ++i)
            if (memory_.Word(block.memoryAddress + 4 * (uint32_t)i) != block.words[i]) return false;
    return true;
}

void TrvxFirmware5631::OnHold(bool held) {
    if (held == held_) return;
    held_ = held;
    // The image is checked only at release, so blocks must be loaded while the processor is held.
    // One differing word leaves it stopped, and Run then changes nothing.
    running_ = !held && MemoryHoldsImage();
    locked_ = false;
    searchStartNs_ = platform::ClockNowNs();
}

void TrvxFirmware5631::OnAcquisitionPulse() {
    locked_ = false;
    searchStartNs_ = platform::ClockNowNs();
}

std::optional<uint32_t> TrvxFirmware5631::ListeningIfHz() const {
    const int16_t word = (int16_t)(memory_.Word(kWordOffset) & 0xFFFF);
    if (word == 0) return std::nullopt;
    // Only the size of the signed word counts. Widening before the negation keeps -32768
    // representable; a word of 8192 or -8192 means a quarter of the decoder clock.
    const uint64_t magnitude = (uint64_t)(word < 0 ? -(int32_t)word : (int32_t)word);
    return (uint32_t)(magnitude * kDecoderClockHz / 32768);
}

Reception TrvxFirmware5631::Receive() const {
    if (!rf_.scene) return {};
    const std::optional<uint32_t> ifHz = ListeningIfHz();
    // With an IF word set, the tuner is viewed through an adapter at that frequency; a zero word
    // uses the tuner output as it is.
    if (ifHz && rf_.tuner) {
        const RfTunerAtIf atIf(*rf_.tuner, *ifHz);
        return sim::Receive(*rf_.scene, &atIf, RfStandard::DvbT, kWindowHz);
    }
    return sim::Receive(*rf_.scene, rf_.tuner, RfStandard::DvbT, kWindowHz);
}

bool TrvxFirmware5631::ParametersFit(const Transmitter& carrier) const {
    const uint32_t set = memory_.Word(kWordTpsSet);
    const uint32_t control = memory_.Word(kWordControl);
    if (carrier.bandwidthMhz) {
        // A field of 1 fits carriers up to 7 MHz, and other values fit wider ones. A carrier
        // without a bandwidth skips the test.
        const bool narrow = Bits(control, 16, 0xF) == 1;
        if (narrow != (carrier.bandwidthMhz <= 7)) return false;
    }
    if (!(control & 0x1)) {
        if (ConstellationField(carrier.modulation) != Bits(set, kConstellationShift, 3)) return false;
        if (RateField(carrier.codeRate) != Bits(set, kRateAShift, 7)) return false;
        if (Bits(set, kHierarchyShift, 3) != 0) return false;  // the scene's carriers are not hierarchical
    }
    if (!(control & 0x2) && GuardField(carrier.guardInterval) != Bits(set, kGuardShift, 3)) return false;
    // Either bit 2 or bit 7 of the control word lifts the check on the transmission mode.
    if (!(control & 0x84) && ModeField(carrier.transmissionMode) != Bits(set, kModeShift, 3)) return false;
    return true;
}

void TrvxFirmware5631::Run() {
    if (!running_) return;
    const uint64_t elapsed = platform::ClockNowNs() - searchStartNs_;
    const bool searched = elapsed >= kSearchNs;
    const Reception r = Receive();
    // Lock is decided afresh on each run, so it drops as soon as power, reception or a parameter
    // no longer fits.
    locked_ = searched && clocks_.DvbtPowered() && r.locked && r.carrier && ParametersFit(*r.carrier);
    // Until the search ends, progress counts eighths of the search time: a quarter of the way
    // through it reads 2, and it stays at 7 or below.
    memory_.SetWord(kWordProgress, searched ? kProgressDone : (uint32_t)(elapsed * 8 / kSearchNs));
    const uint32_t lockWord = memory_.Word(kWordLock);
    memory_.SetWord(kWordLock, locked_ ? lockWord | kLockBit : lockWord & ~kLockBit);
    uint32_t detected = 0;
    const int32_t offsetKhz = locked_ ? (int32_t)(r.offsetHz / 1000) : 0;
    if (locked_) {
        const Transmitter& c = *r.carrier;
        detected = ModeField(c.transmissionMode).value_or(0) << kModeShift |
                   GuardField(c.guardInterval).value_or(0) << kGuardShift |
                   RateField(c.codeRate).value_or(0) << kRateAShift |
                   RateField(c.codeRate).value_or(0) << kRateBShift |
                   ConstellationField(c.modulation).value_or(0) << kConstellationShift;
        // The offset field is in steps of 100 kHz, capped at 6: 250 kHz in either direction gives
        // 2.
        if (memory_.Word(kWordControl) & (1u << 4))
            detected |= std::min<uint32_t>(6, (uint32_t)std::abs(offsetKhz) / 100) << kOffsetShift;
    }
    memory_.SetWord(kWordTpsDetected, detected);
    // The low half is the IF word that ListeningIfHz reads and must survive; the high half takes
    // the signed offset in kHz, so -125 is stored as 0xFF83.
    memory_.SetWord(kWordOffset, (memory_.Word(kWordOffset) & 0xFFFF) | ((uint32_t)(uint16_t)offsetKhz << 16));
}

} // namespace ocq::sim
