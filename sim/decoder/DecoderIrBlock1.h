// The infrared block of the variant-1 decoder chip (registers 0x0540 to
// 0x056F): a receiver that samples the demodulated light of a remote control
// and a transmitter that sends the levels the driver writes.
//
// Receiver: 0x0540 (8 bytes) its configuration: byte 0 the configuration
// byte, bytes 1-2 the clock divider D (low byte first), byte 4 the sample
// scale S; the receiver samples every (D + 1) x S / 16 microseconds (445 for
// RC-6 and 890 for RC-5 with D = 444, the half-bit times of the protocols;
// another divider samples a remote's frames at the wrong rate). 0x0557 the
// receive control (write 1 arms, 0 disarms; a read answers bit 0 armed and
// bit 1 the error of the frame held). An armed receiver with a sample period
// samples each frame and latches 0x0548..0x0557: the sample count
// (the frame's samples and the eight idle samples that end it), the samples
// as bits, most significant first, in 14 bytes, and the status. Latching a
// frame disarms the receiver and raises first-level interrupt bit 11; frames
// that arrive while it is not armed are lost (counted).
//
// Transmitter: 0x0558 (7 bytes) its configuration, 0x055F (up to 16 bytes)
// the data: a sample count and the levels as bits (RC-6), or the count 27 and
// a 32-bit word of five header bits and the address and command bit pairs
// (RC-5, a 1 sent as 01). Writing 1 to 0x056F sends: the block records the
// configuration and data, decodes them back into the code sent, clears the
// trigger and raises first-level bit 10.
//
// Fault switches: receive error (frames latch with status bit 1), NAK (the
// chip refuses every write to the block's registers).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/decoder/DecoderChipModel.h"
#include "sim/infrared/IrCode.h"
#include "sim/infrared/IrReceiverInput.h"

namespace ocq::sim {

class DecoderIrBlock1 final : public DecoderModelBlock, public IrReceiverInput {
public:
    static constexpr uint16_t kRxConfig = 0x0540, kRxData = 0x0548, kRxControl = 0x0557;
    static constexpr uint16_t kTxConfig = 0x0558, kTxData = 0x055F, kTxTrigger = 0x056F;
    static constexpr unsigned kDataBytes = 14, kIdleSamples = 8, kTxDataMax = 16;
    static constexpr uint8_t kStatusArmed = 0x01, kStatusError = 0x02;
    // A space this long ends a frame.
    static constexpr int32_t kFrameGapUs = 20000;

    struct Transmission {
        std::vector<uint8_t> config; // 7 bytes
        std::vector<uint8_t> data;   // as written since the last trigger
        bool decoded = false;        // the data is a frame of a known protocol
        IrKeyCode code;              // what it sends (toggle: the header's)
    };

    explicit DecoderIrBlock1(DecoderChipModel& chip);
    DecoderIrBlock1(const DecoderIrBlock1&) = delete;
    DecoderIrBlock1& operator=(const DecoderIrBlock1&) = delete;

    // IrReceiverInput: each frame of the light reaches the receiver.
    void Illuminate(const std::vector<int32_t>& microseconds, uint32_t carrierHz) override;
    // One frame as samples (1 = carrier seen): latched when armed; false when
    // it was lost.
    bool ReceiveSamples(const std::vector<uint8_t>& samples);

    bool Armed() const;
    unsigned FramesLost() const;
    unsigned FramesLatched() const;
    std::vector<Transmission> Transmissions() const;

    void SetReceiveError(bool error);
    void SetNak(bool nak);

    // The samples of one frame of light (from its first mark), one per
    // sample period.
    static std::vector<uint8_t> SampleFrame(const std::vector<int32_t>& microseconds, uint32_t periodUs);
    // The receiver's sample period from its configuration (0: none).
    uint32_t SamplePeriodUs() const;
    // What transmit data sends; false for no known frame.
    static bool DecodeTransmitData(const std::vector<uint8_t>& data, IrKeyCode* code);

    // DecoderModelBlock
    bool Handles(uint16_t reg) const override;
    bool Accepts(uint16_t reg) const override;
    uint8_t Read(uint16_t reg, uint8_t stored) override;
    void Written(uint16_t reg, uint8_t value) override;

private:
    void LatchLocked(const std::vector<uint8_t>& samples);
    void SendLocked();

    DecoderChipModel& chip_;
    // Guarded by the chip model's lock.
    bool armed_ = false;
    bool frameError_ = false;
    bool receiveError_ = false;
    bool nak_ = false;
    unsigned lost_ = 0, latched_ = 0;
    unsigned txLength_ = 0;
    std::vector<Transmission> sent_;
};

} // namespace ocq::sim
