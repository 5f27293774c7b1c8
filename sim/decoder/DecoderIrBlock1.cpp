/*
 * Models infrared reception and transmission through the chip's registers. Incoming light is cut
 * into frames at long gaps, sampled at the configured period and, if the receiver is armed, packed
 * into the data registers, after which the interrupt block is told. One arming takes one frame, so
 * the receive control register must be written again before the next. Outgoing data collects in
 * the transmit registers until the trigger is written; SendLocked then records the bytes with
 * their decoded key code and raises its own interrupt bit.
 */
#include "sim/decoder/DecoderIrBlock1.h"

#include <cstdlib>

#include "sim/decoder/DecoderInterruptBlock1.h"
#include "sim/infrared/IrFrameEncoder.h"

namespace ocq::sim {

namespace {

// The receive configuration's divider (two bytes, low first) and sample
// scale (sixteenths of the divided clock).
constexpr uint16_t kRxDivider = DecoderIrBlock1::kRxConfig + 1;
constexpr uint16_t kRxScale = DecoderIrBlock1::kRxConfig + 4;

// Bit `position` of a left-aligned bit string.
unsigned BitAt(const std::vector<uint8_t>& bytes, size_t first, unsigned position) {
    size_t index = first + position / 8;
    // Bits past the end read as 0, so a symbol lying there becomes the pair 00, which Symbols
    // rejects. This is how a frame cut short fails to decode.
    if (index >= bytes.size()) return 0;
    return (bytes[index] >> (7 - position % 8)) & 1;
}

// `count` symbols of two samples from `position`: 10 = 1, 01 = 0; false for
// any other pair.
bool Symbols(const std::vector<uint8_t>& bytes, size_t first, unsigned position, unsigned count, uint32_t* value) {
    *value = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned pair = (BitAt(bytes, first, position + 2 * i) << 1) | BitAt(bytes, first, position + 2 * i + 1);
        if (pair != 1 && pair != 2) return false;
        *value = (*value << 1) | (pair == 2 ? 1u : 0u);
    }
    return true;
}

} // namespace

DecoderIrBlock1::DecoderIrBlock1(DecoderChipModel& chip) : chip_(chip) {}

std::vector<uint8_t> DecoderIrBlock1::SampleFrame(const std::vector<int32_t>& microseconds, uint32_t periodUs) {
    std::vector<uint8_t> samples;
    if (microseconds.empty() || periodUs == 0) return samples;
    const int32_t unit = (int32_t)periodUs;
    for (int32_t duration : microseconds) {
        int32_t length = std::abs(duration);
        // Rounds to the nearest whole sample: with a 50 us period, 889 us gives (889 + 25) / 50 =
        // 18 samples, while a pulse of 24 us gives none.
        int32_t units = (length + unit / 2) / unit;
        for (int32_t i = 0; i < units; ++i) samples.push_back(duration > 0 ? 1 : 0);
    }
    return samples;
}

uint32_t DecoderIrBlock1::SamplePeriodUs() const {
    const uint32_t divider = chip_.Register(kRxDivider) | (uint32_t)chip_.Register(kRxDivider + 1) << 8;
    const uint32_t scale = chip_.Register(kRxScale);
    if (divider == 0 || scale == 0) return 0;
    // A divider of 99 with a scale of 8 gives 100 * 8 / 16 = 50 us. Small settings can round down
    // to 0, which SampleFrame treats like a missing period.
    return (divider + 1) * scale / 16;
}

void DecoderIrBlock1::Illuminate(const std::vector<int32_t>& microseconds, uint32_t) {
    std::vector<int32_t> frame;
    // A receiver without a sample period sees no frame (lost, as unarmed).
    auto flush = [&] {
        if (!frame.empty()) ReceiveSamples(SampleFrame(frame, SamplePeriodUs()));
        frame.clear();
    };
    for (int32_t duration : microseconds) {
        // The gap ends the frame and is not stored in it. Shorter dark times stay, as they are
        // part of the signal.
        if (duration < 0 && -duration >= kFrameGapUs) {
            flush();
            continue;
        }
        // Drops dark time ahead of the first pulse, so that a frame's first sample is light.
        if (frame.empty() && duration < 0) continue;
        frame.push_back(duration);
    }
    // The last frame may have no long gap after it, so it is delivered here.
    flush();
}

bool DecoderIrBlock1::ReceiveSamples(const std::vector<uint8_t>& samples) {
    bool latched = false;
    chip_.Update([&] {
        // The armed test and the latching share one Update, so the receiver cannot be disarmed
        // between them.
        if (!armed_ || samples.empty()) {
            ++lost_;
            return;
        }
        LatchLocked(samples);
        latched = true;
    });
    return latched;
}

void DecoderIrBlock1::LatchLocked(const std::vector<uint8_t>& samples) {
    uint8_t bytes[kDataBytes] = {};
    const size_t count = std::min<size_t>(samples.size(), kDataBytes * 8);
    for (size_t i = 0; i < count; ++i)
        if (samples[i]) bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    // The length register counts the samples received plus the idle ones, capped at 255, even when
    // the data registers could not hold them all.
    chip_.SetRegister(kRxData, (uint8_t)std::min<size_t>(samples.size() + kIdleSamples, 0xFF));
    for (unsigned i = 0; i < kDataBytes; ++i) chip_.SetRegister((uint16_t)(kRxData + 1 + i), bytes[i]);
    // Freezes the error setting for this frame; a later SetReceiveError shows up in the status
    // only once another frame is latched.
    frameError_ = receiveError_;
    armed_ = false;
    ++latched_;
    // Raised last, when the data registers are complete. Raise calls the chip's Update from inside
    // the Update of ReceiveSamples, so Update has to allow nesting.
    chip_.Interrupts()->Raise(DecoderInterruptBlock1::kFirstLevel, DecoderInterruptBlock1::kIrInBit);
}

bool DecoderIrBlock1::Armed() const {
    bool armed = false;
    const_cast<DecoderChipModel&>(chip_).Update([&] { armed = armed_; });
    return armed;
}

unsigned DecoderIrBlock1::FramesLost() const {
    unsigned lost = 0;
    const_cast<DecoderChipModel&>(chip_).Update([&] { lost = lost_; });
    return lost;
}

unsigned DecoderIrBlock1::FramesLatched() const {
    unsigned latched = 0;
    const_cast<DecoderChipModel&>(chip_).Update([&] { latched = latched_; });
    return latched;
}

std::vector<DecoderIrBlock1::Transmission> DecoderIrBlock1::Transmissions() const {
    std::vector<Transmission> sent;
    const_cast<DecoderChipModel&>(chip_).Update([&] { sent = sent_; });
    return sent;
}

void DecoderIrBlock1::SetReceiveError(bool error) {
    chip_.Update([&] { receiveError_ = error; });
}

void DecoderIrBlock1::SetNak(bool nak) {
    chip_.Update([&] { nak_ = nak; });
}

bool DecoderIrBlock1::Handles(uint16_t reg) const { return reg >= kRxConfig && reg <= kTxTrigger; }

bool DecoderIrBlock1::Accepts(uint16_t) const { return !nak_; }

uint8_t DecoderIrBlock1::Read(uint16_t reg, uint8_t stored) {
    if (reg == kRxControl) return (uint8_t)((armed_ ? kStatusArmed : 0) | (frameError_ ? kStatusError : 0));
    return stored;
}

void DecoderIrBlock1::Written(uint16_t reg, uint8_t value) {
    if (reg == kRxControl) {
        armed_ = (value & 1) != 0;
    } else if (reg >= kTxData && reg < kTxTrigger) {
        // Keeps the highest offset written, whatever the order. Writing only the fifth byte gives
        // a length of 5, and the four before it are sent as they stand in the registers.
        txLength_ = std::max<unsigned>(txLength_, (unsigned)(reg - kTxData + 1));
    } else if (reg == kTxTrigger && (value & 1)) {
        SendLocked();
    }
}

void DecoderIrBlock1::SendLocked() {
    Transmission sent;
    for (uint16_t r = kTxConfig; r < kTxData; ++r) sent.config.push_back(chip_.Register(r));
    for (unsigned i = 0; i < txLength_; ++i) sent.data.push_back(chip_.Register((uint16_t)(kTxData + i)));
    sent.decoded = DecodeTransmitData(sent.data, &sent.code);
    sent_.push_back(sent);
    // The next transmission starts counting from nothing, so its data must be written again before
    // the trigger.
    txLength_ = 0;
    chip_.SetRegister(kTxTrigger, 0);
    chip_.Interrupts()->Raise(DecoderInterruptBlock1::kFirstLevel, DecoderInterruptBlock1::kIrOutBit);
}

// Tells the two protocol families apart by the second byte; the first is not examined. A late
// failure can leave code partly filled, so it counts only when the result is true.
bool DecoderIrBlock1::DecodeTransmitData(const std::vector<uint8_t>& data, IrKeyCode* code) {
    if (data.size() < 5 || !code) return false;
    *code = {};
    if (data[1] != 0xFC) {
        // RC-5: five header bits (1, 0, 1, then the toggle as 01 for 1 or 10
        // for 0), then the address and command bits as pairs, a 1 as 01.
        uint32_t word = (uint32_t)data[1] << 24 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 8 | data[4];
        if ((word >> 29) != 0x5) return false;
        unsigned toggle = (word >> 27) & 3;
        if (toggle != 1 && toggle != 2) return false;
        uint32_t bits = 0;
        // Eleven pairs from bits 26 and 25 down to 6 and 5: five address bits, then six command
        // bits. Collected bits of 332 split into address 5 and command 12.
        for (unsigned i = 0; i < 11; ++i) {
            unsigned pair = (word >> (25 - 2 * i)) & 3;
            if (pair != 1 && pair != 2) return false;
            bits = (bits << 1) | (pair == 1 ? 1u : 0u);
        }
        code->protocol = IrProtocol::Rc5;
        code->toggle = toggle == 1;
        code->address = bits >> 6;
        code->command = bits & 0x3F;
        return true;
    }
    // RC-6: the samples from data byte 1 (leader, start bit, mode, trailer).
    const size_t first = 1;
    if (data.size() < 9) return false;
    const unsigned trailer = data[3] >> 4;
    uint32_t value = 0;
    if (data[2] == 0x95 && (trailer == 0xC || trailer == 0x3)) {
        code->protocol = IrProtocol::Rc6Mode0;
        code->toggle = trailer == 0xC;
        // Sample 20 follows two full bytes and the four trailer samples. Eight symbols take 16
        // samples, so the command starts at 36.
        if (!Symbols(data, first, 20, 8, &value)) return false;
        code->address = value;
        if (!Symbols(data, first, 36, 8, &value)) return false;
        code->command = value;
        return true;
    }
    // The pair at samples 20 and 21 must be 10, a symbol 1. It is checked here but not kept in
    // customer, which takes the 15 symbols after it.
    if (data[2] == 0xA9 && trailer == 0x3 && ((data[3] >> 2) & 3) == 2) {
        code->protocol = IrProtocol::Rc6Mode6Long;
        if (!Symbols(data, first, 22, 15, &value)) return false;
        code->customer = value;
        // Ends at sample 84, so data shorter than 12 bytes passes the size test above but fails
        // here. A value of 0x840C gives toggle 1, address 4 and command 12.
        if (!Symbols(data, first, 52, 16, &value)) return false;
        code->toggle = (value >> 15) != 0;
        code->address = (value >> 8) & 0x7F;
        code->command = value & 0xFF;
        return true;
    }
    return false;
}

} // namespace ocq::sim
