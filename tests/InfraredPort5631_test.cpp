// The infrared class port of a 5631 card end to end: the IR class codes sent
// through the platform's device-control path to the driver's hook, the port
// and the bridge's transceiver, with a modelled remote control shining at
// the bridge's infrared receiver.
#include "tests/Infrared5631Card.h"

#include "platform/testing/KernelHooks.h"
#include "tools/irclient/IrCodeDecoder.h"

namespace ocq::ir_test {
namespace {

using tools::ir::PendingIrReceive;

// --- the codes -------------------------------------------------------------

TEST_F(Infrared5631Test, HandshakeFailsOnlyWithNoHandshake) {
    // StartCard writes this line after adding the card and before starting it, so the setting is
    // in place when the port comes up.
    StartCard("7601", "\"NoHandshake\"=dword:00000001\n");
    EXPECT_EQ(STATUS_UNSUCCESSFUL, client_->Handshake());
    EXPECT_EQ(STATUS_SUCCESS, client_->UserOpen());
    EXPECT_EQ(STATUS_SUCCESS, client_->UserClose());
}

// One Windows build with a record length its port accepts and one it refuses. The length has to
// match exactly: for build 6002 the refused 41 is larger than the accepted 40.
struct CapsCase {
    const char* build;
    ULONG goodLength;
    ULONG badLength;
};

class InfraredCapsTest : public Infrared5631Test, public ::testing::WithParamInterface<CapsCase> {};

// The build number decides the record: from 7000 on (10000 and above too)
// the version-2 record of 560 bytes, before it the version-1 record of 40.
TEST_P(InfraredCapsTest, CapabilitiesRecordFollowsTheBuildNumber) {
    const CapsCase& c = GetParam();
    StartCard(c.build);
    EXPECT_EQ(STATUS_SUCCESS, client_->Handshake());
    // One version-2 record serves both lengths. For the 40-byte answer the checks stay within V1,
    // as the later fields are not part of that answer.
    IrClassCapsV2 caps = {};
    ULONG_PTR information = 0;
    ASSERT_EQ(STATUS_SUCCESS, client_->GetCaps(c.goodLength, &caps, &information));
    EXPECT_EQ(c.goodLength, information);
    EXPECT_EQ(2u, caps.V1.NumTransmitPorts);
    EXPECT_EQ(2u, caps.V1.NumReceivePorts);
    // A bit mask: 2 is bit 1. The learning test therefore enters priority mode with 2 and is
    // refused with 1.
    EXPECT_EQ(2u, caps.V1.LearningReceiverMask);
    if (c.goodLength == 560) {
        EXPECT_EQ(0x200u, caps.V1.ProtocolVersion);
        EXPECT_EQ(0x54u, caps.V1.DevCapsFlags);
        EXPECT_EQ(3u, caps.WakeProtocols);
        EXPECT_EQ(u'\0', caps.TunerPnpId[0]);
    } else {
        EXPECT_EQ(0x100u, caps.V1.ProtocolVersion);
        EXPECT_EQ(4u, caps.V1.DevCapsFlags);
    }
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->GetCaps(c.badLength, &caps));
}

// 10586 makes sure the builds are compared as numbers: as text, "10586" sorts before "7000" and
// would get the 40-byte record.
INSTANTIATE_TEST_SUITE_P(Builds, InfraredCapsTest,
                         ::testing::Values(CapsCase{"7601", 560, 40}, CapsCase{"10586", 560, 40},
                                           CapsCase{"6002", 40, 41}));

TEST_F(Infrared5631Test, UnknownCodesAndShortBuffersAreRefused) {
    StartCard();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, client_->Send(CTL_CODE(0x0F60, 0x7F, METHOD_BUFFERED, 0), nullptr, 0, nullptr, 0));
    ULONG word = 0;
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->Send(IOCTL_IR_GET_EMITTERS, nullptr, 0, &word, 3));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->Send(IOCTL_IR_FLASH_RECEIVER, &word, 3, nullptr, 0));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->Send(IOCTL_IR_SET_WAKE_PATTERN, &word, 4, nullptr, 0));
    // 23 is one byte less than the record's 24-byte header, so not even an answer without data
    // fits.
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->Receive(4, 23).status);
    // The byte count must fit the buffer after the record's header.
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, client_->Receive(16, 24 + 8).status);
    ULONG emitters = 0;
    EXPECT_EQ(STATUS_SUCCESS, client_->GetEmitters(&emitters));
    EXPECT_EQ(3u, emitters);
    // The wake detector has rows for addresses 1 to 16 only, whatever the
    // upper bits say.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, client_->SetWakePattern(2, 12, 17));
    // 0x101 is 257, whose low byte is 1. Cut to a byte it would pass for address 1, which the next
    // line shows is accepted, so the range check has to see the whole value.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, client_->SetWakePattern(1, 12, 0x101));
    EXPECT_EQ(STATUS_SUCCESS, client_->SetWakePattern(1, 12, 1));
}

// --- receiving -------------------------------------------------------------

TEST_F(Infrared5631Test, ARemoteKeyComesBackAsTheSameCodeWithTheToggleFlipping) {
    StartCard();
    // Filled with the codes as sent: the remote picks the toggle at each press, so it has to be
    // read back for the comparison.
    sim::IrKeyCode first, second;
    const std::vector<sim::IrKeyCode> a = PressAndReceive(kMceKey, &first);
    const std::vector<sim::IrKeyCode> b = PressAndReceive(kMceKey, &second);
    ASSERT_EQ(1u, a.size());
    ASSERT_EQ(1u, b.size());
    // SameKey leaves the toggle out: both codes match kMceKey although their toggles differ, hence
    // the separate toggle checks below.
    EXPECT_TRUE(a[0].SameKey(kMceKey)) << sim::IrKeyText(a[0]);
    EXPECT_TRUE(b[0].SameKey(kMceKey)) << sim::IrKeyText(b[0]);
    EXPECT_EQ(first.toggle, a[0].toggle);
    EXPECT_EQ(second.toggle, b[0].toggle);
    EXPECT_NE(a[0].toggle, b[0].toggle);
}

TEST_F(Infrared5631Test, EveryProtocolOfTheRemoteDecodesAndAHeldKeyRepeats) {
    StartCard();
    // The second RC-5 key has command 0x45, which is 69 and beyond the six command bits of plain
    // RC-5; it needs the seventh bit of extended RC-5.
    for (const sim::IrKeyCode& key : {sim::IrKeyCode{sim::IrProtocol::Rc5, 0, 0x1F, 0x3F, false},
                                      sim::IrKeyCode{sim::IrProtocol::Rc5, 0, 0x03, 0x45, false},
                                      sim::IrKeyCode{sim::IrProtocol::Rc6Mode0, 0, 0xA5, 0x0C, false}}) {
        SCOPED_TRACE(sim::IrKeyText(key));
        const std::vector<sim::IrKeyCode> keys = PressAndReceive(key);
        ASSERT_EQ(1u, keys.size());
        EXPECT_TRUE(keys[0].SameKey(key)) << sim::IrKeyText(keys[0]);
    }
    // Held for 330 ms: the frame and three repeats (every 107 ms), all with
    // one toggle.
    const sim::IrKeyCode sent = remote_.Press(kMceKey, 330);
    std::vector<sim::IrKeyCode> keys;
    EXPECT_EQ(STATUS_SUCCESS, client_->ReceiveKeys(&keys));
    // Frames start at 0, 107, 214 and 321 ms, all before the key is let go at 330; the next would
    // start at 428. One ReceiveKeys call gathers all four.
    ASSERT_EQ(3u + 1u, keys.size());
    for (const sim::IrKeyCode& key : keys) {
        EXPECT_TRUE(key.SameKey(kMceKey));
        EXPECT_EQ(sent.toggle, key.toggle);
    }
}

TEST_F(Infrared5631Test, ReceivesThatGetNoDataAnswerAtOnce) {
    StartCard();
    // More than 100 bytes asked for: success at once, nothing written.
    uint64_t before = NowMs();
    tools::ir::IrClassClient::Received received = client_->Receive(104);
    EXPECT_EQ(STATUS_SUCCESS, received.status);
    EXPECT_EQ(24u, received.information);
    // The 5 ms limit tells this early answer from the path checked next, which waits for the
    // receiver's time-out.
    EXPECT_LT(NowMs() - before, 5u);

    // Nothing received: success, no data, after the receiver's time-out and
    // a pause.
    received = client_->Receive();
    EXPECT_EQ(STATUS_SUCCESS, received.status);
    EXPECT_EQ(24u, received.information);
    EXPECT_FALSE(received.end);

    // A sleeping port answers at once without data.
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    before = NowMs();
    remote_.Press(kMceKey);
    received = client_->Receive();
    EXPECT_EQ(STATUS_SUCCESS, received.status);
    EXPECT_EQ(24u, received.information);
    EXPECT_LT(NowMs() - before, 5u);
    platform::PlatformSleepMs(100); // the light of that press is over
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    // Exactly one code: the press made during the sleep was dropped, not kept for the first
    // receive after it.
    EXPECT_EQ(1u, PressAndReceive(kMceKey).size()) << "receiving again after the wake-up";
}

// --- learning ----------------------------------------------------------------

TEST_F(Infrared5631Test, LearningReceivesStepsOf50AndTheCarrier) {
    StartCard();
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, client_->ExitPriorityReceive());
    // The refused entry must leave priority mode off, or the valid entry below would fail with
    // STATUS_INVALID_DEVICE_STATE.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, client_->EnterPriorityReceive(1, 200));
    const uint64_t before = NowMs();
    ASSERT_EQ(STATUS_SUCCESS, client_->EnterPriorityReceive(2, 200));
    // Entering blocks the caller for at least the 200 ms it passes.
    EXPECT_GE(NowMs() - before, 200u);
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, client_->EnterPriorityReceive(2, 200));

    remote_.Press(kMceKey);
    std::vector<int32_t> durations;
    ULONG carrier = 0;
    ASSERT_EQ(STATUS_SUCCESS, client_->LearnBurst(&durations, &carrier));
    // Guards the loop below, which would pass without checking anything if the burst were empty.
    ASSERT_GT(durations.size(), 20u);
    for (int32_t d : durations) EXPECT_EQ(0, d % 50) << d;
    EXPECT_NEAR(36000.0, carrier, 500.0);
    const std::vector<sim::IrKeyCode> keys = tools::ir::DecodeIrBurst(durations);
    ASSERT_EQ(1u, keys.size());
    EXPECT_TRUE(keys[0].SameKey(kMceKey)) << sim::IrKeyText(keys[0]);
    EXPECT_EQ(STATUS_SUCCESS, client_->ExitPriorityReceive());
}

TEST_F(Infrared5631Test, PriorityModeQueuesTenAndExitingAnswersTheParkedReceives) {
    StartCard();
    ASSERT_EQ(STATUS_SUCCESS, client_->EnterPriorityReceive(0, 1000));
    std::vector<std::unique_ptr<PendingIrReceive>> queued(10);
    for (auto& receive : queued) EXPECT_EQ(STATUS_PENDING, client_->StartReceive(true, 100, &receive));
    std::unique_ptr<PendingIrReceive> eleventh;
    // The limit counts receives still waiting: with ten pending, one more is refused at once
    // instead of being left pending.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, client_->StartReceive(true, 100, &eleventh));
    std::unique_ptr<PendingIrReceive> tooLarge;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, client_->StartReceive(true, 104, &tooLarge));

    // A standard receive waits while priority mode is on.
    std::unique_ptr<PendingIrReceive> parked;
    EXPECT_EQ(STATUS_PENDING, client_->StartReceive(false, 100, &parked));
    // Outside priority mode this receive would have ended without data after the receiver's
    // time-out; here 300 ms pass without an answer.
    EXPECT_FALSE(parked->Wait(300));

    EXPECT_EQ(STATUS_SUCCESS, client_->ExitPriorityReceive());
    ASSERT_TRUE(parked->Wait(100));
    // The parked receive ends like one that found nothing: success, the 24-byte header and no end
    // of burst. The queued priority receives below fail with no bytes at all, so the two kinds
    // must not be completed alike.
    EXPECT_EQ(STATUS_SUCCESS, parked->Status());
    EXPECT_EQ(24u, parked->Information());
    EXPECT_FALSE(parked->End());
    // The queued ones end without data within the worker's polls.
    for (auto& receive : queued) {
        ASSERT_TRUE(receive->Wait(2000));
        EXPECT_FALSE(NT_SUCCESS(receive->Status()));
        EXPECT_EQ(0u, receive->Information());
    }
    // Priority receives outside priority mode are refused.
    std::unique_ptr<PendingIrReceive> late;
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, client_->StartReceive(true, 100, &late));
}

// --- power -------------------------------------------------------------------

TEST_F(Infrared5631Test, AnInfraredWakeIsReportedAsUserPresenceOnce) {
    StartCard();
    ASSERT_EQ(STATUS_SUCCESS, client_->SetWakePattern(1, 12, 1));
    // Drops the calls recorded so far, so the list compared below holds just those of this sleep
    // and wake.
    platform::PoTestClearSystemStateCalls();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    sim::WakeDetectorBlock5631& wake = board_.Bridge().WakeDetector();
    // These words are read while the card is still in D3: the return to D0 disarms the detector.
    EXPECT_EQ(0xFCA93955u, wake.Word(0x020));
    EXPECT_EQ(0x555AA556u, wake.Word(0x024));
    EXPECT_EQ(0x555A5000u, wake.Word(0x028));
    EXPECT_EQ(0u, wake.Word(0x02C));
    EXPECT_EQ(1u, wake.Word(0x040)) << "armed";
    // Signalled during the sleep; the driver has to notice it on the way back to D0 and report it
    // there.
    wake.SignalWake();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    EXPECT_EQ(std::vector<ULONG>{ES_USER_PRESENT}, platform::PoTestSystemStateCalls());
    EXPECT_EQ(0u, wake.Word(0x040)) << "disarmed";

    // A sleep without an infrared wake reports nothing.
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    // The list was not cleared after the first wake, so a count of 1 means that this cycle added
    // nothing.
    EXPECT_EQ(1u, platform::PoTestSystemStateCalls().size());
    platform::PlatformSleepMs(200);
    EXPECT_EQ(1u, PressAndReceive(kMceKey).size());
}

// --- removal -----------------------------------------------------------------

TEST_F(Infrared5631Test, RemovalCompletesWaitingReceivesAndLeavesNothing) {
    StartCard();
    // Both receives below depend on this mode: it admits the priority receive, and it makes the
    // standard one wait.
    ASSERT_EQ(STATUS_SUCCESS, client_->EnterPriorityReceive(2, 200));
    std::unique_ptr<PendingIrReceive> queued, parked;
    ASSERT_EQ(STATUS_PENDING, client_->StartReceive(true, 100, &queued));
    ASSERT_EQ(STATUS_PENDING, client_->StartReceive(false, 100, &parked));
    // Shows that the started port has threads of its own; without them the equal count after the
    // removal would prove nothing.
    EXPECT_GT(platform::ClockTestRegisteredThreadCount(), threadsBefore_);

    EXPECT_EQ(STATUS_SUCCESS, pnp_.QueryRemoveDevice(device_));
    EXPECT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device_));
    device_ = nullptr;
    // Done instead of Wait: the removal has to complete both receives before it returns.
    ASSERT_TRUE(parked->Done());
    EXPECT_EQ(STATUS_SUCCESS, parked->Status());
    EXPECT_EQ(24u, parked->Information());
    ASSERT_TRUE(queued->Done());
    EXPECT_FALSE(NT_SUCCESS(queued->Status()));
    EXPECT_EQ(0u, queued->Information());
    EXPECT_EQ(threadsBefore_, platform::ClockTestRegisteredThreadCount()) << platform::ClockTestDescribeThreads();
    // The pool check of the fixture's tear-down sees every block back.
}

TEST_F(Infrared5631Test, ACancelledRemovalLeavesAPortThatReceives) {
    StartCard();
    EXPECT_EQ(STATUS_SUCCESS, pnp_.QueryRemoveDevice(device_));
    // A pending removal turns requests away, and the cancel has to undo that without a new start
    // of the card.
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, client_->Handshake());
    EXPECT_EQ(STATUS_SUCCESS, pnp_.CancelRemoveDevice(device_));
    EXPECT_EQ(STATUS_SUCCESS, client_->Handshake());
    const std::vector<sim::IrKeyCode> keys = PressAndReceive(kMceKey);
    ASSERT_EQ(1u, keys.size());
    EXPECT_TRUE(keys[0].SameKey(kMceKey));
}

} // namespace
} // namespace ocq::ir_test
