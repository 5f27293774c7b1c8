/*
 * Runs COnChipIfDemod against a simulated bridge and checks the register writes it makes, their
 * timing and the answers it gives. The usual path is to build the object with Make, call it, and
 * collect the logged writes with TakeWrites, which also empties the log for the next step. Sleeps
 * show up as exact differences of the platform clock. Carrier conditions are set through the tuner
 * and FM conditions through the audio adapter, while registry values have to be stored before the
 * object is made.
 */
#include "driver/demods/OnChipIfDemod.h"

#include "driver/demods/OnChipIfDemodRegisters.h"
#include "driver/demods/tests/IfDemodRigs.h"
#include "driver/frame/buses/Register.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/device/Clock.h"
#include "platform/ks.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using sim::TimedRegisterWrite;

// The clock and the write log count nanoseconds, so 100 * kMs is a sleep of 100 ms.
constexpr uint64_t kMs = 1000000;

class OnChipIfDemodTest : public IfDemodTest {
protected:
    // The demodulator keeps pointers to the fixture's bus and services, so it must not outlive the
    // fixture. Tests that need a stored FmLockLevel set it before this call.
    std::unique_ptr<COnChipIfDemod> Make() {
        return std::make_unique<COnChipIfDemod>(&rig.bus, &services, &audio);
    }
    // Copies the log before clearing it, so a later call returns just the writes made since this
    // one. A test that skips it after a set-up step would see that step's writes too.
    std::vector<TimedRegisterWrite> TakeWrites() {
        std::vector<TimedRegisterWrite> writes = rig.block.IfWrites().Entries();
        rig.block.IfWrites().Clear();
        return writes;
    }
    // Drops the time stamps, so that address, value and order can be compared in one expectation
    // whatever the sleeps were.
    static std::vector<std::pair<uint32_t, uint32_t>> Pairs(const std::vector<TimedRegisterWrite>& w) {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (const TimedRegisterWrite& e : w) pairs.push_back({e.address, e.value});
        return pairs;
    }

    // Built from the base fixture's scene and tuner, which exist by then because base members are
    // constructed before those of the derived class.
    OnChipRig rig{scene, tuner};
};

TEST_F(OnChipIfDemodTest, AFreshObjectProgramsNothingAndCreatesTheFmLockLevel) {
    auto demod = Make();
    ASSERT_EQ(demod->CheckInitialized(), RES_OK);
    ULONG value = 99;
    EXPECT_EQ(demod->GetIfCenterFrequency(&value), RES_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(demod->GetVideoStandard(&value), RES_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(demod->GetIfOffset(&value), RES_OK);
    EXPECT_EQ(value, 1330000u);
    // 0 is already the stored standard, as the getter above shows, so the call succeeds without a
    // write or a sleep.
    EXPECT_EQ(demod->SetVideoStandard(0), RES_OK);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(demod->FmLockLevel(), 300000u);
    // The missing value is written back to the registry as a DWORD: 0x493e0 is 300000, the
    // default.
    EXPECT_NE(Parameters().find("\"FmLockLevel\"=dword:000493e0"), std::string::npos) << Parameters();
}

TEST_F(OnChipIfDemodTest, AStandardChangeWritesTheCodeAndResetsWithTwoSleeps) {
    auto demod = Make();
    // Presets other bits to show that bit 5 is set by read-modify-write: 0x41 | 0x20 gives the
    // 0x61 expected below. A plain write of 0x20 would lose them.
    rig.block.Reg(0x640).Set(0x41);
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(demod->SetVideoStandard(KS_AnalogVideo_SECAM_K1), RES_OK);
    const std::vector<TimedRegisterWrite> writes = TakeWrites();
    EXPECT_EQ(Pairs(writes), (std::vector<std::pair<uint32_t, uint32_t>>{{0x203600, 2},
                                                                        {0x203604, 1},
                                                                        {0x203604, 0},
                                                                        {0x20367C, 4},
                                                                        {0x203640, 0x61}}));
    ASSERT_EQ(writes.size(), 5u);
    // The standard code and the reset's 1 go out at once. One 100 ms sleep separates the 1 from
    // the 0, and a second one follows the 0 before the confirm write, which gives the 200 ms of a
    // standard change.
    EXPECT_EQ(writes[1].timeNs - start, 0u);
    EXPECT_EQ(writes[2].timeNs - writes[1].timeNs, 100 * kMs);
    EXPECT_EQ(writes[3].timeNs - writes[2].timeNs, 100 * kMs);
    ULONG value = 0;
    demod->GetIfCenterFrequency(&value);
    EXPECT_EQ(value, 6750000u);
    demod->GetVideoStandard(&value);
    // The getter answers with PAL_G although SECAM_K1 was set, so what is stored is the standard
    // that stands for the group. The next call relies on this: asking for PAL_G finds it stored
    // already and writes nothing.
    EXPECT_EQ(value, (ULONG)KS_AnalogVideo_PAL_G);

    EXPECT_EQ(demod->SetVideoStandard(KS_AnalogVideo_PAL_G), RES_OK);
    EXPECT_TRUE(TakeWrites().empty()) << "the stored standard again";
}

// Switching to FM must leave the stored TV standard alone, since the way back to analog TV
// programs it again without a new SetVideoStandard call.
TEST_F(OnChipIfDemodTest, FmSwitchesWithoutSleepingAndAnalogTvReappliesTheStandard) {
    auto demod = Make();
    demod->SetVideoStandard(KS_AnalogVideo_NTSC_M);
    TakeWrites();
    uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(demod->SetReceptionMode(TUNER_STANDARD_FM), RES_OK);
    EXPECT_EQ(platform::ClockNowNs(), start);
    EXPECT_EQ(Pairs(TakeWrites()),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x203600, 0x80}, {0x203604, 1}, {0x203604, 0}}));
    start = platform::ClockNowNs();
    EXPECT_EQ(demod->SetReceptionMode(TUNER_STANDARD_ANALOG_TV), RES_OK);
    // The full 200 ms shows that the standard is really programmed again. The shortcut for an
    // unchanged standard must not apply here, because the standard register still holds the FM
    // code 0x80.
    EXPECT_EQ(platform::ClockNowNs() - start, 200 * kMs);
    const std::vector<TimedRegisterWrite> writes = TakeWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].address, 0x203600u);
    EXPECT_EQ(writes[0].value, 1u);
}

TEST_F(OnChipIfDemodTest, LocksOnTheSceneAndReportsStepZero) {
    auto demod = Make();
    demod->SetVideoStandard(KS_AnalogVideo_NTSC_M);
    ULONG out = 99;
    EXPECT_EQ(demod->GetCarrierLock(&out), RES_OK);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(demod->GetStatus(FE_STATUS_LOCKED, &out), RES_OK);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(demod->GetStatus(FE_STATUS_AFC, &out), RES_OK);
    EXPECT_EQ(out, 0u);
    // Moves the tuner 1.2 MHz off the channel, which takes the carrier out of lock and the
    // strength to 0.
    tuner.Set(kChannel7Hz + 1200000);
    EXPECT_EQ(demod->GetStatus(FE_STATUS_SIGNAL_STRENGTH, &out), RES_OK);
    EXPECT_EQ(out, 0u);
    demod->SetVideoStandard(KS_AnalogVideo_PAL_B);
    // Back on the channel, so the standard code is the one thing left that can prevent the lock.
    tuner.Set(kChannel7Hz);
    demod->GetCarrierLock(&out);
    EXPECT_EQ(out, 0u) << "a PAL-B code does not lock an NTSC carrier";
}

// Each row sets carrier offset, noise and stereo, then asks for one kind of status. The rows sit
// on both sides of a limit, so a change from < to <= in the code under test would show.
TEST_F(OnChipIfDemodTest, FmStatusFromTheAudioDecoder) {
    auto demod = Make();
    // Raw offset counts for 1 kHz. The limit of 25 kHz is 1092250 counts, or 0x10AA9A, and its
    // negative in 24 bits is 0xEF5566. The adapter may deliver that form or a sign-extended one,
    // and both have to lock.
    constexpr ULONG kUnit = 43690;
    const struct {
        ULONG offset, noise, stereo;
        ULONG kind;
        ULONG out;
    } cases[] = {
        {25 * kUnit, 1000, 0, FE_STATUS_LOCKED, 1},
        {26 * kUnit, 1000, 0, FE_STATUS_LOCKED, 0},
        {0x1000000 - 25 * kUnit, 1000, 0, FE_STATUS_LOCKED, 1},   // -25 kHz, 24-bit
        {(ULONG)-(LONG)(25 * kUnit), 1000, 0, FE_STATUS_LOCKED, 1},  // sign-extended
        {0x800000, 1000, 0, FE_STATUS_LOCKED, 0},                 // negative, far off
        {0, 300000, 0, FE_STATUS_LOCKED, 0},                      // noise at the lock level
        {0, 299999, 0, FE_STATUS_LOCKED, 1},
        {0, 0, 0, FE_STATUS_SIGNAL_STRENGTH, 5},
        {0, 50000, 0, FE_STATUS_SIGNAL_STRENGTH, 5},
        {0, 50001, 0, FE_STATUS_SIGNAL_STRENGTH, 3},
        {0, 100001, 0, FE_STATUS_SIGNAL_STRENGTH, 2},
        {0, 150001, 0, FE_STATUS_SIGNAL_STRENGTH, 1},
        {26 * kUnit, 0, 0, FE_STATUS_SIGNAL_STRENGTH, 0},
        {5 * kUnit, 0, 0, FE_STATUS_AFC, 0},
        {0, 0, 1, 32, 3},
        {0, 0, 0, 32, 1},
        {26 * kUnit, 0, 1, 32, 1},
    };
    // The strength rows expect 5 up to a noise of 50000, then 3, 2 and 1 from 50001, 100001 and
    // 150001, and 0 once the offset is out of range. For kind 32 stereo adds 2 to a base of 1, but
    // not at 26 kHz.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " noise " << std::dec << c.noise
                                        << " kind " << c.kind);
        audio.SetFm(c.offset, c.noise, c.stereo);
        ULONG out = 99;
        EXPECT_EQ(demod->GetQuality(c.kind, &out), RES_OK);
        EXPECT_EQ(out, c.out);
    }
    ULONG out = 99;
    // An unsupported kind is refused and leaves the caller's 99 in place.
    EXPECT_EQ(demod->GetQuality(FE_STATUS_QUALITY, &out), RES_WRONG_STATE);
    EXPECT_EQ(out, 99u);
    // Makes one audio query fail; its error has to reach the caller even when the lock is asked
    // for.
    audio.status[0].second = RES_NOT_OPEN;
    EXPECT_EQ(demod->GetQuality(FE_STATUS_LOCKED, &out), RES_NOT_OPEN) << "the stereo query's result";
}

TEST_F(OnChipIfDemodTest, ControlRegistersBandwidthNcoFiltersAndOutput) {
    auto demod = Make();
    rig.block.Reg(0x63C).Set(0xFF);
    // 5 MHz has no code, so the register is written back unchanged as 0xFF. For 6 MHz bits 0-4 are
    // replaced: 0xFF becomes 0xE0 | 1 = 0xE1. The preset is repeated so that 8 MHz also starts
    // from 0xFF and gives 0xE4.
    demod->SetChannelBandwidth(5);
    demod->SetChannelBandwidth(6);
    rig.block.Reg(0x63C).Set(0xFF);
    demod->SetChannelBandwidth(8);
    // The NCO takes 24 bits, low byte first; the top byte 0xAB is dropped.
    demod->SetIfNcoWord(0xAB123456);
    demod->SetOutputSelect(false);
    demod->SetOutputSelect(true);
    EXPECT_EQ(Pairs(TakeWrites()), (std::vector<std::pair<uint32_t, uint32_t>>{{0x20363C, 0xFF},
                                                                              {0x20363C, 0xE1},
                                                                              {0x20363C, 0xE4},
                                                                              {0x203624, 0x56},
                                                                              {0x203628, 0x34},
                                                                              {0x20362C, 0x12},
                                                                              {0x2036C0, 1},
                                                                              {0x2036C0, 0}}));
    // The first filter keeps the high byte at the lower address, yet the low byte is written
    // first: 0x0102 puts 0x02 at 0x203710, then 0x01 at 0x20370C.
    demod->SetFilterCoefficientsA(0x0102, 0x0304, 0x0506, 0x0708);
    EXPECT_EQ(Pairs(TakeWrites()), (std::vector<std::pair<uint32_t, uint32_t>>{
                                        {0x203644, 48}, {0x203710, 0x02}, {0x20370C, 0x01},
                                        {0x203718, 0x04}, {0x203714, 0x03}, {0x203720, 0x06},
                                        {0x20371C, 0x05}, {0x203728, 0x08}, {0x203724, 0x07}}));
    demod->SetFilterCoefficientsB(0x0A0B, 2, 3, 4, 5, 0xFF00);
    const std::vector<TimedRegisterWrite> b = TakeWrites();
    // One mode write plus two bytes for each of six coefficients. Here the low byte has the lower
    // address, the reverse of the first filter, and the last high byte lands at 0x20372C + 8 * 5 +
    // 4 = 0x203758.
    ASSERT_EQ(b.size(), 13u);
    EXPECT_EQ(b[0].address, 0x203674u);
    EXPECT_EQ(b[0].value, 9u);
    EXPECT_EQ(b[1].address, 0x20372Cu);
    EXPECT_EQ(b[1].value, 0x0Bu);
    EXPECT_EQ(b[2].address, 0x203730u);
    EXPECT_EQ(b[2].value, 0x0Au);
    EXPECT_EQ(b[12].address, 0x203758u);
    EXPECT_EQ(b[12].value, 0xFFu);
}

TEST_F(OnChipIfDemodTest, TheMapHas83RegistersAndWritesNoReadOnlyOne) {
    COnChipIfDemodRegisters map(&rig.bus);
    ASSERT_EQ(map.Status(), RES_OK);
    EXPECT_EQ(map.Count(), ONCHIP_IF_REGISTER_COUNT);
    // Walks 105 addresses, including 22 that belong to no run. Those and the 7 read-only registers
    // must produce no bus write, which leaves 76.
    for (ULONG address = 0x203600; address <= 0x2037A0; address += 4) map.Write(address, 1);
    const std::vector<TimedRegisterWrite> writes = TakeWrites();
    EXPECT_EQ(writes.size(), 83u - 7u);
    for (const TimedRegisterWrite& w : writes) {
        EXPECT_FALSE(w.address >= 0x203690 && w.address <= 0x2036A4) << std::hex << w.address;
        EXPECT_NE(w.address, 0x203704u);
    }
    COnChipIfDemodRegisters unbound(nullptr);
    EXPECT_EQ(unbound.Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(unbound.Read(ONCHIP_IF_STANDARD), 0u);
}

TEST_F(OnChipIfDemodTest, FmLockLevelStoredAsAStringIsReplacedByTheDwordDefault) {
    // Stores the level with the wrong registry type. The default has to replace it without
    // disturbing the neighbouring value.
    frame_test::LoadRegistry("[" + std::string(frame_test::kDriverKey.begin(), frame_test::kDriverKey.end()) +
                 "\\Parameters]\n\"FmLockLevel\"=\"5\"\n\"Other\"=dword:00000007\n");
    auto demod = Make();
    EXPECT_EQ(demod->FmLockLevel(), 300000u);
    const std::string parameters = Parameters();
    EXPECT_NE(parameters.find("\"FmLockLevel\"=dword:000493e0"), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("\"Other\"=dword:00000007"), std::string::npos) << parameters;
}

TEST_F(OnChipIfDemodTest, AStoredFmLockLevelIsUsed) {
    SetParameter("FmLockLevel", 1000);
    auto demod = Make();
    EXPECT_EQ(demod->FmLockLevel(), 1000u);
    // Noise equal to the stored level counts as not locked; under the default of 300000 the same
    // noise would lock.
    audio.SetFm(0, 1000, 0);
    ULONG out = 99;
    demod->GetQuality(FE_STATUS_LOCKED, &out);
    EXPECT_EQ(out, 0u);
}

TEST_F(OnChipIfDemodTest, MissingPartsLeaveItNotReady) {
    // Without audio or bus no register map is made, so even the setters that ignore the ready
    // state fail.
    COnChipIfDemod noAudio(&rig.bus, &services, nullptr);
    COnChipIfDemod noBus(nullptr, &services, &audio);
    ULONG out = 0;
    EXPECT_EQ(noAudio.CheckInitialized(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noAudio.SetVideoStandard(KS_AnalogVideo_NTSC_M), RES_NOT_INITIALIZED);
    EXPECT_EQ(noAudio.GetCarrierLock(&out), RES_NOT_INITIALIZED);
    EXPECT_EQ(noAudio.Reinitialize(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noAudio.ForwardControl(true), RES_NOT_INITIALIZED);
    EXPECT_EQ(noAudio.SetIfNcoWord(1), RES_NOT_INITIALIZED) << "no register map";
    EXPECT_EQ(noBus.SetOutputSelect(true), RES_NOT_INITIALIZED);
    // The null output is reported ahead of the missing bus.
    EXPECT_EQ(noBus.GetModeByte(nullptr), RES_NULL_ARG);
    EXPECT_TRUE(TakeWrites().empty());

    // Fails a later step of construction: the object is not ready, but its register map was made,
    // so SetOutputSelect still works.
    services.failDelay = true;
    COnChipIfDemod noDelay(&rig.bus, &services, &audio);
    EXPECT_EQ(noDelay.CheckInitialized(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noDelay.SetOutputSelect(true), RES_OK) << "the register map exists";
}

TEST_F(OnChipIfDemodTest, ForwardControlMutesForTheTuningSide) {
    auto demod = Make();
    EXPECT_EQ(demod->ForwardControl(true), RES_OK);
    EXPECT_EQ(demod->ForwardControl(false), RES_OK);
    // One adapter call per request, in order, with 1 for true and 0 for false.
    EXPECT_EQ(audio.mutes, (std::vector<std::pair<ULONG, ULONG>>{{1, 64}, {0, 64}}));
    EXPECT_EQ(demod->SetGainOffset(-9), RES_NOT_SUPPORTED);
    EXPECT_EQ(demod->SetBoardVariant(2), RES_OK);
    EXPECT_EQ(demod->BoardVariant(), 2);
}

} // namespace
} // namespace ocq::test
