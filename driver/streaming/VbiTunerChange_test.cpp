// The VBI pin's tuner-change record: the analog video input pin's Process
// hands each packet to the VBI pin while the DPC copies the pending one into
// a completed buffer's frame information. A packet handed over while a
// buffer completes must reach the buffer whole (its four words from one
// packet), never half of one and half of the next.
#include "driver/streaming/VbiPin.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace ocq::streaming_test {
namespace {

// The pin's header filling, reached without a card.
class HeaderFillingVbiPin : public CVbiPin {
public:
    using CVbiPin::FillStreamHeader;
};

class VbiTunerChangeTest : public frame_test::PoolCheckedTest {};

TEST_F(VbiTunerChangeTest, APacketHandedOverWhileABufferCompletesArrivesWhole) {
    auto* pin = new HeaderFillingVbiPin();
    constexpr ULONG kPackets = 20000;
    std::atomic<bool> writing{true};
    // Each packet carries its number in all four words.
    platform::TestThread writer("tuner change", [&] {
        for (ULONG n = 1; n <= kPackets; ++n) pin->SetTunerChange(KS_TVTUNER_CHANGE_INFO{n, n, n, n});
        writing = false;
    });

    std::vector<UCHAR> buffer(PIN_HEADER_WITH_VBI_FRAME_INFO);
    auto* header = reinterpret_cast<PKSSTREAM_HEADER>(buffer.data());
    auto* info = reinterpret_cast<PKS_VBI_FRAME_INFO>(header + 1);
    PortFrameRecord record = {};
    ULONG carried = 0, torn = 0, last = 0;
    const auto complete = [&] {
        std::memset(buffer.data(), 0, buffer.size());
        header->Size = PIN_HEADER_WITH_VBI_FRAME_INFO;
        pin->FillStreamHeader(record, header);
        if (!(info->dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE)) return;
        ++carried;
        const KS_TVTUNER_CHANGE_INFO& change = info->TvTunerChangeInfo;
        last = change.dwChannel;
        if (change.dwFlags != change.dwCountryCode || change.dwFlags != change.dwAnalogVideoStandard ||
            change.dwFlags != change.dwChannel)
            ++torn;
    };
    while (writing.load()) complete();
    writer.Join();
    // A packet still pending goes out with the next buffer: the last one
    // handed over is the last one carried.
    complete();
    EXPECT_EQ(kPackets, last);
    EXPECT_EQ(0u, torn) << "of " << carried << " buffers with a tuner change";
    delete pin;
}

} // namespace
} // namespace ocq::streaming_test
