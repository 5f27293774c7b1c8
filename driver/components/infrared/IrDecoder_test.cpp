// The infrared code decoder on a variant-1 decoder path over the chip model:
// creation limits, receiver set-up, codes from the modelled remote control
// through the chip's interrupt and event 68, sending through the chip's
// transmitter, and the power and tear-down rules.
#include <gtest/gtest.h>

#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "driver/components/infrared/IrCodeLayer.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/frame/os/PoolMemory.h"
#include "sim/decoder/DecoderIrBlock1.h"
#include "sim/infrared/RemoteControl.h"

namespace ocq::decoder_test {
namespace {

using sim::IrKeyCode;
using sim::IrProtocol;

// Both client callbacks land here, so seen keeps received codes (kind 1) and finished
// transmissions (kind 2) in arrival order. A test tells them apart by the first member of the
// pair.
struct Calls {
    std::vector<std::pair<ULONG, IrDecoderCode>> seen;
    static VOID Callback(ULONG kind, const IrDecoderCode* record, PVOID context) {
        // Storing *record by value lets a test check the code after the callback has returned,
        // whatever becomes of the pointer.
        static_cast<Calls*>(context)->seen.emplace_back(kind, *record);
    }
};

// All five fields count, so an expected code must also give the flag and customer. For protocols
// without a customer the expected value is 0.
bool Same(const IrDecoderCode& a, const IrDecoderCode& b) {
    return a.Protocol == b.Protocol && a.Address == b.Address && a.Command == b.Command && a.Flag == b.Flag &&
           a.Customer == b.Customer;
}

// IrDecoder_Create takes a zeroed table. The memory stays with the test, which frees it after
// Destroy has returned 0.
IrDecoderOps* NewTable() { return static_cast<IrDecoderOps*>(AllocZeroed(sizeof(IrDecoderOps))); }

// Each test starts with one open decoder on an opened chip but no client; Start registers one.
// Received frames and completed sends stay unseen until Dispatch runs the interrupt handling, so a
// test first acts on the chip model, then dispatches, then reads calls.
class IrDecoderTest : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        ASSERT_EQ(RES_OK, path.OpenChip());
        ir = NewTable();
        const IrDecoderParams params = {IR_DECODER_ID, 1, 1};
        ASSERT_EQ(RES_OK, IrDecoder_Create(ir, &params));
        path.params.IrDecoder = ir;
        ASSERT_EQ(RES_OK, ir->Open(ir, &path.params));
    }
    void TearDown() override {
        // A SetUp that stopped at OpenChip leaves ir null, and TearDown still runs then.
        if (ir) {
            // Destroy answers IRDEC_BUSY while the decoder is receiving, and many tests end that
            // way. Reset has to come first or the instance would stay registered and the table
            // would be freed under it.
            ir->Reset(ir);
            EXPECT_EQ(RES_OK, ir->Destroy(ir));
            FreeMemory(ir);
        }
        path.params.IrDecoder = nullptr;
        path.Destroy();
        DecoderChipTest::TearDown();
    }

    // The defaults give a client that both receives and sends. The client record lasts only for
    // this call, while calls, the context of both callbacks, belongs to the fixture and is still
    // there when Dispatch triggers them.
    RESULT Start(ULONG protocol, ULONG receive = 1, ULONG transmitMode = 2) {
        const IrDecoderClient client = {protocol, Calls::Callback, &calls, receive,
                                        Calls::Callback, &calls, transmitMode};
        return ir->StartReceive(ir, &client);
    }
    // The path's dispatcher thread after the chip raised its interrupt.
    void Dispatch() { ASSERT_EQ(RES_OK, InterruptUnit_Dispatch(path.unit, 0)); }
    sim::DecoderIrBlock1& Block() { return *path.rig.chip.Infrared(); }

    Decoder1PathRig path;
    IrDecoderOps* ir = nullptr;
    Calls calls;
};

// Instances are counted across the whole process, so the globals are reset before and after.
// Otherwise decoders left by another test would move the limit of 15.
TEST(IrDecoderCreate, ConfigurationValueAndInstanceLimit) {
    DecoderComponents_ResetGlobals();
    IrDecoderOps* tables[IR_DECODER_MAX_INSTANCES + 1] = {};
    IrDecoderParams params = {27000, 1, 1};
    tables[0] = NewTable();
    EXPECT_EQ(IRDEC_BAD_CONFIG, IrDecoder_Create(tables[0], &params));
    params.Id = IR_DECODER_ID_ALT;
    for (ULONG i = 0; i < IR_DECODER_MAX_INSTANCES; ++i) {
        // Table 0 is already allocated and was refused once for the value 27000. Using it again
        // shows that a failed creation leaves the table fit for another try.
        if (!tables[i]) tables[i] = NewTable();
        ASSERT_EQ(RES_OK, IrDecoder_Create(tables[i], &params)) << i;
    }
    tables[IR_DECODER_MAX_INSTANCES] = NewTable();
    EXPECT_EQ(IRDEC_NO_INSTANCE, IrDecoder_Create(tables[IR_DECODER_MAX_INSTANCES], &params));
    // Not open yet: operations that need the chip say so.
    ULONG state = 0;
    EXPECT_EQ(IRDEC_NOT_OPEN, tables[0]->GetPowerState(tables[0], &state));
    for (ULONG i = 0; i < IR_DECODER_MAX_INSTANCES; ++i) EXPECT_EQ(RES_OK, tables[i]->Destroy(tables[i]));
    // A destroyed table is no decoder any more; its entry is free again.
    IrDecoderOps copy = *tables[0];
    copy.State = tables[1]; // any non-null state
    EXPECT_EQ(IRDEC_NOT_REGISTERED, copy.Destroy(&copy));
    // This is the table refused as the sixteenth; it succeeds now because the destroyed instances
    // gave their places back.
    EXPECT_EQ(RES_OK, IrDecoder_Create(tables[IR_DECODER_MAX_INSTANCES], &params));
    EXPECT_EQ(RES_OK, tables[IR_DECODER_MAX_INSTANCES]->Destroy(tables[IR_DECODER_MAX_INSTANCES]));
    for (IrDecoderOps* t : tables) FreeMemory(t);
    DecoderComponents_ResetGlobals();
}

TEST_F(IrDecoderTest, StartReceiveConfiguresAndArmsTheReceiver) {
    EXPECT_EQ(IRDEC_ALREADY_OPEN, ir->Open(ir, &path.params));
    // Receiving is enabled without a receive callback, which is refused even though the transmit
    // callback is set. The valid Start that follows shows the refusal leaves nothing behind.
    const IrDecoderClient noCallback = {IR_PROTOCOL_RC5, nullptr, nullptr, 1, Calls::Callback, &calls, 0};
    EXPECT_EQ(IRDEC_NULL, ir->StartReceive(ir, &noCallback));
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC5));
    std::vector<uint8_t> config;
    for (uint16_t r = 0x0540; r < 0x0548; ++r) config.push_back(path.Reg(r));
    // The divider is stored low byte first: 0xBC, 0x01 is 0x01BC, or 444. The bit time is 8 and
    // each of the three window bytes is 0x20.
    EXPECT_EQ(config, (std::vector<uint8_t>{0x01, 0xBC, 0x01, 0x08, 0x20, 0x20, 0x20, 0x04}));
    EXPECT_TRUE(Block().Armed());
    PVOID records[2] = {};
    ASSERT_EQ(RES_OK, ir->GetCapabilities(ir, records));
    auto* caps = static_cast<IrDecoderCapabilities*>(records[0]);
    EXPECT_EQ(caps->Size, 40u);
    EXPECT_EQ(caps->MaxInstances, 15u);
    ASSERT_EQ(caps->ProtocolCount, 3u);
    // The list ends with the long mode 6 form; the short form, 258, is received but not listed as
    // a capability.
    EXPECT_EQ(caps->Protocols[2], IR_PROTOCOL_RC6_MODE6_LONG);
    // Receiving: Destroy refuses.
    EXPECT_EQ(IRDEC_BUSY, ir->Destroy(ir));
}

TEST_F(IrDecoderTest, RemoteCodesReachTheClient) {
    sim::RemoteControl remote(Block());
    struct Case {
        ULONG configured;
        IrKeyCode key;
        IrDecoderCode expected; // flag filled from the press
    };
    // The two records order their fields differently: the key has customer, address, command,
    // while IrDecoderCode has address, command, flag, customer. In the last row 0x1234 therefore
    // comes first in the key and last in the expected code.
    const Case cases[] = {
        {IR_PROTOCOL_RC5, {IrProtocol::Rc5, 0, 5, 12}, {256, 5, 12, 0, 0}},
        {IR_PROTOCOL_RC6_MODE0, {IrProtocol::Rc6Mode0, 0, 0x12, 0x34}, {257, 0x12, 0x34, 0, 0}},
        {IR_PROTOCOL_RC6_MODE6_LONG, {IrProtocol::Rc6Mode6Long, 0x1234, 0x05, 0x2A}, {259, 0x05, 0x2A, 0, 0x1234}},
    };
    for (const Case& c : cases) {
        // The receiver is started before each press, since a frame is only latched by an armed
        // receiver, and stopped afterwards so that the next Start sets up its own protocol.
        for (int press = 0; press < 2; ++press) {
            calls.seen.clear();
            ASSERT_EQ(RES_OK, Start(c.configured));
            const IrKeyCode sent = remote.Press(c.key);
            Dispatch();
            ASSERT_EQ(calls.seen.size(), 1u) << c.configured;
            IrDecoderCode expected = c.expected;
            // RC-5's flag reads the toggle's sample pair 10 as 1, which is
            // the pair a cleared toggle leaves.
            expected.Flag = c.configured == IR_PROTOCOL_RC5 ? !sent.toggle : sent.toggle;
            EXPECT_EQ(calls.seen[0].first, 1u);
            EXPECT_TRUE(Same(calls.seen[0].second, expected))
                << c.configured << " got " << calls.seen[0].second.Address << "/" << calls.seen[0].second.Command
                << " flag " << calls.seen[0].second.Flag << " customer " << calls.seen[0].second.Customer;
            EXPECT_TRUE(Block().Armed()) << "re-armed after the frame";
            ASSERT_EQ(RES_OK, ir->StopReceive(ir));
        }
    }
}

// The receiver samples at the period its configuration sets: the board's
// value (32110) gives the protocols' half-bit times; the other value
// (24576) divides this chip's clock otherwise, and a remote's frames come
// out as samples no protocol reads: dropped, the receiver re-armed.
TEST_F(IrDecoderTest, TheReceiverSamplesAtThePeriodItsConfigurationSets) {
    sim::RemoteControl remote(Block());
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC6_MODE0));
    EXPECT_EQ(Block().SamplePeriodUs(), 445u) << "RC-6 unit";
    ASSERT_EQ(RES_OK, ir->StopReceive(ir));
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC5));
    EXPECT_EQ(Block().SamplePeriodUs(), 890u) << "RC-5 half bit";
    ASSERT_EQ(RES_OK, ir->StopReceive(ir));

    // The configuration value is given at creation, so changing it takes a new instance. It is
    // built in the same table, which lets TearDown release it through ir as usual.
    ir->Reset(ir);
    ASSERT_EQ(RES_OK, ir->Destroy(ir));
    const IrDecoderParams other = {IR_DECODER_ID_ALT, 1, 1};
    ASSERT_EQ(RES_OK, IrDecoder_Create(ir, &other));
    ASSERT_EQ(RES_OK, ir->Open(ir, &path.params));
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC6_MODE0));
    // The period scales with the configuration value: 445 x 24576 / 32110 is about 341. A six-unit
    // RC-6 leader of 2670 microseconds then spans nearly eight samples instead of six.
    EXPECT_EQ(Block().SamplePeriodUs(), 341u);
    remote.Press({IrProtocol::Rc6Mode0, 0, 1, 2});
    Dispatch();
    EXPECT_TRUE(calls.seen.empty());
    // One latched frame proves that the chip did receive the press, so the empty list means the
    // decoder dropped it.
    EXPECT_EQ(Block().FramesLatched(), 1u);
    EXPECT_TRUE(Block().Armed());
}

TEST_F(IrDecoderTest, UndecodableFramesAreDroppedAndTheReceiverRearmed) {
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC6_MODE0));
    // Leader, start bit, then mode bits 0 0 1 (pairs 01 01 10).
    std::vector<uint8_t> samples = {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1};
    // Eight more 01 pairs, each a zero bit, bring the frame to 36 samples. Its mode bits read as
    // 1, which is neither mode 0 nor mode 6.
    for (int i = 0; i < 16; ++i) samples.push_back(i % 2);
    ASSERT_TRUE(Block().ReceiveSamples(samples));
    // Marking after Start leaves its own arming write out, so the single 1 written to 0x0557 can
    // only be the re-arm.
    const size_t mark = path.rig.WriteCount();
    Dispatch();
    EXPECT_TRUE(calls.seen.empty());
    EXPECT_EQ(path.WritesTo(0x0557, mark), (std::vector<uint8_t>{1}));
    EXPECT_TRUE(Block().Armed());

    // The chip's receive error: no code either.
    Block().SetReceiveError(true);
    sim::RemoteControl remote(Block());
    remote.Press({IrProtocol::Rc6Mode0, 0, 1, 2});
    Dispatch();
    EXPECT_TRUE(calls.seen.empty());
    EXPECT_TRUE(Block().Armed());
    Block().SetReceiveError(false);
    remote.Press({IrProtocol::Rc6Mode0, 0, 1, 2});
    Dispatch();
    // Exactly one code in total: the same key decodes once the error is gone, and neither dropped
    // frame turns up late.
    EXPECT_EQ(calls.seen.size(), 1u);
}

TEST_F(IrDecoderTest, TransmitSendsWhatTheChipDecodes) {
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC5));
    // An unsendable protocol: nothing reaches the data or the trigger and
    // the transmitter stays free.
    size_t mark = path.rig.WriteCount();
    IrDecoderCode shortForm = {IR_PROTOCOL_RC6_MODE6_SHORT, 1, 2, 0, 3};
    EXPECT_EQ(IRTX_WRITE_FAILED, ir->Transmit(ir, &shortForm));
    // Writes to the configuration registers below 0x055F are tolerated; the data and the trigger
    // must stay untouched.
    for (const sim::RegisterWrite& w : path.rig.WritesSince(mark)) EXPECT_LT(w.reg, 0x055F) << w.reg;
    EXPECT_TRUE(Block().Transmissions().empty());

    mark = path.rig.WriteCount();
    const IrDecoderCode rc5 = {IR_PROTOCOL_RC5, 5, 12, 1, 0};
    ASSERT_EQ(RES_OK, ir->Transmit(ir, &rc5));
    std::vector<uint16_t> regs;
    std::vector<uint8_t> data;
    for (const sim::RegisterWrite& w : path.rig.WritesSince(mark)) {
        regs.push_back(w.reg);
        if (w.reg >= 0x055F && w.reg < 0x056F) data.push_back(w.value);
    }
    // Seven configuration bytes, five data bytes, then the trigger. The trigger must come last
    // because it starts sending whatever the data registers hold.
    const std::vector<uint16_t> expectedRegs = {0x0558, 0x0559, 0x055A, 0x055B, 0x055C, 0x055D, 0x055E,
                                                0x055F, 0x0560, 0x0561, 0x0562, 0x0563, 0x056F};
    EXPECT_EQ(regs, expectedRegs);
    // Header 10101, address 00101, command 001100, each bit as 01 (1) or 10 (0).
    EXPECT_EQ(data, (std::vector<uint8_t>{27, 0xAD, 0x33, 0x4B, 0x40}));
    auto sent = Block().Transmissions();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].decoded);
    EXPECT_EQ(sent[0].code.protocol, IrProtocol::Rc5);
    EXPECT_EQ(sent[0].code.address, 5u);
    EXPECT_EQ(sent[0].code.command, 12u);

    // Busy until the chip's transmit-done event.
    EXPECT_EQ(IRDEC_BUSY, ir->Transmit(ir, &rc5));
    Dispatch();
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_EQ(calls.seen[0].first, 2u);
    EXPECT_TRUE(Same(calls.seen[0].second, rc5));

    // RC-6 codes round-trip through the chip's decoder too.
    const IrDecoderCode mode0 = {IR_PROTOCOL_RC6_MODE0, 0x12, 0x34, 1, 0};
    ASSERT_EQ(RES_OK, ir->Transmit(ir, &mode0));
    Dispatch();
    const IrDecoderCode mode6 = {IR_PROTOCOL_RC6_MODE6_LONG, 0x05, 0x2A, 1, 0x1234};
    ASSERT_EQ(RES_OK, ir->Transmit(ir, &mode6));
    Dispatch();
    sent = Block().Transmissions();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(sent[1].decoded && sent[2].decoded);
    EXPECT_EQ(sent[1].code.protocol, IrProtocol::Rc6Mode0);
    EXPECT_EQ(sent[1].code.address, 0x12u);
    EXPECT_EQ(sent[1].code.command, 0x34u);
    EXPECT_TRUE(sent[1].code.toggle);
    EXPECT_EQ(sent[2].code.protocol, IrProtocol::Rc6Mode6Long);
    EXPECT_EQ(sent[2].code.customer, 0x1234u);
    EXPECT_EQ(sent[2].code.address, 0x05u);
    EXPECT_EQ(sent[2].code.command, 0x2Au);
    // The data fills 0x055F to 0x056E completely, the most that fits before the trigger at 0x056F.
    EXPECT_EQ(sent[2].data.size(), 16u);

    // A chip that refuses the writes: the send fails and frees the transmitter.
    Block().SetNak(true);
    EXPECT_EQ(IRTX_WRITE_FAILED, ir->Transmit(ir, &mode0));
    Block().SetNak(false);
    // Success rather than IRDEC_BUSY shows the failed send released the transmitter. This send is
    // never dispatched, so TearDown also covers destroying a decoder after Reset with a
    // transmission unfinished.
    EXPECT_EQ(RES_OK, ir->Transmit(ir, &rc5));
}

TEST_F(IrDecoderTest, TransmitNeedsTransmitMode) {
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC5, 1, 0));
    const IrDecoderCode rc5 = {IR_PROTOCOL_RC5, 1, 1, 0, 0};
    EXPECT_EQ(IRDEC_TX_DISABLED, ir->Transmit(ir, &rc5));
    const IrDecoderCode other = {300, 1, 1, 0, 0};
    // Both faults apply here, an unknown protocol and disabled sending, and the protocol error
    // wins because it is checked first. Protocol 258 passes this check and fails later, in the
    // transmit layer.
    EXPECT_EQ(IRDEC_BAD_PROTOCOL, ir->Transmit(ir, &other));
}

TEST_F(IrDecoderTest, SuspendAndResumeRearmOnlyAnArmedReceiver) {
    // The second pass registers a client with receiving off: resume must restore its configuration
    // too, but must not arm the receiver.
    for (ULONG receive : {1u, 0u}) {
        ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC6_MODE6_LONG, receive));
        ASSERT_EQ(RES_OK, ir->SetPowerState(ir, 3));
        ULONG state = 0;
        ASSERT_EQ(RES_OK, ir->GetPowerState(ir, &state));
        EXPECT_EQ(state, 3u);
        // The chip lost its settings while the card slept.
        path.rig.chip.SetRegister(0x0540, 0);
        const size_t mark = path.rig.WriteCount();
        ASSERT_EQ(RES_OK, ir->SetPowerState(ir, 0));
        EXPECT_EQ(path.Reg(0x0540), 1u);
        EXPECT_EQ(path.WritesTo(0x0557, mark), receive ? std::vector<uint8_t>{1} : std::vector<uint8_t>{})
            << receive;
        EXPECT_EQ(IRDEC_BAD_POWER_STATE, ir->SetPowerState(ir, 7));
        ASSERT_EQ(RES_OK, ir->StopReceive(ir));
    }
}

// A set-up that fails on the bus must not leave the client half registered: the same Start has to
// succeed as soon as the chip answers again.
TEST_F(IrDecoderTest, RefusedWritesFailTheReceiverSetUp) {
    Block().SetNak(true);
    EXPECT_EQ(IRRX_WRITE_FAILED, Start(IR_PROTOCOL_RC5));
    Block().SetNak(false);
    ASSERT_EQ(RES_OK, Start(IR_PROTOCOL_RC5));
}

} // namespace
} // namespace ocq::decoder_test
