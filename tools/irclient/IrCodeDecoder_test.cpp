// Decoding durations back into key codes: every protocol of the remote round
// trip, within the tolerances receivers need, and frames of other shapes are
// refused.
#include "tools/irclient/IrCodeDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/infrared/IrFrameEncoder.h"
#include "sim/infrared/RemoteControl.h"

namespace ocq::tools::ir {
namespace {

using sim::IrKeyCode;
using sim::IrProtocol;

const IrKeyCode kKeys[] = {
    {IrProtocol::Rc5, 0, 0, 0, false},
    {IrProtocol::Rc5, 0, 0x1F, 0x7F, true},
    {IrProtocol::Rc5, 0, 0x15, 0x2A, false},
    {IrProtocol::Rc6Mode0, 0, 0xFF, 0xFF, true},
    {IrProtocol::Rc6Mode0, 0, 0x00, 0x01, false},
    {IrProtocol::Rc6Mode6Long, 0x7FFF, 0x7F, 0xFF, true},
    {IrProtocol::Rc6Mode6Long, 0x1234, 0x05, 0x2A, false},
    {IrProtocol::Rc6Mode6Long, 0, 0, 0, false},
};

std::vector<int32_t> Frame(const IrKeyCode& key) { return sim::IrFramePulses(sim::EncodeIrFrame(key)); }

void ExpectKey(const IrKeyCode& expected, const IrKeyCode& got) {
    EXPECT_TRUE(got.SameKey(expected)) << sim::IrKeyText(got) << " for " << sim::IrKeyText(expected);
    EXPECT_EQ(expected.toggle, got.toggle) << sim::IrKeyText(expected);
}

TEST(IrCodeDecoderTest, EveryProtocolRoundTrips) {
    for (const IrKeyCode& key : kKeys) {
        IrKeyCode got;
        ASSERT_TRUE(DecodeIrFrame(Frame(key), &got)) << sim::IrKeyText(key);
        ExpectKey(key, got);
    }
}

TEST(IrCodeDecoderTest, MarksLongOrShortByALittleOrInStepsOf50StillDecode) {
    // Receivers stretch marks and shrink spaces (or the reverse) by a fixed
    // time; the learning receiver reports steps of 50 us.
    for (const IrKeyCode& key : kKeys) {
        std::vector<int32_t> longMarks, shortMarks, stepped;
        for (int32_t v : Frame(key)) {
            // v + 140 lengthens a mark and shortens a space.
            longMarks.push_back(v + 140);
            shortMarks.push_back(v - 140);
            stepped.push_back(static_cast<int32_t>(std::lround(v / 50.0) * 50));
        }
        for (const auto* durations : {&longMarks, &shortMarks, &stepped}) {
            IrKeyCode got;
            ASSERT_TRUE(DecodeIrFrame(*durations, &got)) << sim::IrKeyText(key);
            ExpectKey(key, got);
        }
    }
}

TEST(IrCodeDecoderTest, ABurstOfRepeatsGivesEveryFrame) {
    const IrKeyCode key = kKeys[6];
    std::vector<int32_t> burst = sim::RemoteControl::PressPulses(key, 250);
    burst.push_back(-250000); // the receiver's end of burst
    const std::vector<IrKeyCode> keys = DecodeIrBurst(burst);
    ASSERT_EQ(3u, keys.size());
    for (const IrKeyCode& got : keys) ExpectKey(key, got);
}

TEST(IrCodeDecoderTest, OtherShapesAreRefused) {
    const sim::IrFrame mode6 = sim::EncodeIrFrame(kKeys[6]);
    // Levels 10 to 15 are the mode bits (110), level 20 and 21 the first
    // data bit (1: the long form).
    sim::IrFrame mode3 = mode6;
    const uint8_t mode3Levels[] = {0, 1, 1, 0, 1, 0};
    std::copy(std::begin(mode3Levels), std::end(mode3Levels), mode3.levels.begin() + 10);
    sim::IrFrame shortForm = mode6;
    shortForm.levels[20] = 0;
    shortForm.levels[21] = 1;
    std::vector<int32_t> offUnit = sim::IrFramePulses(mode6);
    offUnit[2] += 160; // more than a third of a unit
    std::vector<int32_t> tooLong = sim::IrFramePulses(mode6);
    tooLong.insert(tooLong.end(), {-444, 444});
    const std::vector<int32_t> leaderOnly(offUnit.begin(), offUnit.begin() + 2);
    const std::vector<int32_t> cases[] = {
        {},
        {-444, 444},
        offUnit,
        sim::IrFramePulses(mode3),
        sim::IrFramePulses(shortForm),
        tooLong,
        leaderOnly,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        IrKeyCode got;
        EXPECT_FALSE(DecodeIrFrame(cases[i], &got)) << i;
    }
}

} // namespace
} // namespace ocq::tools::ir
