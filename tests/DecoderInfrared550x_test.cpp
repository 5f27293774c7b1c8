// The variant-1 decoder chip's infrared block and the source-mode device on
// the modelled 550x card, started through the Plug and Play manager.
//
// Infrared: a remote pointed at the chip's receiver; the chip's interrupt
// line reaches the bridge, the path's dispatcher thread dispatches event 68,
// the decoder reads and decodes the frame and hands the code to the main
// device filter, whose infrared code event an application waits for.
//
// Source mode: the device on I2C bus 0 follows the decoder's input and field
// rate; its reset line is a bridge GPIO pin, so the pulses the component
// makes are the pin's levels on the clock.
#include "driver/components/SourceModeComponent.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "platform/device/PnpManager.h"
#include "platform/testing/TestThread.h"
#include "sim/board/Board550x.h"
#include "sim/decoder/DecoderIrBlock1.h"
#include "sim/infrared/RemoteControl.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"
#include "tools/irclient/IrCodeEventClient.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq {
namespace {

using Block = sim::SourceModeChip::Block;
using tools::ir::IrCodeEventClient;

// An application waits this long for the code of one press.
constexpr uint64_t kCodeWaitMs = 500;

class DecoderInfrared550xTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        frame_test::LoadRegistry(card_test::kWindows7Registry);
    }
    void Start() {
        ASSERT_NO_FATAL_FAILURE(StartCard(function_));
        path_ = card_->paths.Get(0);
        ASSERT_NE(nullptr, path_);
    }
    sim::DecoderIrBlock1& Ir() { return *board_.Decoder().Infrared(); }
    // The decoder hands the code over before it re-arms the receiver (on the
    // dispatcher thread): waits up to 100 ms of clock time for the re-arm.
    bool WaitArmed() {
        return platform::PlatformWaitFor([this] { return Ir().Armed(); }, 100);
    }
    sim::SourceModeChip& SourceMode() { return *board_.SourceMode(); }

    // The blocks come in whole runs (0x40, 0x60, 0x72, 0x48), each after its
    // own reset pulse.
    void ExpectWholeRuns(const std::vector<Block>& blocks, const std::vector<sim::SourceModeChip::Pulse>& resets) {
        ASSERT_EQ(0u, blocks.size() % 4);
        ASSERT_EQ(blocks.size() / 4, resets.size()) << "one pulse per run";
        for (size_t run = 0; run < resets.size(); ++run) {
            EXPECT_EQ(4 * run, resets[run].blocksBefore) << run;
            EXPECT_EQ(10'000'000u, resets[run].lengthNs) << run;
            EXPECT_EQ(0x40, blocks[4 * run].subAddress) << run;
            EXPECT_EQ(0x60, blocks[4 * run + 1].subAddress) << run;
            EXPECT_EQ(0x72, blocks[4 * run + 2].subAddress) << run;
            EXPECT_EQ(0x48, blocks[4 * run + 3].subAddress) << run;
        }
    }

    sim::Board550x board_;
    sim::PlatformPciFunction function_{board_.Function(), 3, 0, 0};
    PathRecord* path_ = nullptr;
};

// Each protocol's key reaches the application with the code the decoder
// made of it (RC-5 reports its toggle inverted as the flag; RC-6 mode 0 its
// address; the long form of mode 6 its customer field), through the card's
// interrupt; while the event is registered the receiver stays armed after
// each frame, and once it is removed the receiver is off.
TEST_F(DecoderInfrared550xTest, RemoteKeysReachAnApplicationThroughTheInfraredCodeEvent) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NE(nullptr, path_->decoder.IrDecoder);
    EXPECT_TRUE(path_->componentMask & 0x800);
    ASSERT_EQ(1u, card_->GetIrDecoderCount());
    EXPECT_FALSE(Ir().Armed()) << "nothing receives until a client asks";

    struct Case {
        sim::IrKeyCode key;
        ULONG protocol;
        ULONG size;
    } cases[] = {
        {{sim::IrProtocol::Rc5, 0, 5, 12}, IR_PROTOCOL_RC5, 24},
        {{sim::IrProtocol::Rc6Mode0, 0, 0x12, 0x34}, IR_PROTOCOL_RC6_MODE0, 28},
        {{sim::IrProtocol::Rc6Mode6Long, 0x1234, 0x05, 0x2A}, IR_PROTOCOL_RC6_MODE6_LONG, 28},
    };
    platform::ksclient::Application app(7);
    IrCodeEventClient client(app, device_->PhysicalDeviceObject());
    ASSERT_EQ(STATUS_SUCCESS, client.Open());
    sim::RemoteControl remote(Ir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        ASSERT_EQ(STATUS_SUCCESS, client.Enable(0, (USHORT)c.protocol));
        EXPECT_TRUE(Ir().Armed());
        const uint64_t interrupts = platform::InterruptDeliveredCount(device_->InterruptVector());
        const sim::IrKeyCode sent = remote.Press(c.key);
        ASSERT_TRUE(client.Wait(kCodeWaitMs));
        EXPECT_LT(interrupts, platform::InterruptDeliveredCount(device_->InterruptVector()))
            << "the frame came through the card's interrupt";
        IrDecoderCode code{};
        ULONG size = 0;
        ASSERT_EQ(STATUS_SUCCESS, client.LastCode(&code, &size));
        const ULONG flag = c.protocol == IR_PROTOCOL_RC5 ? !sent.toggle : sent.toggle;
        EXPECT_EQ(c.protocol, code.Protocol);
        EXPECT_EQ(c.key.address, code.Address);
        EXPECT_EQ(c.key.command, code.Command);
        EXPECT_EQ(flag, code.Flag);
        EXPECT_EQ(c.key.customer, code.Customer);
        EXPECT_EQ(c.size, size);
        EXPECT_TRUE(WaitArmed()) << "re-armed after the frame";
        ASSERT_EQ(STATUS_SUCCESS, client.Disable());
        EXPECT_FALSE(Ir().Armed());
    }
    // Unregistered: a press is lost at the receiver and signals nothing.
    const unsigned lost = Ir().FramesLost();
    remote.Press(cases[0].key);
    EXPECT_FALSE(client.Wait(50));
    EXPECT_EQ(lost + 1, Ir().FramesLost());
}

// The removal with a client still registered: the filter's close stops the
// receiver, the tear-down resets and destroys the decoder (its instance free
// again for the next start), and nothing stays in the pool (checked at tear-down).
TEST_F(DecoderInfrared550xTest, RemovalWithAClientRegisteredLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        platform::ksclient::Application app(7);
        IrCodeEventClient client(app, device_->PhysicalDeviceObject());
        ASSERT_EQ(STATUS_SUCCESS, client.Open());
        ASSERT_EQ(STATUS_SUCCESS, client.Enable(0, IR_PROTOCOL_RC5));
        sim::RemoteControl remote(Ir());
        remote.Press({sim::IrProtocol::Rc5, 0, 1, 2});
        ASSERT_TRUE(client.Wait(kCodeWaitMs));
        ASSERT_TRUE(WaitArmed());
    }
    EXPECT_FALSE(Ir().Armed()) << "the filter's close stopped the receiver";
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device_));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device_));
    device_ = nullptr;
    // All 15 instances are free again.
    std::vector<IrDecoderOps> tables(IR_DECODER_MAX_INSTANCES);
    const IrDecoderParams params = {IR_DECODER_ID, 1, 1};
    for (IrDecoderOps& table : tables) EXPECT_EQ(RES_OK, IrDecoder_Create(&table, &params));
    for (IrDecoderOps& table : tables) EXPECT_EQ(RES_OK, table.Destroy(&table));
}

// Suspend and resume of the card: the decoder chip passes only the way back
// to working on to the infrared decoder, which is already working, so the
// resume writes nothing to the receiver; one armed for a client stays armed
// and keys still arrive, and without a client nothing is armed.
TEST_F(DecoderInfrared550xTest, ResumeRearmsOnlyAReceiverThatWasArmed) {
    ASSERT_NO_FATAL_FAILURE(Start());
    auto armWrites = [this] {
        size_t n = 0;
        for (const sim::RegisterWrite& w : board_.Decoder().Writes().Entries())
            n += w.reg == sim::DecoderIrBlock1::kRxControl && w.value == 1;
        return n;
    };
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    board_.Decoder().Writes().Clear();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    EXPECT_EQ(0u, armWrites()) << "no client: nothing to re-arm";
    EXPECT_FALSE(Ir().Armed());

    platform::ksclient::Application app(7);
    IrCodeEventClient client(app, device_->PhysicalDeviceObject());
    ASSERT_EQ(STATUS_SUCCESS, client.Open());
    ASSERT_EQ(STATUS_SUCCESS, client.Enable(0, IR_PROTOCOL_RC6_MODE0));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    board_.Decoder().Writes().Clear();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    EXPECT_EQ(0u, armWrites());
    EXPECT_TRUE(Ir().Armed());
    ULONG power = 3;
    IrDecoderOps* decoder = path_->decoder.IrDecoder;
    ASSERT_EQ(RES_OK, decoder->GetPowerState(decoder, &power));
    EXPECT_EQ(0u, power);
    sim::RemoteControl remote(Ir());
    remote.Press({sim::IrProtocol::Rc6Mode0, 0, 0x12, 0x34});
    ASSERT_TRUE(client.Wait(kCodeWaitMs));
    IrDecoderCode code{};
    ASSERT_EQ(STATUS_SUCCESS, client.LastCode(&code));
    EXPECT_EQ(0x12u, code.Address);
    EXPECT_EQ(0x34u, code.Command);
}

// The source-mode device at start: one reset pulse when the component is
// built, nothing written until an event. A new input on the video decoder
// (event 67 on the caller's thread) pulses the reset pin for 10 ms and
// programs the four blocks for that input and the field rate of the
// standard the decoder reports.
TEST_F(DecoderInfrared550xTest, TheSourceModeDeviceFollowsTheDecodersInput) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NE(nullptr, path_->sourceMode);
    EXPECT_TRUE(path_->componentMask & 0x2000);
    EXPECT_FALSE(SourceMode().Resets().empty()) << "the construction's pulse";
    SourceMode().Clear();
    ASSERT_EQ(RES_OK, path_->videoAdapter->SetInput(1));
    // Events of the decoder's own (its field rate) may add whole runs; the
    // last one is this input's.
    const std::vector<Block> blocks = SourceMode().Blocks();
    ASSERT_NO_FATAL_FAILURE(ExpectWholeRuns(blocks, SourceMode().Resets()));
    ASSERT_GE(blocks.size(), 4u);
    EXPECT_EQ(1u, path_->sourceMode->Input());
    ULONG standard = 0;
    ASSERT_EQ(RES_OK, path_->decoder.VideoDecoder->GetVideoStandard(path_->decoder.VideoDecoder, &standard));
    const bool fifty = path_->sourceMode->FiftyFields();
    // Standards 1, 3, 5, 6 and 9 have 50 fields, 2, 4, 7 and 8 have 60; any
    // other leaves it to the decoder's field-rate detection.
    constexpr uint32_t kFifty = 1u << 1 | 1u << 3 | 1u << 5 | 1u << 6 | 1u << 9;
    constexpr uint32_t kSixty = 1u << 2 | 1u << 4 | 1u << 7 | 1u << 8;
    if (standard < 32 && ((kFifty | kSixty) >> standard & 1)) {
        EXPECT_EQ(fifty, (kFifty >> standard & 1) != 0) << standard;
    }
    EXPECT_TRUE(SourceMode().Programmed());
    EXPECT_EQ(SourceMode().FieldsPerSecond(), fifty ? 50u : 60u);
    EXPECT_EQ(SourceMode().Route(), 0xEF) << "input 1's route";
    const uint8_t mode = fifty ? 0xC0 : 0xC1;
    EXPECT_EQ((Block{0x40, {mode, 0x02, 0x00, 0x00, 0x08, 0x80}}), blocks[blocks.size() - 4]);
    EXPECT_EQ((Block{0x60, {0xE2, 0x00}}), blocks[blocks.size() - 3]);
    EXPECT_EQ((Block{0x72, {0x00}}), blocks[blocks.size() - 2]);
    EXPECT_EQ((Block{0x48, {0x02, 0xEF, 0x12, 0x12, 0xD8, 0xCF, 0xE6, 0xE4, 0xE4, 0x62, 0x80, 0x10, 0x0C, 0xA0,
                            0x94, 0x94}}),
              blocks.back());
}

// Events 1 and 67 raised on two threads at once: the runs take turns (each
// pulse through the bridge's GPIO, then its four blocks), none interleaves.
TEST_F(DecoderInfrared550xTest, SourceModeRunsOnTwoThreadsNeverInterleave) {
    ASSERT_NO_FATAL_FAILURE(Start());
    InterruptUnitOps* unit = path_->decoder.InterruptUnit;
    ASSERT_NE(nullptr, unit);
    SourceMode().Clear();
    for (int round = 0; round < 4; ++round) {
        platform::TestThread a("field rate", [&] { InterruptUnit_Dispatch(unit, DECODER1_EVENT_FIELD_RATE); });
        platform::TestThread b("input", [&] { InterruptUnit_Dispatch(unit, DECODER1_EVENT_INPUT_CHANGED); });
        a.Join();
        b.Join();
    }
    const std::vector<Block> blocks = SourceMode().Blocks();
    EXPECT_GE(blocks.size(), 4u * 4);
    ExpectWholeRuns(blocks, SourceMode().Resets());
}

} // namespace
} // namespace ocq
