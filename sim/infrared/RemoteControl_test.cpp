// The remote control's light: the frames of each protocol, the toggle per
// press and the repeats while a key is held.
#include "sim/infrared/RemoteControl.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/infrared/EmitterLight.h"
#include "sim/infrared/IrFrameEncoder.h"

namespace ocq::sim {
namespace {

class RecordingReceiver : public IrReceiverInput {
public:
    void Illuminate(const std::vector<int32_t>& microseconds, uint32_t carrierHz) override {
        trains.push_back(microseconds);
        carrier = carrierHz;
    }
    std::vector<std::vector<int32_t>> trains;
    uint32_t carrier = 0;
};

int64_t Length(const std::vector<int32_t>& pulses) {
    int64_t total = 0;
    for (int32_t v : pulses) total += std::abs(v);
    return total;
}

TEST(IrFrameEncoderTest, Rc6FramesStartWithTheLeaderStartBitModeAndTrailer) {
    // Mode 6: start 1, mode 110, trailer 0 (double width), then the
    // long-form bit 1, whose mark joins the trailer's.
    const std::vector<int32_t> mode6 = IrFramePulses(EncodeIrFrame({IrProtocol::Rc6Mode6Long, 0x1234, 5, 0x2A, false}));
    EXPECT_EQ((std::vector<int32_t>{2664, -888, 444, -444, 444, -444, 444, -888, 444, -888, 1332}),
              std::vector<int32_t>(mode6.begin(), mode6.begin() + 11));
    // Leader 8 units, start 2, mode 6, trailer 4, 32 data bits of 2: the
    // last half unit of space is no light.
    EXPECT_LE(Length(mode6), 84 * 444);
    EXPECT_GE(Length(mode6), 83 * 444);
    // Mode 0 with the toggle set: start 1, mode 000, trailer 1.
    const std::vector<int32_t> mode0 = IrFramePulses(EncodeIrFrame({IrProtocol::Rc6Mode0, 0, 0, 0, true}));
    EXPECT_EQ((std::vector<int32_t>{2664, -888, 444, -888, 444, -444, 444, -444, 1332, -1332}),
              std::vector<int32_t>(mode0.begin(), mode0.begin() + 10));
}

TEST(IrFrameEncoderTest, Rc5FramesAreFourteenBiphaseBits) {
    // 1 1 0 00101 100011: the first half of the first start bit is dark.
    const IrFrame frame = EncodeIrFrame({IrProtocol::Rc5, 0, 5, 0x23, false});
    EXPECT_EQ(889u, frame.unitUs);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1}),
              frame.levels);
    // A command from 64 on clears the field bit (the second start bit).
    const IrFrame extended = EncodeIrFrame({IrProtocol::Rc5, 0, 5, 0x63, false});
    EXPECT_EQ(1, extended.levels[0]);
    EXPECT_EQ(1, extended.levels[1]) << "field bit 0: mark then space";
    EXPECT_EQ(0, extended.levels[2]);
}

TEST(RemoteControlTest, TheToggleFlipsPerPressAndAHeldKeyRepeatsItsFrame) {
    RecordingReceiver receiver;
    RemoteControl remote(receiver);
    const IrKeyCode key = {IrProtocol::Rc5, 0, 1, 2, true};
    EXPECT_FALSE(remote.Press(key).toggle) << "the key's own toggle is ignored";
    EXPECT_TRUE(remote.Press(key).toggle);
    EXPECT_EQ(2u, remote.Presses());
    EXPECT_EQ(kIrCarrierHz, receiver.carrier);
    ASSERT_EQ(2u, receiver.trains.size());
    EXPECT_NE(receiver.trains[0], receiver.trains[1]);

    // Held for 250 ms: frames at 0, 113.8 and 227.6 ms, one toggle.
    uint64_t length = 0;
    remote.Press(key, 250, &length);
    const std::vector<int32_t>& held = receiver.trains[2];
    const std::vector<int32_t> frame = IrFramePulses(EncodeIrFrame({IrProtocol::Rc5, 0, 1, 2, false}));
    ASSERT_EQ(3 * frame.size() + 2, held.size());
    EXPECT_EQ(frame, std::vector<int32_t>(held.begin(), held.begin() + frame.size()));
    EXPECT_EQ(2 * 113778 + Length(frame), static_cast<int64_t>(length));
    EXPECT_EQ(static_cast<uint64_t>(Length(held)), length);
}

TEST(EmitterLightTest, CarrierCyclesMergeIntoMarks) {
    // On from 0, toggling every microsecond up to 9 us, off until 109 us,
    // then a plain mark to 129 us.
    std::vector<uint32_t> ticks;
    for (uint32_t t = 1; t <= 9; ++t) ticks.push_back(t * 54);
    ticks.push_back(109 * 54);
    ticks.push_back(129 * 54);
    EXPECT_EQ((std::vector<int32_t>{9, -100, 20}), DemodulateEmitterEdges(ticks, 54000000, 50));
}

} // namespace
} // namespace ocq::sim
