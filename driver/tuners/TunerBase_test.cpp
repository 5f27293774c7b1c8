/*
 * Checks the gate helper and the calling contract that tuner drivers inherit, using fakes in place
 * of demodulators, video adapter and hardware. The gate tests set one mode in a zeroed TunerConfig
 * and look at which fake was called and whose result came back. The contract tests go through
 * DispatchingTuner, a minimal driver whose tune operations record their name, their request and
 * the busy word as seen from inside the call. The static helpers are called directly, with a
 * locally owned busy word or a scripted demodulator.
 */
#include "driver/tuners/TunerBase.h"
#include "driver/tuners/TunerConfig.h"

#include "driver/demods/tests/FakeDemods.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using namespace ocq;
using test::FakeAnalogIfDemod;
using test::FakeDigitalDemod;
using test::RecordingVideoAdapter;

// -- Gate helper ---------------------------------------------------------

TEST(TunerGateTest, AnalogDemodGateForwardsOpenAndClose) {
    FakeAnalogIfDemod analog;
    // A failure code shows that the demodulator's own result is returned, for closing as well as
    // for opening; a plain success could also come from the helper's default branch.
    analog.gateResult = RES_BUS_FAILURE;
    TunerConfig config{};
    config.GateMode = TUNER_GATE_ANALOG_DEMOD;
    config.AnalogDemod = &analog;
    EXPECT_EQ(Tuner_SetGate(&config, nullptr, true), RES_BUS_FAILURE);
    EXPECT_EQ(Tuner_SetGate(&config, nullptr, false), RES_BUS_FAILURE);
    EXPECT_EQ(analog.gateCalls, (std::vector<bool>{true, false}));
}

TEST(TunerGateTest, DigitalDemodGateUses400kHz) {
    FakeDigitalDemod digital;
    TunerConfig config{};
    config.GateMode = TUNER_GATE_DIGITAL_DEMOD;
    config.DigitalDemod = &digital;
    EXPECT_EQ(Tuner_SetGate(&config, nullptr, true), RES_OK);
    // The fake keeps the speed next to the open flag, so a change of TUNER_GATE_BUS_SPEED_KHZ
    // shows up here.
    EXPECT_EQ(digital.gateCalls, (std::vector<FakeDigitalDemod::GateCall>{{true, 400}}));
}

TEST(TunerGateTest, VideoDecoderGateIgnoresTheAdaptersResult) {
    RecordingVideoAdapter video;
    // The adapter is made to refuse, yet the helper must report success; the recorded call proves
    // that the adapter was still reached.
    video.result = RES_NOT_SUPPORTED;
    TunerConfig config{};
    config.GateMode = TUNER_GATE_VIDEO_DECODER;
    EXPECT_EQ(Tuner_SetGate(&config, &video, true), RES_OK);
    ASSERT_EQ(video.calls.size(), 1u);
    EXPECT_EQ(video.calls[0].op, "SetAuxControl");
    EXPECT_EQ(video.calls[0].on, 1u);
}

TEST(TunerGateTest, AMissingGateObjectGives62AndNoGateDoesNothing) {
    // The zeroed record leaves both demodulator pointers null, and null is passed for the video
    // adapter, so each of the three modes lacks its object.
    TunerConfig config{};
    for (ULONG mode : {(ULONG)TUNER_GATE_ANALOG_DEMOD, (ULONG)TUNER_GATE_DIGITAL_DEMOD,
                       (ULONG)TUNER_GATE_VIDEO_DECODER}) {
        config.GateMode = mode;
        EXPECT_EQ(Tuner_SetGate(&config, nullptr, true), RES_WRONG_STATE) << mode;
    }
    // 4 and 0xFFFFFFFF are not gate modes; they take the same default branch as TUNER_GATE_NONE
    // and succeed without needing an object.
    for (ULONG mode : {(ULONG)TUNER_GATE_NONE, 4u, 0xFFFFFFFFu}) {
        config.GateMode = mode;
        EXPECT_EQ(Tuner_SetGate(&config, nullptr, true), RES_OK) << mode;
    }
}

// -- Shared parts of the tuner calling contract --------------------------

class DispatchingTuner : public CTunerBase {
public:
    RESULT Initialize() override { return RES_OK; }
    // Hands over this object's own busy word, which lets Note observe it while the dispatch is
    // still running.
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override {
        return DispatchTune(request, size, standard, &busy);
    }
    RESULT ScanAnalog(AnalogScanRequest*, ULONG, ULONG, ULONG*) override { return RES_OK; }
    RESULT GetCapabilities(ULONG, ULONG, ULONG*) override { return RES_OK; }
    RESULT GetDigitalStatus(ULONG, ULONG, ULONG*) override { return RES_OK; }
    RESULT GetAnalogStatus(ULONG, ULONG*) override { return RES_OK; }
    RESULT GetAnalogQuality(ULONG, ULONG*) override { return RES_OK; }
    RESULT TuneAnalogTv(TuneRequest* r) override { return Note("AnalogTv", r); }
    RESULT TuneFmRadio(TuneRequest* r) override { return Note("FmRadio", r); }
    RESULT TuneDigitalOfdm(TuneRequest* r) override { return Note("DigitalOfdm", r); }
    RESULT TuneVsbQam(TuneRequest* r) override { return Note("VsbQam", r); }
    RESULT SetPowerState(ULONG, ULONG) override { return RES_OK; }
    void AbortTuning() override {}
    RESULT TuneIsdbT(TuneRequest* r) override { return Note("IsdbT", r); }
    void SetScanFrequency(ULONG) override {}

    using CTunerBase::AnalogStatus;
    using CTunerBase::WaitWhileTuning;

    // Shared body of the tune operations. The request is copied by value because for DVB-C it is a
    // local of DispatchTune and is gone once Tune returns. The busy word has to be sampled here,
    // since it is back at 0 by the time the test can look.
    RESULT Note(const char* op, TuneRequest* r) {
        calls.push_back(op);
        lastRequest = *r;
        busyDuringCall = ReadAcquire(&busy);
        return RES_TUNE_STEP_FAILED;   // passed up unchanged
    }

    LONG volatile busy = 0;
    // Starts at -1, a value the busy word does not take here, so an operation that never ran
    // cannot pass for one that saw 0 or 1.
    LONG busyDuringCall = -1;
    std::vector<std::string> calls;
    TuneRequest lastRequest{};
};

// One standard with its exact request size in bytes, the operation expected to receive it and the
// busy word expected during that call.
struct DispatchCase {
    ULONG standard;
    ULONG size;
    const char* op;
    LONG busy;
};

class TuneDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(TuneDispatchTest, GoesToTheStandardsOperationWithTheBusyWordAroundDigitalOnes) {
    const DispatchCase& c = GetParam();
    DispatchingTuner tuner;
    TuneRequest request{};
    EXPECT_EQ(tuner.Tune(&request, c.size, c.standard), RES_TUNE_STEP_FAILED);
    EXPECT_EQ(tuner.calls, std::vector<std::string>{c.op});
    EXPECT_EQ(tuner.busyDuringCall, c.busy);
    // The operation returned a failure, so this also shows that the word is cleared when a tune
    // does not succeed.
    EXPECT_EQ(tuner.busy, 0);
    // A size that is not the standard's own is refused before any call.
    DispatchingTuner other;
    EXPECT_EQ(other.Tune(&request, c.size + 4, c.standard), RES_INVALID_ARG);
    EXPECT_TRUE(other.calls.empty());
}

// The five digital standards expect 1 and the two analog ones 0. ATSC and DVB-C share an operation
// but differ in size, 8 against 36 bytes, as do DVB-T and ISDB-T the other way round: one size,
// two operations.
INSTANTIATE_TEST_SUITE_P(
    Standards, TuneDispatchTest,
    ::testing::Values(DispatchCase{TUNER_STANDARD_ATSC, 8, "VsbQam", 1},
                      DispatchCase{TUNER_STANDARD_DVBC, 36, "VsbQam", 1},
                      DispatchCase{TUNER_STANDARD_DVBT, 44, "DigitalOfdm", 1},
                      DispatchCase{TUNER_STANDARD_DMBTH, 44, "DigitalOfdm", 1},
                      DispatchCase{TUNER_STANDARD_ISDBT, 44, "IsdbT", 1},
                      DispatchCase{TUNER_STANDARD_FM, 16, "FmRadio", 0},
                      DispatchCase{TUNER_STANDARD_ANALOG_TV, 16, "AnalogTv", 0}));

TEST(TuneDispatchTest, CableGetsACopyOfFrequencyAndModulationOnly) {
    DispatchingTuner tuner;
    TuneRequest request{};
    // Fills the nine words of the 36-byte cable request with 100 to 108. Only 100 and 101,
    // frequency and modulation, may arrive; 102 to 108 must be replaced by zeros.
    for (ULONG i = 0; i < 9; ++i) request.Words[i] = 100 + i;
    tuner.Tune(&request, 36, TUNER_STANDARD_DVBC);
    EXPECT_EQ(tuner.lastRequest.Words[0], 100u);
    EXPECT_EQ(tuner.lastRequest.Words[1], 101u);
    for (ULONG i = 2; i < 9; ++i) EXPECT_EQ(tuner.lastRequest.Words[i], 0u) << i;
}

TEST(TuneDispatchTest, NullRequestAndUnservedStandardsAreRefused) {
    DispatchingTuner tuner;
    TuneRequest request{};
    EXPECT_EQ(tuner.Tune(nullptr, 8, TUNER_STANDARD_ATSC), RES_NULL_ARG);
    // The standard is judged before the size, so these three give RES_NOT_SUPPORTED and not
    // RES_INVALID_ARG. The value 0x3 has two bits set and therefore names no single standard.
    EXPECT_EQ(tuner.Tune(&request, 88, TUNER_STANDARD_DVBS), RES_NOT_SUPPORTED);
    EXPECT_EQ(tuner.Tune(&request, 8, TUNER_STANDARD_ATSC_DC), RES_NOT_SUPPORTED);
    EXPECT_EQ(tuner.Tune(&request, 8, 0x3), RES_NOT_SUPPORTED);
    EXPECT_TRUE(tuner.calls.empty());
}

TEST(TunerBaseTest, ParameterSlotsAnswerWithTheSharedStub) {
    DispatchingTuner tuner;
    ULONG value = 0;
    EXPECT_EQ(tuner.GetParameter(8, &value, 4), RES_NOT_SUPPORTED);
    // The same call without an output: the missing pointer takes precedence over the unsupported
    // answer.
    EXPECT_EQ(tuner.GetParameter(8, nullptr, 4), RES_NULL_ARG);
    EXPECT_EQ(tuner.Reserved6(1, 2, &value), RES_NOT_SUPPORTED);
    EXPECT_EQ(tuner.Reserved6(1, 2, nullptr), RES_NULL_ARG);
}

// The word never clears, so the wait uses up its 30 sleeps of 100 ms, 3000 ms in all. The upper
// bound of 3100 ms rules out a thirty-first sleep.
TEST(TunerBaseTest, AStuckBusyWordIsWaitedFor3sOfVirtualTime) {
    COsDelay delay;
    LONG volatile busy = 1;
    const uint64_t start = platform::ClockNowNs();
    EXPECT_FALSE(DispatchingTuner::WaitWhileTuning(&busy, &delay));
    const uint64_t elapsedMs = (platform::ClockNowNs() - start) / 1000000;
    EXPECT_GE(elapsedMs, 3000u);
    EXPECT_LT(elapsedMs, 3100u);
    // With the word clear the loop ends on its first read, before any sleep.
    busy = 0;
    EXPECT_TRUE(DispatchingTuner::WaitWhileTuning(&busy, &delay));
}

TEST(TunerBaseTest, AnalogStatusMapsSignalAndFrequencyKinds) {
    FakeAnalogIfDemod demod;
    COsDelay delay;
    // A start value that no branch produces, so the 2 below must have been written by the call.
    ULONG out = 99;
    demod.locked = 1;
    EXPECT_EQ(DispatchingTuner::AnalogStatus(&demod, &delay, 0, FE_STATUS_ANALOG_SIGNAL, &out),
              RES_OK);
    EXPECT_EQ(out, 2u);
    demod.locked = 0;
    demod.afcResult = RES_BUS_FAILURE;   // the signal kind answers 0 whatever happened
    EXPECT_EQ(DispatchingTuner::AnalogStatus(&demod, &delay, 0, FE_STATUS_ANALOG_SIGNAL, &out),
              RES_OK);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(DispatchingTuner::AnalogStatus(&demod, &delay, 43000000, FE_STATUS_FREQUENCY,
                                             &out),
              RES_OK);
    EXPECT_EQ(out, 43000000u);
    // The same failing demodulator asked directly: forwarded kinds pass its error up, unlike the
    // signal kind above.
    EXPECT_EQ(DispatchingTuner::AnalogStatus(&demod, &delay, 0, FE_STATUS_LOCKED, &out),
              RES_BUS_FAILURE);
    EXPECT_EQ(DispatchingTuner::AnalogStatus(nullptr, &delay, 0, FE_STATUS_LOCKED, &out),
              RES_NULL_ARG);
    EXPECT_EQ(DispatchingTuner::AnalogStatus(&demod, nullptr, 0, FE_STATUS_LOCKED, &out),
              RES_NULL_ARG);
    EXPECT_EQ(DispatchingTuner::AnalogStatus(&demod, &delay, 0, FE_STATUS_LOCKED, nullptr),
              RES_NULL_ARG);
}

} // namespace
