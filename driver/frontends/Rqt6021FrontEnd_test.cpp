// The RQT6021 front ends configured from the tuner record: what the option
// bytes choose per type, the power-up worker and its sequencing with the
// other operations, the switch pin per standard, capabilities, parameters
// and FM status; and a tune through the front end down to the chip model.
#include "driver/frontends/tests/Rqt6021FrontEndBench.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/FrontEndFmStatus.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ocq::test {
namespace {

using Entries = std::vector<std::string>;

// The helpers search the bench's log, a list of text entries in the order they were written. Tests
// prove sequencing by comparing the positions of two entries.
class Rqt6021FrontEndTest : public frame_test::PoolCheckedTest {
protected:
    // The request is value-initialised, so the words after the frequency are zero unless a test
    // fills them in.
    static TuneRequest Request(ULONG frequency) {
        TuneRequest request{};
        request.Words[0] = frequency;
        return request;
    }
    static bool Contains(const Entries& entries, const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    // An absent entry yields the size of the list and so counts as later than the entries present.
    // An order check therefore also needs its second entry to be in the log to mean anything.
    static size_t IndexOf(const Entries& entries, const std::string& entry) {
        return (size_t)(std::find(entries.begin(), entries.end(), entry) - entries.begin());
    }
};

// Option byte 0 decides which demodulators exist, and that in turn decides the gate. Byte 0x31 is
// analog TV (0x20), FM (0x10) and ATSC (0x01), so both demodulators are built. Byte 0x41 has no
// analog standard, so the tuner is reached through the digital demodulator.
TEST_F(Rqt6021FrontEndTest, Type69OptionsChooseTheStandardsAndTheChips) {
    struct Case {
        std::vector<UCHAR> options;
        ULONG force;
        ULONG mask;
        bool digital;
        bool analog;
        ULONG gate;
    } cases[] = {
        {{}, 0, 0x21, true, true, TUNER_GATE_ANALOG_DEMOD},        // no options: the default mask
        {{0x31}, 0, 0x31, true, true, TUNER_GATE_ANALOG_DEMOD},
        {{0x31}, 0x20, 0x20, false, true, TUNER_GATE_ANALOG_DEMOD}, // forced: analog TV only
        {{0x41}, 0, 0x41, true, false, TUNER_GATE_DIGITAL_DEMOD},   // ATSC + digital cable
    };
    for (const Case& c : cases) {
        Rqt6021FrontEndBench b(69, c.options);
        // The setting has to be in the registry before Make, because the front end reads it while
        // it is constructed. Forcing 0x20 over an option byte of 0x31 drops the ATSC bit, which is
        // why that row expects no digital demodulator.
        if (c.force) b.registry.values[{"Parameters", "ForceTunerConfig"}] = c.force;
        auto frontEnd = b.Make();
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(1u, frontEnd->Status());
        EXPECT_EQ(c.mask, frontEnd->GetSupportedStandards());
        EXPECT_EQ(c.digital, frontEnd->DigitalDemod() != nullptr);
        EXPECT_EQ(c.analog, frontEnd->AnalogDemod() != nullptr);
        EXPECT_EQ(c.gate, frontEnd->TunerRecord().GateMode);
        if (c.digital) {
            EXPECT_EQ(RQT6021_FE_DEMOD_VSB_A, b.digitalClass);
        }
    }
    // Without the decoder chip's bus handle there is no IF demodulator and the
    // tuner is reached through the digital demodulator.
    Rqt6021FrontEndBench b(69, {0x31});
    b.withDecoderBus = false;
    auto frontEnd = b.Make();
    EXPECT_EQ(nullptr, frontEnd->AnalogDemod());
    EXPECT_EQ((ULONG)TUNER_GATE_DIGITAL_DEMOD, frontEnd->TunerRecord().GateMode);
}

// Byte 4 of the type 48 rows carries two fields. 0x27 gives bandwidth 7 from its low nibble and
// gate 1 from bits 5-6; 0x46 gives bandwidth 6 and gate 2. A reset line of 40 is above 31 and
// becomes 255. Byte 2 is 0x3F in most rows, yet its bit 5 sets AltSynthesizer only for types 55,
// 48 and 62.
TEST_F(Rqt6021FrontEndTest, OptionBytesFillTheTunerRecordAndTheDemodulatorBlock) {
    struct Case {
        USHORT type;
        std::vector<UCHAR> options;
        ULONG analogKind, digitalKind, gate, altSynthesizer;
        ULONG outputMode, bandwidth;
        UCHAR resetPin;
        UCHAR digitalClass;
        bool standAlone;
    } cases[] = {
        {69, {0x21, 0x3F, 0x3F}, 3, 5, 0, 0, 12, 0, 0, RQT6021_FE_DEMOD_VSB_A, false},
        {55, {0x21, 0x3F, 0x3F}, 3, 5, 0, 1, 12, 0, 255, RQT6021_FE_DEMOD_VSB_B, false},
        {63, {0x21, 0x3F, 0x3F, 7}, 6, 5, 0, 0, 12, 0, 7, RQT6021_FE_DEMOD_VSB_B, true},
        {64, {0x01, 0x3F, 0x3F, 40}, 6, 5, 1, 0, 12, 0, 255, RQT6021_FE_DEMOD_VSB_A, true},
        {48, {0x22, 0x3F, 0x3F, 3, 0x27}, 3, 2, 1, 1, 11, 7, 3, RQT6021_FE_DEMOD_RQD4080, false},
        {48, {0x02, 0x3F, 0x00, 3, 0x46}, 3, 2, 2, 0, 11, 6, 3, RQT6021_FE_DEMOD_RQD4080, false},
        {62, {0x22, 0x3F, 0x3F, 0xFF, 0x08}, 6, 2, 3, 1, 11, 8, 255, RQT6021_FE_DEMOD_RQD4080, true},
        {62, {0x02}, 6, 2, 1, 0, 11, 0, 255, RQT6021_FE_DEMOD_RQD4080, true},
    };
    for (const Case& c : cases) {
        Rqt6021FrontEndBench b(c.type, c.options);
        auto frontEnd = b.Make();
        SCOPED_TRACE(testing::Message() << c.type << " " << (int)c.options[0]);
        ASSERT_EQ(1u, frontEnd->Status());
        const TunerConfig& tuner = frontEnd->TunerRecord();
        EXPECT_EQ(c.analogKind, tuner.AnalogDemodKind);
        EXPECT_EQ(c.digitalKind, tuner.DigitalDemodKind);
        EXPECT_EQ(c.gate, tuner.GateMode);
        EXPECT_EQ(c.altSynthesizer, tuner.AltSynthesizer);
        EXPECT_EQ(1u, tuner.ScanSupported);
        // 0x3F sets all the bits of byte 2 that are in use, so the two-bit field reads 3 and the
        // single flags read 1. The size is tested first because the last row has only one option
        // byte.
        if (c.options.size() > 2 && c.options[2] == 0x3F) {
            EXPECT_EQ(3, tuner.OptionBits);
            EXPECT_EQ(1u, tuner.OptionFlag);
            EXPECT_EQ(1u, tuner.FmOption);
            if (frontEnd->AnalogDemod()) {
                EXPECT_EQ(1u, b.ifBoardFlag);
            }
        }
        const DemodBoardConfig& board = frontEnd->DemodBoard();
        EXPECT_EQ(c.outputMode, board.IfSetting);
        EXPECT_EQ(c.bandwidth, board.Bandwidth);
        EXPECT_EQ(c.resetPin, board.ResetPin);
        // None of the option bytes in these rows alters the remaining fields of the block, so a
        // single expectation serves the whole table.
        EXPECT_EQ(1, board.Flag);
        EXPECT_EQ(1u, board.SwitchLevel);
        EXPECT_EQ(DEMOD_NO_PIN, board.SwitchPin);
        EXPECT_EQ(DEMOD_NO_PIN, board.PowerDownPin);
        EXPECT_EQ(c.digitalClass, b.digitalClass);
        // The bench learns which IF creator was used only when one is called, so the flag is
        // compared only where a demodulator exists.
        if (frontEnd->AnalogDemod()) {
            EXPECT_EQ(c.standAlone, b.ifStandAlone);
        }
    }
}

// The low six bits are the pin and the top two are the levels: 0x85 is pin 5 with bit 7 set, 0xC5
// is pin 5 with both bits, and 0x25 is 37 and so no pin. For type 69, 0x45 gives FM and TV level 1
// from bit 6 and digital level 0 from bit 7. For type 55, 0xC5 first gives 1/0/0 and then 0/0/1,
// the later rule overwriting the earlier.
TEST_F(Rqt6021FrontEndTest, TheSwitchPinOptionSetsThePinLevelsByType) {
    struct Case {
        USHORT type;
        UCHAR option;
        UCHAR pin;
        UCHAR fm, tv, digital;
    } cases[] = {
        {69, 0x3F, 255, 0, 0, 1}, {69, 0x25, 255, 0, 0, 1},   // 32 and above: no pin
        {69, 0x45, 5, 1, 1, 0},   {69, 0x85, 5, 0, 0, 1},
        {55, 0x85, 5, 1, 0, 0},   {55, 0xC5, 5, 0, 0, 1},     // bit 6 wins
        {48, 0x05, 5, 0, 1, 1},   {48, 0x45, 5, 0, 0, 1},
        {64, 0xC5, 5, 1, 0, 0},   {62, 0x45, 5, 0, 1, 1},     // bit 6 has no effect
    };
    for (const Case& c : cases) {
        Rqt6021FrontEndBench b(c.type, {0x21, c.option});
        auto frontEnd = b.Make();
        SCOPED_TRACE(testing::Message() << c.type << " " << (int)c.option);
        EXPECT_EQ(c.pin, frontEnd->SwitchPin());
        EXPECT_EQ(c.fm, frontEnd->PinLevel(RQT6021_FE_LEVEL_FM));
        EXPECT_EQ(c.tv, frontEnd->PinLevel(RQT6021_FE_LEVEL_ANALOG_TV));
        EXPECT_EQ(c.digital, frontEnd->PinLevel(RQT6021_FE_LEVEL_DIGITAL));
    }
}

TEST_F(Rqt6021FrontEndTest, AnOptionByteWithoutAPinLeavesTheGpioAlone) {
    Rqt6021FrontEndBench b(69, {0x21, 0x3F});
    b.fakeTuner = true;
    // The marker is placed before Make, so a GPIO write during construction would show up as well
    // as one from the tune.
    b.gpio.lastBank = 99;
    auto frontEnd = b.Make();
    TuneRequest request = Request(175250000);
    EXPECT_EQ(RES_OK, frontEnd->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ(99u, b.gpio.lastBank) << "no direction was written";
    EXPECT_EQ(0, b.gpio.lastPin);
}

// Pin option 0x45 is chosen because it gives analog TV and digital different levels in both types:
// 1 and 0 for type 69, 0 and 1 for type 48. A switch to the wrong level is therefore visible.
TEST_F(Rqt6021FrontEndTest, TheSwitchPinFollowsStandardChangesAndStandbyForgetsInTheAtscTypes) {
    struct Case {
        USHORT type;
        ULONG digital;
        int pinWritesAfterStandby;
    } cases[] = {{69, TUNER_STANDARD_ATSC, 1}, {48, TUNER_STANDARD_DVBT, 0}};
    for (const Case& c : cases) {
        const UCHAR standards = c.digital == TUNER_STANDARD_ATSC ? 0x21 : 0x22;
        Rqt6021FrontEndBench b(c.type, {standards, 0x45});
        b.fakeTuner = true;
        auto frontEnd = b.Make();
        // Type 48 powers up from construction on the worker. That has to end before the pin is
        // watched, or its own GPIO writes could be counted as those of a tune.
        ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
        std::vector<std::pair<UCHAR, UCHAR>> pins;
        auto tune = [&](ULONG standard) {
            // 0xEE is not a possible switch pin, since pins stay below 32. If it is still there
            // after the tune, the pin was not driven, and nothing is recorded.
            b.gpio.lastPin = b.gpio.lastLevel = 0xEE;
            TuneRequest request = Request(175250000);
            frontEnd->Tune(&request, TuneRequestSize(standard), standard);
            if (b.gpio.lastPin != 0xEE) pins.push_back({b.gpio.lastPin, b.gpio.lastLevel});
        };
        tune(TUNER_STANDARD_ANALOG_TV);
        tune(TUNER_STANDARD_ANALOG_TV);
        EXPECT_EQ(1u, pins.size()) << c.type << ": twice the same standard drives the pin once";
        tune(c.digital);
        EXPECT_EQ(2u, pins.size());
        EXPECT_EQ(frontEnd->PinLevel(RQT6021_FE_LEVEL_DIGITAL), pins.back().second);
        EXPECT_EQ(RES_OK, frontEnd->SetPowerState(3, FE_PART_ALL));
        tune(c.digital);
        // After standby, type 69 has forgotten its standard and drives the pin again for the same
        // one, making 2 + 1 = 3 writes. Type 48 still remembers it and stays at 2.
        EXPECT_EQ(2u + c.pinWritesAfterStandby, pins.size()) << c.type;
        EXPECT_EQ(c.digital, frontEnd->CurrentStandard());
    }
}

// The whole power-up's initialisation drives the switch pin to 1, and the
// tuner then re-tunes its last request: the pin must stand at that
// standard's level again, also where the front end keeps its standard
// across standby and the next tune of it drives nothing.
TEST_F(Rqt6021FrontEndTest, AWholePowerUpPutsTheSwitchPinBackToTheLastTunedStandard) {
    struct Case {
        USHORT type;
        UCHAR standards, pinOption;
        ULONG standard;
    } cases[] = {
        {48, 0x32, 0x05, TUNER_STANDARD_FM},          // FM 0, TV and DVB-T 1
        {62, 0x32, 0x85, TUNER_STANDARD_ANALOG_TV},   // bit 7: FM 1, TV and DVB-T 0
        {69, 0x31, 0x85, TUNER_STANDARD_ANALOG_TV},   // FM and TV 0, ATSC 1
    };
    for (const Case& c : cases) {
        Rqt6021FrontEndBench b(c.type, {c.standards, c.pinOption});
        b.fakeTuner = true;
        auto frontEnd = b.Make();
        SCOPED_TRACE(c.type);
        ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
        const UCHAR level = frontEnd->PinLevel(c.standard == TUNER_STANDARD_FM ? RQT6021_FE_LEVEL_FM
                                                                               : RQT6021_FE_LEVEL_ANALOG_TV);
        // The standard's level must be 0 for the test to prove anything: initialisation leaves the
        // pin at 1, so a standard with level 1 would look restored even if nothing had put the pin
        // back.
        ASSERT_EQ(0, level);
        TuneRequest request = Request(c.standard == TUNER_STANDARD_FM ? 89400000 : 175250000);
        ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 16, c.standard));
        ASSERT_EQ(level, b.gpio.lastLevel);
        ASSERT_EQ(RES_OK, frontEnd->SetPowerState(3, FE_PART_ALL));
        ASSERT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
        // The pin is restored in the course of the power-up, so the worker has to finish before
        // the GPIO state is read.
        ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
        EXPECT_EQ(5, b.gpio.lastPin);
        EXPECT_EQ(level, b.gpio.lastLevel) << "the tuner's re-tune runs on the standard's path";
        // Type 69 drives the pin again here because standby cleared its standard, while a type
        // that kept its standard leaves the pin alone. The level has to be right either way.
        ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 16, c.standard));
        EXPECT_EQ(level, b.gpio.lastLevel);
    }
}

// SetPowerState returns as soon as the worker has been started, and the front end already counts
// as powered. The tune issued straight afterwards must hold back until the tuner has finished, as
// touching the chip in the middle of its initialisation would mix two sequences on the bus.
TEST_F(Rqt6021FrontEndTest, AWholePowerUpRunsOnTheWorkerAndATuneWaitsForIt) {
    Rqt6021FrontEndBench b(69, {0x21});
    b.fakeTuner = true;
    b.fakePowerUpMs = 300;
    auto frontEnd = b.Make();
    EXPECT_EQ(0, b.os.threadStarts.load()) << "type 69 powers up when asked to";

    EXPECT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(1, b.os.threadStarts.load());
    EXPECT_TRUE(frontEnd->Powered());
    TuneRequest request = Request(175250000);
    EXPECT_EQ(RES_OK, frontEnd->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    const Entries log = b.log.Entries();
    ASSERT_TRUE(Contains(log, "SetPowerState 0 4294967295 on a worker"));
    // The number after "Tune" is the standard, 32 being analog TV. Its entry has to come after the
    // one that closes the power-up.
    EXPECT_LT(IndexOf(log, "SetPowerState 0 4294967295 done"), IndexOf(log, "Tune 32"));
    EXPECT_TRUE(frontEnd->Worker().Waited());

    // Powered already: nothing more, and no thread.
    EXPECT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_DIGITAL));
    EXPECT_EQ(1, b.os.threadStarts.load());
}

// Mask 1 is the analog part. Type 69 passes it to the tuner on the calling thread and does not
// become powered, so a later whole power-up still runs. Type 62 treats a power-up with any mask as
// a reason to start the worker, and is powered afterwards.
TEST_F(Rqt6021FrontEndTest, APartialPowerUpGoesToTheTunerExceptInType62) {
    for (USHORT type : {69, 62}) {
        Rqt6021FrontEndBench b(type, {0x21});
        b.fakeTuner = true;
        auto frontEnd = b.Make();
        EXPECT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ANALOG));
        ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
        const Entries log = b.log.Entries();
        if (type == 69) {
            EXPECT_EQ(0, b.os.threadStarts.load());
            EXPECT_TRUE(Contains(log, "SetPowerState 0 1 on the caller"));
            EXPECT_FALSE(frontEnd->Powered());
        } else {
            // One thread start in total means that construction of type 62 started none and the
            // worker seen here belongs to the call above.
            EXPECT_EQ(1, b.os.threadStarts.load());
            EXPECT_TRUE(Contains(log, "SetPowerState 0 1 on a worker"));
            EXPECT_TRUE(frontEnd->Powered());
            // A single part asks the audio decoder for the FM clock first.
            EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{8, 1}}), b.fmAudio.values);
        }
    }
}

// With no thread to run it, the power-up is done inside the call, so the caller receives the
// tuner's own result instead of RES_OK. RES_WRONG_STATE is used here to make that result
// recognisable.
TEST_F(Rqt6021FrontEndTest, AThreadThatDoesNotStartMakesThePowerUpSynchronous) {
    Rqt6021FrontEndBench b(69, {0x21});
    b.fakeTuner = true;
    b.fakePowerUpResult = RES_WRONG_STATE;
    b.os.refuseThreadStarts = true;
    auto frontEnd = b.Make();
    EXPECT_EQ(RES_WRONG_STATE, frontEnd->SetPowerState(0, FE_PART_ALL));
    EXPECT_TRUE(Contains(b.log.Entries(), "SetPowerState 0 4294967295 on the caller"));
    // The busy flag must be cleared on this path too, or later operations would wait for a worker
    // that does not exist.
    EXPECT_FALSE(frontEnd->Worker().Busy());
}

// A failed power-up must not leave the front end marked as powered, because a powered front end
// answers further power-ups with RES_OK and does nothing. Both paths are run, since each records
// the failure in its own place.
TEST_F(Rqt6021FrontEndTest, APowerUpWhoseTunerFailedIsTriedAgainByTheNextOne) {
    for (bool thread : {true, false}) {
        SCOPED_TRACE(thread ? "on the worker" : "on the caller");
        Rqt6021FrontEndBench b(69, {0x21});
        b.fakeTuner = true;
        b.fakePowerUpResult = RES_BUS_FAILURE;
        b.os.refuseThreadStarts = !thread;
        auto frontEnd = b.Make();
        const RESULT first = frontEnd->SetPowerState(0, FE_PART_ALL);
        ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
        // On the worker path the failure comes too late for the return value and is found in the
        // worker's result; on the synchronous path the call returns it directly.
        EXPECT_EQ(RES_BUS_FAILURE, thread ? frontEnd->Worker().Result() : first);
        EXPECT_FALSE(frontEnd->Powered());

        // The result is changed only after the wait above, so the first power-up is sure to have
        // met the failure.
        b.fakePowerUpResult = RES_OK;
        EXPECT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
        ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
        EXPECT_TRUE(frontEnd->Powered());
        const Entries log = b.log.Entries();
        // Two closing entries are needed, one for the failed attempt and one for the repeat.
        // Powered() alone would not show that the tuner was called again.
        EXPECT_EQ(2, std::count(log.begin(), log.end(), std::string("SetPowerState 0 4294967295 done")))
            << "the second power-up reached the tuner";
    }
}

TEST_F(Rqt6021FrontEndTest, ParametersWaitForThePowerUpThatReinitialisesTheirDemodulator) {
    // Type 62 starts the worker for a power-up of the digital part alone, as
    // the path manager asks for it just before the transport-stream pin
    // switches the demodulator's output on.
    for (bool set : {true, false}) {
        SCOPED_TRACE(set ? "SetParameter" : "GetParameter");
        Rqt6021FrontEndBench b(62, {0x22});
        b.fakeTuner = true;
        b.fakePowerUpMs = 300;
        auto frontEnd = b.Make();
        // The front end has to be idle before the digital part is cycled, so that the busy state
        // seen below belongs to the power-up requested here.
        ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
        ASSERT_EQ(RES_OK, frontEnd->SetPowerState(3, FE_PART_DIGITAL));
        ASSERT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_DIGITAL));
        // This is the precondition of the whole test: if the worker had already finished, the
        // parameter call would have nothing to wait for and the order would prove nothing.
        ASSERT_TRUE(frontEnd->Worker().Busy());
        ULONG value = 1;
        if (set)
            EXPECT_EQ(RES_OK, frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &value, sizeof(value)));
        else
            frontEnd->GetParameter(FE_PARAM_MODULATION, &value, sizeof(value));
        // Mask 2 is the digital part. The answer of GetParameter is not checked above, because
        // only its order relative to the power-up matters here.
        EXPECT_TRUE(Contains(b.log.Entries(), "SetPowerState 0 2 done"))
            << "the demodulator is reached once the power-up is over";
        EXPECT_TRUE(frontEnd->Worker().Waited());
    }
}

// The destructor's wait must not be subject to the 5 s limit of the other operations. The worker
// is still using the tuner, and deleting it after 5 s of a 10 s power-up would leave the thread
// working on freed memory.
TEST_F(Rqt6021FrontEndTest, DeletionDuringASlowPowerUpWaitsForTheWorker) {
    Rqt6021FrontEndBench b(48, {0x22});
    b.fakeTuner = true;
    b.fakePowerUpMs = 10000;   // longer than any wait of the front end
    auto frontEnd = b.Make();   // type 48 starts its power-up at construction
    EXPECT_EQ(1, b.os.threadStarts.load());
    EXPECT_TRUE(frontEnd->Worker().Busy());
    frontEnd.reset();
    // The bench outlives the front end, so its log can still be read after the deletion.
    const Entries log = b.log.Entries();
    ASSERT_TRUE(Contains(log, "SetPowerState 0 4294967295 done"));
    EXPECT_LT(IndexOf(log, "SetPowerState 0 4294967295 done"), IndexOf(log, "deleted"));
}

// The times are chosen to fit the 5 s limit. The tune gives up after 5 s of an 8 s power-up; the
// status request that follows needs to wait only about 3 s more and succeeds. A power-up longer
// than 10 s would make both calls time out.
TEST_F(Rqt6021FrontEndTest, AnOperationThatOutwaitsAHungPowerUpTouchesNothing) {
    Rqt6021FrontEndBench b(69, {0x21});
    b.fakeTuner = true;
    b.fakePowerUpMs = 8000;
    auto frontEnd = b.Make();
    ASSERT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
    TuneRequest request = Request(175250000);
    EXPECT_EQ(RES_TIMEOUT, frontEnd->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    // Returning RES_TIMEOUT is not enough: the request must not have reached the tuner while the
    // worker was still using it.
    EXPECT_FALSE(Contains(b.log.Entries(), "Tune 32"));
    ULONG locked = 0;
    EXPECT_EQ(RES_OK, frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV, &locked))
        << "the power-up has ended by now";
    EXPECT_EQ(1u, locked);
}

// The worker repeats the DVB-T tune while it still counts as busy. If it cleared the flag first, a
// waiting caller could read the lock status of a demodulator that had not been tuned again yet.
TEST_F(Rqt6021FrontEndTest, TheDvbtTypesRetuneTheLastDvbtRequestBeforeLettingCallersIn) {
    Rqt6021FrontEndBench b(62, {0x22});
    b.fakeTuner = true;
    b.fakePowerUpMs = 100;
    auto frontEnd = b.Make();
    ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
    TuneRequest request = Request(474000000);
    ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 44, TUNER_STANDARD_DVBT));
    ASSERT_EQ(RES_OK, frontEnd->SetPowerState(3, FE_PART_ALL));
    ASSERT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
    ULONG locked = 0;
    // No explicit wait stands before this call. GetStatus has to do the waiting itself, which is
    // what the order of the log entries below confirms.
    EXPECT_EQ(RES_OK, frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBT, &locked));
    const Entries log = b.log.Entries();
    ASSERT_TRUE(Contains(log, "TuneDigitalOfdm 474000000"));
    EXPECT_LT(IndexOf(log, "TuneDigitalOfdm 474000000"), IndexOf(log, "GetDigitalStatus"));
}

// The tuner here is not the fake one: the real drivers run against a model of the other chip
// revision. Whether a type falls back depends on its flags, and type 64 is the one in this list
// that does not.
TEST_F(Rqt6021FrontEndTest, AChipRefusedByRevisionAIsDrivenByTheEarlierRevisionsDriver) {
    for (USHORT type : {69, 55, 48, 62, 64}) {
        Rqt6021FrontEndBench b(type, {0x21}, sim::Rqt6021TunerChip::RevisionB());
        auto frontEnd = b.Make();
        SCOPED_TRACE(type);
        TuneRequest request = Request(175250000);
        if (type == 64) {
            // Type 64 keeps the revision-A driver, which did not come up.
            EXPECT_FALSE(b.tunerFallBack);
            EXPECT_EQ(1u, frontEnd->Status());
            // The front end reports status 1 although its tuner driver did not come up, so the
            // failure first appears in the operations. Status() must not be taken as proof of a
            // usable tuner.
            EXPECT_EQ(RES_NULL_ARG, frontEnd->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
        } else {
            // The fall-back types keep CRqt6021B, which started the chip.
            EXPECT_TRUE(b.tunerFallBack);
            EXPECT_EQ(1u, frontEnd->Status());
            ASSERT_NE(nullptr, frontEnd->Tuner());
            EXPECT_TRUE(b.chip.SetupPresent());
            EXPECT_EQ(RES_OK, frontEnd->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
            // The model's frequency is optional and empty until a tune reaches the chip; 0 then
            // makes the comparison fail instead of reading an empty value.
            EXPECT_EQ(175250000u, b.chip.TunedFrequencyHz().value_or(0));
        }
    }
}

TEST_F(Rqt6021FrontEndTest, MissingServicesLeaveTheFrontEndNotSetUp) {
    {
        Rqt6021FrontEndBench b(64, {0x21});
        b.withAudio = false;   // types 64 and 63 need the audio adapter
        EXPECT_EQ(0u, b.Make()->Status());
    }
    {
        Rqt6021FrontEndBench b(69, {0x21});
        b.withAudio = false;   // the decoder-hosted IF demodulator needs it too
        EXPECT_EQ(0u, b.Make()->Status());
    }
    {
        // Option 0x01 asks for ATSC alone, so no IF demodulator is involved and the missing thread
        // support is the only reason for the failure.
        Rqt6021FrontEndBench b(69, {0x01});
        // Lacking thread support altogether prevents the set-up. This differs from
        // refuseThreadStarts, where the front end comes up and merely does its power-up
        // synchronously.
        b.os.threads = false;
        auto frontEnd = b.Make();
        EXPECT_EQ(0u, frontEnd->Status());
        ULONG record[7] = {};
        EXPECT_EQ(RES_NOT_INITIALIZED, frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, record));
    }
}

// Option bit 7 selects the 0x100603 set and wins over bit 6, so 0xA0 and 0xE0 give the same
// answer. Bit 6 alone removes exactly that set: 0x1DF7F3 without 0x100603 is 0x0DF1F0. With
// neither bit the full set is reported.
TEST_F(Rqt6021FrontEndTest, AnalogCapabilitiesCarryTheSettlingTimeAndTheAnalogVariant) {
    struct Case {
        UCHAR option;
        ULONG standards;
    } cases[] = {{0x20, 0x1DF7F3}, {0x60, 0x1DF7F3 & ~0x100603u}, {0xA0, 0x100603}, {0xE0, 0x100603}};
    for (const Case& c : cases) {
        Rqt6021FrontEndBench b(48, {c.option});
        b.fakeTuner = true;
        auto frontEnd = b.Make();
        // The record is seven ULONGs, which is the 28 bytes passed as its size.
        ULONG record[7] = {};
        ASSERT_EQ(RES_OK, frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, record));
        EXPECT_EQ(150u, record[3]);
        EXPECT_EQ(c.standards, record[4]) << (int)c.option;
        // A standard this front end was not configured for is still answered with RES_OK rather
        // than an error.
        EXPECT_EQ(RES_OK, frontEnd->GetCapabilities(TUNER_STANDARD_ISDBT, 28, record));
        EXPECT_EQ(RES_NULL_ARG, frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, nullptr));
    }
}

TEST_F(Rqt6021FrontEndTest, OnlyTheTransportStreamOutputReachesTheDemodulator) {
    Rqt6021FrontEndBench b(69, {0x21});
    b.fakeTuner = true;
    auto frontEnd = b.Make();
    ULONG on = 1;
    EXPECT_EQ(RES_OK, frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &on, 4));
    // Comparing the whole list shows that the value arrived exactly once and that construction
    // sent no such parameter of its own.
    EXPECT_EQ(std::vector<ULONG>{1}, b.madeDigital->Values(FE_PARAM_TS_OUTPUT));
    EXPECT_EQ(RES_NOT_SUPPORTED, frontEnd->SetParameter(FE_PARAM_MODULATION, &on, 4));
    EXPECT_EQ(RES_NULL_ARG, frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, nullptr, 4));
    EXPECT_EQ(RES_NOT_SUPPORTED, frontEnd->GetParameter(FE_PARAM_MODULATION, &on, 4));
    // The same parameter answers RES_NOT_SUPPORTED with a valid pointer, so the null check takes
    // precedence over the question of support.
    EXPECT_EQ(RES_NULL_ARG, frontEnd->GetParameter(FE_PARAM_MODULATION, nullptr, 4));
    // Advertised standards the front end does not serve answer 0 and do nothing.
    TuneRequest request = Request(474000000);
    EXPECT_EQ(RES_OK, frontEnd->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_OK, frontEnd->Tune(&request, 8, TUNER_STANDARD_ATSC_DC));
    EXPECT_FALSE(Contains(b.log.Entries(), "Tune 2"));
}

// The offset is a signed 24-bit word counted in steps of 43690, and a lower level means a stronger
// carrier. At 20 steps, 873800, the carrier is locked, and at 26 it is not; the last row is -25
// steps written modulo 0x1000000 and still locks. Level 20000 gives strength 5, 60000 gives 3 and
// 120000 gives 2.
TEST_F(Rqt6021FrontEndTest, FmStatusComesFromTheAudioDecodersCarrier) {
    struct Case {
        ULONG offsetWord;
        ULONG level;
        ULONG locked, strength, afc;
    } cases[] = {
        {0xFFFFF0, 20000, 1, 5, 0},      // offset 0, strong carrier
        {0xFFFFFFF0, 20000, 1, 5, 0},    // the same word sign-extended
        {0xFFFFF0, 300000, 0, 0, 0},     // at the lock level: no carrier
        {0x000000, 0, 1, 5, 0},          // a level of 0 is the best band
        {43690 * 20, 120000, 1, 2, 0},   // +20 steps
        {43690 * 26, 20000, 0, 0, 0},    // +26 steps: beyond the lock window
        {0x1000000 - 43690 * 25, 60000, 1, 3, 0},
    };
    for (const Case& c : cases) {
        FmAudioAdapter audio;
        audio.offsetWord = c.offsetWord;
        audio.level = c.level;
        // 9 is not an expected result in any row, so an output that was never written is noticed.
        ULONG locked = 9, strength = 9, afc = 9;
        SCOPED_TRACE(testing::Message() << std::hex << c.offsetWord << " " << std::dec << c.level);
        EXPECT_EQ(RES_OK, FrontEnd_GetFmStatus(&audio, 300000, FE_STATUS_LOCKED, &locked));
        EXPECT_EQ(RES_OK, FrontEnd_GetFmStatus(&audio, 300000, FE_STATUS_SIGNAL_STRENGTH, &strength));
        EXPECT_EQ(RES_OK, FrontEnd_GetFmStatus(&audio, 300000, FE_STATUS_AFC, &afc));
        EXPECT_EQ(c.locked, locked);
        EXPECT_EQ(c.strength, strength);
        EXPECT_EQ(c.afc, afc);
    }
    FmAudioAdapter audio;
    ULONG out = 77;
    audio.levelResult = RES_BUS_FAILURE;
    EXPECT_EQ(RES_BUS_FAILURE, FrontEnd_GetFmStatus(&audio, 300000, FE_STATUS_LOCKED, &out));
    EXPECT_EQ(77u, out) << "a failed read leaves the output alone";
    audio.levelResult = RES_OK;
    // Quality has no FM equivalent here and is refused, even though the audio decoder now reads
    // without error.
    EXPECT_EQ(RES_WRONG_STATE, FrontEnd_GetFmStatus(&audio, 300000, FE_STATUS_QUALITY, &out));
    EXPECT_EQ(RES_NULL_ARG, FrontEnd_GetFmStatus(nullptr, 300000, FE_STATUS_LOCKED, &out));
}

TEST_F(Rqt6021FrontEndTest, FmTunesSetTheAudioClockAndReadTheLockLevelSetting) {
    Rqt6021FrontEndBench b(69, {0x31});
    // The lock level is read during construction and kept, so it must be in the registry before
    // Make.
    b.registry.values[{"Parameters", "FmLockLevel"}] = 50000;
    b.fakeTuner = true;
    auto frontEnd = b.Make();
    EXPECT_EQ(50000u, frontEnd->FmLockLevel());
    TuneRequest request = Request(98100000);
    EXPECT_EQ(RES_OK, frontEnd->Tune(&request, 16, TUNER_STANDARD_FM));
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{8, 1}}), b.fmAudio.values);
    EXPECT_TRUE(Contains(b.log.Entries(), "Tune 16"));
    // A level of 60000 lies below the default of 300000 but above the configured 50000. The
    // unlocked answer therefore shows that the setting is applied to the status as well as stored.
    b.fmAudio.level = 60000;   // above the board's lock level
    ULONG locked = 9;
    EXPECT_EQ(RES_OK, frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_FM, &locked));
    EXPECT_EQ(0u, locked);
}

// This runs the real tuner driver against the chip model, so the numbers are what the chip was
// actually programmed with. A request for 60 MHz tunes the chip to 63 MHz, with the local
// oscillator at 67 MHz, 4 MHz above that.
TEST_F(Rqt6021FrontEndTest, AnAtscTuneReachesTheChipThroughTheFrontEnd) {
    Rqt6021FrontEndBench b(69, {0x01});
    auto frontEnd = b.Make();
    ASSERT_EQ(1u, frontEnd->Status());
    ASSERT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
    TuneRequest request = Request(60000000);
    request.Atsc.Modulation = 23;
    ASSERT_EQ(RES_OK, frontEnd->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz());
    EXPECT_EQ(63000000u, b.chip.TunedFrequencyHz());
    ULONG locked = 0;
    EXPECT_EQ(RES_OK, frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &locked));
    EXPECT_EQ(1u, locked);
    // Standby and wake: the tuner tunes its ATSC request again.
    ASSERT_EQ(RES_OK, frontEnd->SetPowerState(3, FE_PART_ALL));
    // In standby the model has no oscillator frequency. Checking this first ensures that the value
    // read after the wake-up is newly programmed and not left over.
    EXPECT_FALSE(b.chip.LocalOscillatorHz());
    ASSERT_EQ(RES_OK, frontEnd->SetPowerState(0, FE_PART_ALL));
    // The repeated tune belongs to the power-up on the worker, so the oscillator can be read only
    // once that has ended. No new Tune call is made in between.
    ASSERT_EQ(RES_OK, frontEnd->Worker().WaitWhileBusy());
    EXPECT_EQ(RES_OK, frontEnd->Worker().Result());
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz());
}

TEST_F(Rqt6021FrontEndTest, TheFactoryBuildsEveryTypeFromItsTunerConfiguration) {
    for (USHORT type : {69, 55, 64, 63, 48, 62}) {
        // Each type gets just its own digital bit, 0x02 for DVB-T in types 48 and 62 and 0x01 for
        // ATSC in the others. With the wrong bit no digital demodulator would be asked for.
        Rqt6021FrontEndBench b(type, {(UCHAR)(type == 48 || type == 62 ? 0x02 : 0x01)});
        const FrontEndServices services = b.Services();
        std::unique_ptr<CFrontEnd> built(CFrontEndFactory().CreateFromTunerConfig(
            services.Config, services.SerialBus, services.Gpio, services.OsServices,
            services.AudioAdapter, services.VideoAdapter, services.Registry, nullptr));
        ASSERT_NE(nullptr, built) << type;
        // The unchecked cast relies on the factory building a CRqt6021FrontEnd for each of the six
        // listed types; a type served by another class must not be added to the loop. Ownership
        // stays with the unique_ptr.
        auto* frontEnd = static_cast<CRqt6021FrontEnd*>(built.get());
        EXPECT_EQ(type, frontEnd->Type());
        // Every type builds its digital demodulator (the DVB-T types their
        // RQD4080).
        EXPECT_NE(nullptr, frontEnd->DigitalDemod()) << type;
    }
}

} // namespace
} // namespace ocq::test
