/*
 * Runs CTrvx, the driver for a chip with a DVB-T and a DVB-S core, against a register-level
 * decoder model and checks what arrives in the model's registers and firmware memory. Driver
 * accesses go through DecoderBus into the model, while the tests look at the model directly, so
 * their own reads are neither counted, overridden nor failed. A scene with one carrier per
 * standard and a settable tuner decide whether a tune can lock. Objects made in one test share the
 * bus, the model and the registry, so two cores can compete for ports and clocks. The usual order
 * is Reset, parameters, StartAcquisition, then status.
 */
#include "driver/demods/Trvx.h"

#include "driver/demods/FirmwareImages.h"
#include "driver/demods/TrvxRegisters.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/device/Clock.h"
#include "sim/bridge/5631/TrvxDecoder5631.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/SettableTunerOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ocq::test {
namespace {

namespace fw = sim::firmware;
using sim::TimedRegisterWrite;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The register bus onto the decoder model: 4-byte bridge address, one
// dword. It counts accesses, can answer chosen values for some registers
// (as a chip would show them) and can fail the accesses to one address.
class DecoderBus : public CBusInterface {
public:
    explicit DecoderBus(sim::TrvxDecoder5631& decoder) : decoder_(decoder) {}
    RESULT Write(PCVOID subAddress, ULONG, PCVOID data, ULONG, ULONG) override {
        // The length arguments are ignored: both pointers must give 4 readable bytes. The copy
        // also spares the caller any alignment.
        ULONG address, value;
        std::memcpy(&address, subAddress, 4);
        std::memcpy(&value, data, 4);
        ++accesses;
        // A failed access is still counted, but it never reaches the model. It is therefore
        // missing from the write log that TakeWrites returns, and the register keeps its old
        // value.
        if (failAddress && *failAddress == address) return RES_BUS_FAILURE;
        decoder_.Write(address, value);
        return RES_OK;
    }
    RESULT Read(PCVOID subAddress, ULONG, PVOID data, ULONG, ULONG) override {
        ULONG address;
        std::memcpy(&address, subAddress, 4);
        ++accesses;
        if (failAddress && *failAddress == address) return RES_BUS_FAILURE;
        // An override replaces the value read only. Writes to the same address still go to the
        // model, and the model's own Read is not called.
        auto it = overrides.find(address);
        const ULONG value = it != overrides.end() ? it->second : decoder_.Read(address);
        std::memcpy(data, &value, 4);
        return RES_OK;
    }
    RESULT SetPowerState(ULONG) override { return RES_OK; }
    RESULT SetBusLock(CBusGate*) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }

    unsigned accesses = 0;
    // Stays in force for reads and writes until it is reset, so a test has to clear it before it
    // expects the driver to recover.
    std::optional<ULONG> failAddress;
    std::map<ULONG, ULONG> overrides;

private:
    // Not owned. The fixture declares the decoder before the bus, so the model outlives this
    // reference.
    sim::TrvxDecoder5631& decoder_;
};

constexpr uint32_t kDvbtHz = 474000000;
constexpr uint32_t kDvbsHz = 1200000000;

// The decoder model in a 4 MB window on a scene with the bench's DVB-T and
// DVB-S carriers at 60 dBuV.
class TrvxTest : public frame_test::RegistryBoundTest {
protected:
    TrvxTest() {
        decoder.MapInto(window);
        // These parameters have to agree with what TuneDvbt programs; the lock tests compare the
        // detected values with the same constants.
        sim::Transmitter dvbt{kDvbtHz, sim::RfStandard::DvbT, 60};
        dvbt.modulation = sim::kMod64Qam;
        dvbt.bandwidthMhz = 8;
        dvbt.codeRate = sim::kRate2_3;
        dvbt.guardInterval = sim::kGuard1_4;
        dvbt.transmissionMode = sim::kMode8K;
        dvbt.cnDb = 18.5;
        scene.Add(dvbt);
        sim::Transmitter dvbs{kDvbsHz, sim::RfStandard::DvbS, 60};
        dvbs.modulation = sim::kModQpsk;
        dvbs.symbolRateKsps = 27500;
        dvbs.codeRate = sim::kRate3_4;
        dvbs.cnDb = 9.0;
        scene.Add(dvbs);
        decoder.SetRfInput(&scene, &tuner);
    }
    void SetUp() override {
        RegistryBoundTest::SetUp();
        // The registry comes from the services, so it is made after the base SetUp and dropped
        // before the base TearDown. The unique_ptr takes over the raw pointer that CreateRegistry
        // returns.
        registry.reset(services.CreateRegistry(nullptr));
    }
    void TearDown() override {
        // Firmware_SetImage works outside the fixture's objects, so an image replaced by one test
        // is put back here; otherwise a damaged list would reach the next test in the process.
        Firmware_RestoreImages();
        registry.reset();
        RegistryBoundTest::TearDown();
    }

    // The object borrows the board, services, registry and bus. Tests hold it in a local variable,
    // so it is gone before TearDown drops the registry.
    std::unique_ptr<CTrvx> Make(ULONG mode) {
        return std::make_unique<CTrvx>(mode, &board, &services, registry.get(), &bus);
    }
    static RESULT Set(CTrvx& demod, ULONG id, ULONG value) { return demod.SetParameter(id, &value, sizeof value); }
    // A refused call becomes nullopt, so one comparison checks both result and value. 0xDEAD
    // exposes a call that answers RES_OK without storing anything.
    static std::optional<ULONG> Get(CTrvx& demod, ULONG id) {
        ULONG value = 0xDEAD;
        if (demod.GetParameter(id, &value, sizeof value) != RES_OK) return std::nullopt;
        return value;
    }
    // The driver stores the status in an unsigned dword; the cast brings back negative readings
    // such as the strength of -20.
    static std::optional<LONG> Status(CTrvx& demod, ULONG standard, ULONG kind) {
        ULONG value = 0xDEAD;
        if (demod.GetStatus(standard, kind, &value) != RES_OK) return std::nullopt;
        return (LONG)value;
    }
    // Takes the log and empties it, so the next call returns only later writes. Called with its
    // result dropped, it discards the writes made while preparing a test.
    Pairs TakeWrites() {
        Pairs pairs;
        for (const TimedRegisterWrite& w : decoder.Writes().Entries()) pairs.push_back({w.address, w.value});
        decoder.Writes().Clear();
        return pairs;
    }
    // Takes an address in firmware memory, without page or window, whereas Reg takes a register
    // address.
    uint32_t Word(uint32_t memoryAddress) { return decoder.Memory().Word(memoryAddress); }
    uint32_t Reg(uint32_t address) { return decoder.Read(address); }

    // The DVB-T tune of the tuner drivers on the carrier.
    RESULT TuneDvbt(CTrvx& demod) {
        // The results of the setters are dropped on purpose: only StartAcquisition decides the
        // return value, so a test with a failing register still gets as far as the start.
        // Acquisition comes last because it works with the values programmed before it.
        Set(demod, FE_PARAM_FREQUENCY, kDvbtHz);
        Set(demod, FE_PARAM_BANDWIDTH, 8);
        Set(demod, FE_PARAM_MODULATION, sim::kMod64Qam);
        Set(demod, FE_PARAM_INNER_FEC_RATE, sim::kRate2_3);
        Set(demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate2_3);
        Set(demod, FE_PARAM_SPECTRAL_INVERSION, sim::kInversionNormal);
        Set(demod, FE_PARAM_GUARD_INTERVAL, sim::kGuard1_4);
        Set(demod, FE_PARAM_TRANSMISSION_MODE, sim::kMode8K);
        Get(demod, FE_PARAM_BANDWIDTH);
        tuner.Set(kDvbtHz);
        Set(demod, FE_PARAM_IF, 4000000);
        Set(demod, FE_PARAM_AUTO_OFFSET, 1);
        return demod.StartAcquisition();
    }

    // The order of these members matters: the window and the decoder come before the bus that
    // refers to them, and destruction runs the other way round.
    sim::BlockDecoder window{0x400000};
    sim::TrvxDecoder5631 decoder;
    sim::RfScene scene;
    sim::SettableTunerOutput tuner;
    DecoderBus bus{decoder};
    DemodBoardConfig board{DEMOD_KIND_CHANNEL_DECODER, 0, 6, 0xFFFFFFFF, 1, 0, DEMOD_NO_PIN, DEMOD_NO_PIN, 0, 0,
                           DEMOD_NO_PIN};
    std::unique_ptr<CRegistry> registry;
};

TEST_F(TrvxTest, AFirmwareMemoryWriteAcrossAPageBoundarySwitchesAndRestoresThePage) {
    auto demod = Make(TRVX_MODE_DVBT);
    // Page 4 is not needed by the write below, so finding it again afterwards proves that the
    // driver read the old page and put it back.
    decoder.Write(TRVX_REG_PAGE, 4);
    TakeWrites();
    const ULONG words[5] = {1, 2, 3, 4, 5};
    // Memory is reached through a window of 0x20000 bytes at 0x340000. Address 0x1FFF8 lies on
    // page 0 at 0x340000 + 0x1FFF8 = 0x35FFF8; two words later the address is 0x20000, which needs
    // page value 2 and starts again at 0x340000.
    ASSERT_EQ(RES_OK, demod->WriteFirmwareMemory(0x1FFF8, 5, words));
    EXPECT_EQ(TakeWrites(), (Pairs{{TRVX_REG_PAGE, 0},
                                   {0x35FFF8, 1},
                                   {0x35FFFC, 2},
                                   {TRVX_REG_PAGE, 2},
                                   {0x340000, 3},
                                   {0x340004, 4},
                                   {0x340008, 5},
                                   {TRVX_REG_PAGE, 4}}));
    EXPECT_EQ(2u, Word(0x1FFFC));
    EXPECT_EQ(3u, Word(0x20000));
    ULONG value = 0;
    // The fifth word went to 0x1FFF8 + 4 * 4 = 0x20008. Reading it needs another page switch, and
    // the page must be 4 again after that too.
    EXPECT_EQ(RES_OK, demod->ReadFirmwareWord(0x20008, &value));
    EXPECT_EQ(5u, value);
    EXPECT_EQ(4u, decoder.Control().Value(TRVX_REG_PAGE));

    // A failing step ends the write with its result; the page is restored.
    bus.failAddress = 0x340000;
    TakeWrites();
    EXPECT_EQ(RES_BUS_FAILURE, demod->WriteFirmwareMemory(0x1FFF8, 5, words));
    // The third word was refused on the bus, so it is not in the log, and words four and five are
    // not tried. Only the page restore follows the failure.
    EXPECT_EQ(TakeWrites(), (Pairs{{TRVX_REG_PAGE, 0}, {0x35FFF8, 1}, {0x35FFFC, 2}, {TRVX_REG_PAGE, 2},
                                   {TRVX_REG_PAGE, 4}}));
}

TEST_F(TrvxTest, ResetLoadsTheBuildersImageAndZeroesTheDecoderAreas) {
    auto demod = Make(TRVX_MODE_DVBT);
    // Something in the areas the download zeroes.
    decoder.Memory().SetWord(0xA800, 0x5555);
    // 0xB17C is the last word of the second zeroed area, which ends before 0xB180, so a loop that
    // stops one word early is caught.
    decoder.Memory().SetWord(0xB17C, 0x5555);
    ASSERT_EQ(RES_OK, demod->Reset());
    for (const fw::TrvxBlock& block : fw::TrvxBlocks())
        for (size_t i = 0; i < block.words.size(); ++i)
            ASSERT_EQ(block.words[i], Word(block.memoryAddress + 4 * (uint32_t)i)) << std::hex << block.memoryAddress;
    EXPECT_TRUE(decoder.Firmware().MemoryHoldsImage());
    unsigned zeroed = 0;
    // The first area has 0x1000 / 4 = 1024 words and the second 0x180 / 4 = 96, together 1120.
    for (uint32_t a = 0xA000; a < 0xB000; a += 4) zeroed += Word(a) == 0;
    for (uint32_t a = 0xB000; a < 0xB180; a += 4) zeroed += Word(a) == 0;
    EXPECT_EQ(1120u - 1, zeroed) << "all but 0xB000, whose bits 30-31 the set-up writes";
    EXPECT_EQ(0x40000000u, Word(TRVX_WORD_TPS_SET));
    EXPECT_EQ(0u, Word(TRVX_WORD_CONTROL));
    EXPECT_EQ(0u, decoder.Control().Value(TRVX_REG_LOAD_CONFIG_0));
    EXPECT_EQ(40u, decoder.Control().Value(TRVX_REG_LOAD_CONFIG_1));
    EXPECT_EQ(8u, decoder.Control().Value(TRVX_REG_LOAD_CONFIG_2));
    EXPECT_EQ(45u, decoder.Control().Value(TRVX_REG_LOAD_CONFIG_3));
    // Reset loads the image but leaves the hold bit set, so parameters can be written to firmware
    // memory before StartAcquisition lets the processor run.
    EXPECT_EQ(8u, decoder.Control().Value(TRVX_REG_CONTROL)) << "the processor stays held";
    EXPECT_FALSE(decoder.Firmware().Running());
    EXPECT_EQ(2u, decoder.ClockRouting().Value(TRVX_REG_DVBT_POWER));
    EXPECT_EQ(0x500000u, Reg(TRVX_REG_TS_ROUTING) & 0xFF0000) << "port clocks: H 5";
    EXPECT_EQ(0xE40500u, Reg(TRVX_REG_DVBT_ERROR_PERIOD));
    EXPECT_TRUE(demod->RecordSetUp());
    // A second Reset of the same object sets up again.
    EXPECT_EQ(RES_OK, demod->Reset());
}

TEST_F(TrvxTest, ABlockListThatRunsPastItsEndIsRefusedBeforeAnyMemoryWrite) {
    // List B's second block claims more words than are left; the checksum
    // is right for the damaged list, so only the layout check can catch it.
    std::vector<uint32_t> words = fw::TrvxListWords(fw::TrvxList::B);
    // A block is two head words followed by its data, and the first head word is the data count.
    // The second block therefore starts at 2 + words[0].
    const size_t second = 2 + words[0];
    words[second] += 2;
    fw::PutWordListCrc(words);
    const std::vector<uint8_t> bytes = fw::WordBytes(words);
    ASSERT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_TRVX_LIST_B, bytes.data(), (ULONG)bytes.size()));
    auto demod = Make(TRVX_MODE_DVBT);
    EXPECT_EQ(RES_TRVX_BAD_ARGUMENT, demod->Reset());
    // Register writes below the firmware window are allowed, but a page select or a write into the
    // window would mean that loading had begun. All lists have to be checked before the first word
    // is written.
    for (const TimedRegisterWrite& w : decoder.Writes().Entries())
        EXPECT_TRUE(w.address < TRVX_FIRMWARE_WINDOW && w.address != TRVX_REG_PAGE) << std::hex << w.address;
    for (uint32_t a = 0; a < sim::TrvxFirmwareMemory5631::kSize; a += 4) ASSERT_EQ(0u, Word(a)) << std::hex << a;
}

// The port clocks: each core takes its clock field (H with argument 1, L
// with 0) and moves the other core's clock off the field it takes over.
TEST_F(TrvxTest, PortClocksGiveTheCoreItsFieldAndMoveTheOtherCoreOff) {
    auto dvbt = Make(TRVX_MODE_DVBT);
    auto dvbs = Make(TRVX_MODE_DVBS);
    ASSERT_EQ(RES_OK, dvbt->Reset());
    ASSERT_EQ(RES_OK, dvbs->Reset());
    // 5 is the clock value of DVB-T and 7 that of DVB-S. The first row of each pair has the core's
    // own value in the other field, where it must turn into the other core's value; the second row
    // has an unrelated value there, which must stay. DVB-T with argument 1 turns L 5, H 0 into L
    // 7, H 5, but leaves L 3 at 3.
    struct Case {
        ULONG mode, argument;
        ULONG low, high;          // the fields before
        ULONG wantLow, wantHigh;  // and after
        bool option;              // 0x30E004 bits 2-3 set to 01
    } cases[] = {
        {TRVX_MODE_DVBT, 1, 5, 0, 7, 5, true},  {TRVX_MODE_DVBT, 1, 3, 0, 3, 5, true},
        {TRVX_MODE_DVBT, 0, 0, 5, 5, 7, false}, {TRVX_MODE_DVBT, 0, 0, 3, 5, 3, false},
        {TRVX_MODE_DVBS, 0, 0, 7, 7, 5, false}, {TRVX_MODE_DVBS, 0, 0, 2, 7, 2, false},
        {TRVX_MODE_DVBS, 1, 7, 0, 5, 7, true},  {TRVX_MODE_DVBS, 1, 1, 0, 1, 7, true},
    };
    const ULONG fields = (0xFu << TRVX_ROUTING_CLOCK_L_SHIFT) | (0xFu << TRVX_ROUTING_CLOCK_H_SHIFT);
    for (const Case& c : cases) {
        // Keeps the rest of the routing register as it stands, to be compared after the call: both
        // clock fields share that register with the port routing.
        const ULONG routing = Reg(TRVX_REG_TS_ROUTING) & ~fields;
        decoder.Write(TRVX_REG_TS_ROUTING, routing | (c.low << TRVX_ROUTING_CLOCK_L_SHIFT) |
                                               (c.high << TRVX_ROUTING_CLOCK_H_SHIFT));
        // Cleared before every case, so the option that a row with argument 1 expects has to come
        // from this call and not from the row before.
        decoder.Write(TRVX_REG_TS_ENABLE, Reg(TRVX_REG_TS_ENABLE) & ~TRVX_ENABLE_CLOCK_OPTION_MASK);
        CTrvx& demod = c.mode == TRVX_MODE_DVBT ? *dvbt : *dvbs;
        ASSERT_EQ(RES_OK, demod.SetTsClocks(c.argument));
        const ULONG after = Reg(TRVX_REG_TS_ROUTING);
        EXPECT_EQ(c.wantLow, (after >> TRVX_ROUTING_CLOCK_L_SHIFT) & 0xF) << c.mode << c.argument << c.low;
        EXPECT_EQ(c.wantHigh, (after >> TRVX_ROUTING_CLOCK_H_SHIFT) & 0xF) << c.mode << c.argument << c.high;
        EXPECT_EQ(routing, after & ~fields) << "the port routing stays";
        EXPECT_EQ(c.option ? TRVX_ENABLE_CLOCK_OPTION_1 : 0u,
                  Reg(TRVX_REG_TS_ENABLE) & TRVX_ENABLE_CLOCK_OPTION_MASK);
    }
    EXPECT_EQ(RES_TRVX_BAD_ARGUMENT, dvbt->SetTsClocks(2));
}

TEST_F(TrvxTest, RoutingMovesTheOtherCoreOffTheRequestedPort) {
    auto dvbt = Make(TRVX_MODE_DVBT);
    auto dvbs = Make(TRVX_MODE_DVBS);
    // Without a Reset there is no record to route with, and this is reported even for a valid
    // port. Once the record exists, the argument itself is checked: 0 and 1 are ports, 2 is
    // refused.
    EXPECT_EQ(RES_TRVX_NO_RECORD, dvbt->SelectTsOutput(0));
    ASSERT_EQ(RES_OK, dvbt->Reset());
    ASSERT_EQ(RES_OK, dvbs->Reset());
    EXPECT_EQ(RES_TRVX_BAD_ARGUMENT, dvbt->SelectTsOutput(2));
    ASSERT_EQ(RES_OK, Set(*dvbs, TRVX_PARAM_OUTPUT_PORT, 1));
    // The model numbers the ports from 1, so argument 1 shows up as 2 and argument 0, port A, as
    // 1.
    EXPECT_EQ(2u, decoder.ClockRouting().DvbsPort());
    ASSERT_EQ(RES_OK, Set(*dvbt, TRVX_PARAM_OUTPUT_PORT, 1));
    EXPECT_EQ(1u, decoder.ClockRouting().DvbsPort()) << "DVB-S moved to port A";
    EXPECT_EQ(2u, decoder.ClockRouting().DvbtPort());
    EXPECT_TRUE(Reg(TRVX_REG_TS_ENABLE) & (1u << 12));
    EXPECT_EQ(1u, Get(*dvbt, TRVX_PARAM_OUTPUT_PORT));
    // The output port can be set on a DVB-S object but is read back only from a DVB-T one.
    EXPECT_EQ(std::nullopt, Get(*dvbs, TRVX_PARAM_OUTPUT_PORT));
    // Powering the DVB-T core down releases its port.
    ASSERT_EQ(RES_OK, dvbt->SetPowerState(false));
    EXPECT_FALSE(Reg(TRVX_REG_TS_ENABLE) & (1u << 12));
    // Bit 0 of the power register means powered down, so it is set here and clear again after
    // power-up.
    EXPECT_EQ(1u, Reg(TRVX_REG_DVBT_POWER) & 1);
    ASSERT_EQ(RES_OK, dvbt->SetPowerState(true));
    EXPECT_EQ(0u, Reg(TRVX_REG_DVBT_POWER) & 1);
    // And the DVB-S core its own (port A).
    Set(*dvbs, TRVX_PARAM_OUTPUT_PORT, 0);
    // Confirms that the enable bit is on before the power-down; otherwise finding it clear
    // afterwards would prove nothing.
    ASSERT_TRUE(Reg(TRVX_REG_TS_ENABLE) & (1u << 4));
    ASSERT_EQ(RES_OK, dvbs->SetPowerState(false));
    EXPECT_FALSE(Reg(TRVX_REG_TS_ENABLE) & (1u << 4));
    EXPECT_EQ(1u, decoder.ClockRouting().DvbsPort()) << "the routing stays";

    // The earlier calls have used the bus, so the count starts afresh. None of the three antenna
    // calls may touch a register, not even the one that succeeds.
    bus.accesses = 0;
    EXPECT_EQ(RES_NOT_SUPPORTED, dvbt->SetAntennaPower(1, TUNER_STANDARD_DVBS));
    EXPECT_EQ(RES_NOT_INITIALIZED, dvbt->SetAntennaPower(3, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_OK, dvbt->SetAntennaPower(1, TUNER_STANDARD_DVBT));
    EXPECT_EQ(0u, bus.accesses);
}

TEST_F(TrvxTest, DvbtBandwidthAndTpsProgramming) {
    auto demod = Make(TRVX_MODE_DVBT);
    EXPECT_EQ(RES_NOT_INITIALIZED, Set(*demod, FE_PARAM_BANDWIDTH, 8));
    ASSERT_EQ(RES_OK, demod->Reset());
    // Collects the three places that a bandwidth change writes: two registers and bits 16 to 19 of
    // the control word. Whole tuples can then be compared to show that nothing changed or that two
    // inputs mean the same.
    auto words = [&] {
        return std::make_tuple(Reg(TRVX_REG_DVBT_BANDWIDTH_WORD), Reg(TRVX_REG_DVBT_BANDWIDTH_RATIO),
                               (Word(TRVX_WORD_CONTROL) >> 16) & 0xF);
    };
    // 7 MHz goes first because its code is 1. The code for 8 MHz is 0, which the control word
    // holds after Reset anyway, so only a change from 1 to 0 shows that it was written.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, 7));
    const auto seven = words();
    EXPECT_EQ(1u, std::get<2>(seven));
    // The bandwidth may be given in Hz or in MHz: 8000000 and 8 have to program the same values.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, 8000000));
    const auto eight = words();
    EXPECT_EQ(0u, std::get<2>(eight));
    // 8 / 336 of 2^32 is 102261126.1; half of that is 51130563.05, rounded to 51130563, which is
    // 0x30C30C3.
    EXPECT_EQ(0x30C30C3u, std::get<0>(eight));  // 8 MHz of 336 MHz in 2^32, halved and rounded
    EXPECT_EQ(1344u, std::get<1>(eight));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, 8));
    EXPECT_EQ(eight, words());
    // A bandwidth of 0 or 0xFFFFFFFF leaves the choice to the frequency, which must be set first.
    // Up to and including 300000000 Hz it gives 7 MHz, and one hertz more gives 8 MHz.
    Set(*demod, FE_PARAM_FREQUENCY, 300000000);
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, 0));
    EXPECT_EQ(seven, words());
    Set(*demod, FE_PARAM_FREQUENCY, 300000001);
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, 0xFFFFFFFF));
    EXPECT_EQ(eight, words());
    // A refused bandwidth leaves the registers alone, yet the value is remembered and read back. A
    // reading from Get is therefore no proof that the chip was programmed with it.
    EXPECT_EQ(RES_INVALID_ARG, Set(*demod, FE_PARAM_BANDWIDTH, 4999999));
    EXPECT_EQ(eight, words());
    EXPECT_EQ(4999999u, Get(*demod, FE_PARAM_BANDWIDTH)) << "the kept value";

    // QPSK leaves the constellation automatic: the decoder finds the TPS.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_MODULATION, sim::kModQpsk));
    EXPECT_EQ(1u, Word(TRVX_WORD_CONTROL) & 1);
    const uint32_t tps = Word(TRVX_WORD_TPS_SET);
    const uint32_t control = Word(TRVX_WORD_CONTROL);
    // DVB-T has no code rate 4/5. The refusal has to come before either word is changed, as a
    // half-written setting would mix old and new fields.
    EXPECT_EQ(RES_INVALID_ARG, Set(*demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate4_5));
    EXPECT_EQ(tps, Word(TRVX_WORD_TPS_SET));
    EXPECT_EQ(control, Word(TRVX_WORD_CONTROL));
    // All four fixed: automatic TPS off and the fields written.
    Set(*demod, FE_PARAM_MODULATION, sim::kMod16Qam);
    Set(*demod, FE_PARAM_INNER_FEC_RATE, sim::kRate7_8);
    Set(*demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate5_6);
    ASSERT_EQ(RES_OK, Set(*demod, TRVX_PARAM_HIERARCHY, 2));
    EXPECT_EQ(0u, Word(TRVX_WORD_CONTROL) & 1);
    // 16-QAM is 1 at bit 13, hierarchy 2 stands at bit 11, the outer rate 5/6 is 3 at bit 8 and
    // the inner rate 7/8 is 4 at bit 16. Bit 30 was set by Reset and has to survive the field
    // updates.
    EXPECT_EQ(0x40000000u | 1u << 13 | 2u << 11 | 3u << 8 | 4u << 16, Word(TRVX_WORD_TPS_SET));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_TRANSMISSION_MODE, sim::kMode4K));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_GUARD_INTERVAL, sim::kGuard1_8));
    // Mode 4K is 2 in bits 0 and 1, guard interval 1/8 is 2 in bits 2 and 3.
    EXPECT_EQ(0x2u | 2u << 2, Word(TRVX_WORD_TPS_SET) & 0xF);
    EXPECT_EQ(0u, Word(TRVX_WORD_CONTROL) & 0x86);
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_TRANSMISSION_MODE, 0));
    // Fixing mode and guard interval cleared bits 1, 2 and 7. Mode 0 sets bits 2 and 7 again but
    // leaves bit 1 clear.
    EXPECT_EQ(0x84u, Word(TRVX_WORD_CONTROL) & 0x86);
    uint16_t shortValue = 1;
    EXPECT_EQ(RES_OK, demod->SetParameter(FE_PARAM_MODULATION, &shortValue, 2));
    EXPECT_EQ(RES_NOT_SUPPORTED, Set(*demod, FE_PARAM_SYMBOL_RATE, 27500));
    EXPECT_EQ(RES_NULL_ARG, demod->SetParameter(FE_PARAM_MODULATION, nullptr, 4));
}

TEST_F(TrvxTest, DvbtIntermediateFrequencyAndInversion) {
    auto demod = Make(TRVX_MODE_DVBT);
    ASSERT_EQ(RES_OK, demod->Reset());
    // Filled with ones so that the bits cleared by the IF set-up become visible: 0xFFE00000 means
    // that the low 21 were cleared.
    decoder.Write(TRVX_REG_DVBT_IF_CLEAR, 0xFFFFFFFF);
    // An IF of 0 has a set-up of its own: offset word 0, all nine gain bits set and only bits 13
    // and 19 of the control field. A real IF adds bits 14 and 15 and clears the gain bits.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_IF, 0));
    EXPECT_EQ(0u, Reg(TRVX_REG_DVBT_OFFSET) & 0xFFFF);
    EXPECT_EQ(0u, Word(TRVX_WORD_OFFSET) & 0xFFFF);
    EXPECT_EQ(0xFFE00000u, Reg(TRVX_REG_DVBT_IF_CLEAR));
    EXPECT_EQ(0x1FFu, Reg(TRVX_REG_DVBT_IF_GAIN) & 0x1FF);
    EXPECT_EQ(0x2000u, Reg(TRVX_REG_DVBT_IF_MIXER) & 0x3000);
    EXPECT_EQ(0x82000u, Reg(TRVX_REG_DVBT_IF_CONTROL) & 0x8E000);
    // 4 MHz of a 48 MHz clock: 5461.33 -> q 5461, word 2731.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_IF, 4000000));
    // 4 / 48 of 65536 is 5461.33, cut to 5461. Half of that is 2730.5, which rounds up to 2731.
    EXPECT_EQ(2731u, Reg(TRVX_REG_DVBT_OFFSET) & 0xFFFF);
    EXPECT_EQ(0x8E000u, Reg(TRVX_REG_DVBT_IF_CONTROL) & 0x8E000);
    EXPECT_EQ(0u, Reg(TRVX_REG_DVBT_IF_GAIN) & 0x1FF);
    // 36 MHz lies above half the clock: 12 MHz below it, a negative word.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_IF, 36000000));
    // 36 - 48 is -12 MHz, and -12 / 48 of 65536 is -16384, halved to -8192. The register keeps it
    // as a 16-bit two's complement value, hence the casts.
    EXPECT_EQ((uint32_t)(uint16_t)-8192, Reg(TRVX_REG_DVBT_OFFSET) & 0xFFFF);
    // Inversion negates the word in both places and reads back as 3.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SPECTRAL_INVERSION, sim::kInversionInverted));
    EXPECT_EQ(8192u, Reg(TRVX_REG_DVBT_OFFSET) & 0xFFFF);
    EXPECT_EQ(8192u, Word(TRVX_WORD_OFFSET) & 0xFFFF);
    EXPECT_EQ(3u, Get(*demod, FE_PARAM_SPECTRAL_INVERSION));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SPECTRAL_INVERSION, sim::kInversionAutomatic));
    EXPECT_EQ((uint32_t)(uint16_t)-8192, Word(TRVX_WORD_OFFSET) & 0xFFFF);
    EXPECT_EQ(2u, Get(*demod, FE_PARAM_SPECTRAL_INVERSION));
    // The IF reads back as it was set; neither the folding below the clock nor the inversion
    // alters the kept value.
    EXPECT_EQ(36000000u, Get(*demod, FE_PARAM_IF));
}

// The DVB-T core listens on the IF the driver programs: behind a tuner with
// a real oscillator it locks only where the oscillator places the carrier on
// that IF (the core's window is 1 MHz).
TEST_F(TrvxTest, DvbtLocksOnlyWhereTheTunersOscillatorPlacesTheCarrierOnItsIf) {
    struct Oscillator : sim::RfTunerOutput {
        uint32_t hz = 0;
        // With no tuned frequency to offer, the model has to work out the IF from the oscillator
        // alone.
        std::optional<uint32_t> TunedFrequencyHz() const override { return std::nullopt; }
        std::optional<uint32_t> LocalOscillatorHz() const override { return hz; }
    } oscillator;
    decoder.SetRfInput(&scene, &oscillator);
    // In the last two rows the carrier lands 1.38 MHz and 1.27 MHz away from the programmed IF,
    // both outside the window.
    struct Case {
        ULONG ifHz;            // FE_PARAM_IF
        uint32_t tunerIfHz;    // where the oscillator stands above the carrier
        LONG locked;
    } cases[] = {{4000000, 4000000, 1}, {3300000, 3300000, 1}, {5000000, 5000000, 1},
                 {4000000, 5380000, 0}, {3300000, 4570000, 0}};
    // One object serves all rows, so a row that expects no lock also shows that the lock of the
    // row before does not linger.
    auto demod = Make(TRVX_MODE_DVBT);
    ASSERT_EQ(RES_OK, demod->Reset());
    for (const Case& c : cases) {
        // The DVB-T tune of the tuner drivers, the tuner on the case's IF.
        Set(*demod, FE_PARAM_FREQUENCY, kDvbtHz);
        Set(*demod, FE_PARAM_BANDWIDTH, 8);
        Set(*demod, FE_PARAM_MODULATION, sim::kMod64Qam);
        Set(*demod, FE_PARAM_INNER_FEC_RATE, sim::kRate2_3);
        Set(*demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate2_3);
        Set(*demod, FE_PARAM_SPECTRAL_INVERSION, sim::kInversionNormal);
        Set(*demod, FE_PARAM_GUARD_INTERVAL, sim::kGuard1_4);
        Set(*demod, FE_PARAM_TRANSMISSION_MODE, sim::kMode8K);
        Get(*demod, FE_PARAM_BANDWIDTH);
        // The oscillator stands above the carrier, so the IF is the difference: for the first row
        // 474 MHz + 4 MHz = 478 MHz.
        oscillator.hz = kDvbtHz + c.tunerIfHz;
        ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_IF, c.ifHz));
        Set(*demod, FE_PARAM_AUTO_OFFSET, 1);
        demod->StartAcquisition();
        EXPECT_EQ(c.locked, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_LOCKED)) << c.ifHz << " " << c.tunerIfHz;
    }
}

TEST_F(TrvxTest, DvbtLocksOnTheCarrierAndReportsItsParameters) {
    auto demod = Make(TRVX_MODE_DVBT);
    ASSERT_EQ(RES_OK, demod->Reset());
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(RES_OK, TuneDvbt(*demod));
    EXPECT_TRUE(decoder.Firmware().Running());
    EXPECT_EQ(0u, decoder.Control().Value(TRVX_REG_CONTROL)) << "released";
    EXPECT_LE(platform::ClockNowNs() - start, 1000000000u);
    EXPECT_EQ(1, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_LOCKED));
    EXPECT_EQ(1, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_SIGNAL_PRESENT));
    EXPECT_EQ(56, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_SIGNAL_STRENGTH));
    EXPECT_EQ(90, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_QUALITY));
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_AFC));
    // The detected parameters as BDA values: 8K answers 2.
    EXPECT_EQ(sim::kMode8K, Get(*demod, FE_PARAM_TRANSMISSION_MODE));
    EXPECT_EQ(sim::kMod64Qam, Get(*demod, FE_PARAM_MODULATION));
    EXPECT_EQ(sim::kRate2_3, Get(*demod, FE_PARAM_INNER_FEC_RATE));
    EXPECT_EQ(sim::kRate2_3, Get(*demod, FE_PARAM_OUTER_FEC_RATE));
    EXPECT_EQ(sim::kGuard1_4, Get(*demod, FE_PARAM_GUARD_INTERVAL));
    EXPECT_EQ(0u, Get(*demod, TRVX_PARAM_HIERARCHY));
    EXPECT_EQ(kDvbtHz, Get(*demod, FE_PARAM_FREQUENCY));
    // The offset search can be switched on but not read back; GetParameter refuses it.
    EXPECT_EQ(std::nullopt, Get(*demod, FE_PARAM_AUTO_OFFSET));

    // Readings the chip can give: a gain of 0 is the top strength (reported
    // -20), a saturated error count quality 0.
    bus.overrides[TRVX_REG_DVBT_GAIN] = 0;
    bus.overrides[TRVX_REG_DVBT_ERROR_COUNT] = 0xFFFFF;
    EXPECT_EQ(-20, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_SIGNAL_STRENGTH));
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_QUALITY));
    bus.overrides.clear();

    // Off the carrier: no lock after the search, quality 0.
    tuner.Set(kDvbtHz + 3000000);
    // A search that ends without lock is not an error. The start answers RES_OK, and only the
    // status tells that there is no signal.
    EXPECT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_LOCKED));
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_QUALITY));
}

TEST_F(TrvxTest, AReleaseThatFailedIsTriedAgainByTheNextAcquisition) {
    auto demod = Make(TRVX_MODE_DVBT);
    ASSERT_EQ(RES_OK, demod->Reset());
    // The write that would release the processor fails: the hold stays
    // recorded (and set in the chip), so the next start releases it.
    bus.failAddress = TRVX_REG_CONTROL;
    // The result comes from StartAcquisition, which writes the control register to release the
    // processor. An object that noted the release before the write succeeded would skip it next
    // time and leave the processor held.
    EXPECT_EQ(RES_BUS_FAILURE, TuneDvbt(*demod));
    EXPECT_NE(0u, decoder.Control().Value(TRVX_REG_CONTROL) & (1u << TRVX_CONTROL_HOLD_SHIFT));
    EXPECT_FALSE(decoder.Firmware().Running());
    bus.failAddress.reset();
    // No parameter is sent again: the words written during the failed tune are still in firmware
    // memory.
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(0u, decoder.Control().Value(TRVX_REG_CONTROL)) << "released";
    EXPECT_TRUE(decoder.Firmware().Running());
    EXPECT_EQ(1, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_LOCKED));
}

TEST_F(TrvxTest, TheFirmwareStaysSilentOverAnIncompleteImage) {
    auto demod = Make(TRVX_MODE_DVBT);
    ASSERT_EQ(RES_OK, demod->Reset());
    // Taken as a copy, so it stays valid whatever TrvxBlocks returns.
    const fw::TrvxBlock last = fw::TrvxBlocks().back();
    // Inverting all bits is certain to differ from the image, whatever the word is.
    decoder.Memory().SetWord(last.memoryAddress, ~last.words[0]);
    // The driver does not see the damage: it releases the processor and reports success. Only the
    // missing lock shows that the firmware did not start.
    ASSERT_EQ(RES_OK, TuneDvbt(*demod));
    EXPECT_FALSE(decoder.Firmware().Running());
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_LOCKED));
    // The next set-up loads the image again and the released processor runs.
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(RES_OK, TuneDvbt(*demod));
    EXPECT_TRUE(decoder.Firmware().Running());
    EXPECT_EQ(1, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_LOCKED));
}

TEST_F(TrvxTest, StatusKindsAndMissingRecord) {
    auto demod = Make(TRVX_MODE_DVBT);
    // A mark that must survive each failing call below: GetStatus stores a value only when it
    // succeeds.
    ULONG out = 77;
    EXPECT_EQ(RES_NOT_INITIALIZED, demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_AFC, &out));
    EXPECT_EQ(77u, out);
    EXPECT_EQ(RES_NOT_INITIALIZED, demod->StartAcquisition());
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ(RES_WRONG_STATE, demod->GetStatus(TUNER_STANDARD_DVBT, 32, &out));
    EXPECT_EQ(77u, out);
    bus.failAddress = TRVX_REG_DVBT_BANDWIDTH_WORD;
    EXPECT_EQ(RES_BUS_FAILURE, demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_AFC, &out));
    EXPECT_EQ(77u, out);
    bus.failAddress.reset();
    EXPECT_EQ(RES_NULL_ARG, demod->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_LOCKED, nullptr));
    // Asking about a standard that the object does not serve is no error; it succeeds with 0.
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_ATSC, FE_STATUS_LOCKED)) << "nothing measured";
    // Offset search on: kind 16 reports the detected offset class.
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_BANDWIDTH, 8));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_AUTO_OFFSET, 1));
    EXPECT_EQ(0x10u, Word(TRVX_WORD_CONTROL) & 0x10);
    EXPECT_EQ(7u << 4, Word(TRVX_WORD_TPS_SET) & 0x70) << "the OFFSET_IN setting";
    // Planted by the test, since the processor is still held and measures nothing. The class sits
    // in bits 4 to 6, so 3 << 4 has to be reported as 3.
    decoder.Memory().SetWord(TRVX_WORD_TPS_DETECTED, 3u << 4);
    EXPECT_EQ(3, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_AFC));
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_AUTO_OFFSET, 0));
    // The planted word still holds class 3; with the search off it has to be ignored.
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBT, FE_STATUS_AFC));

    // An object without its services stays inert.
    services.failDelay = true;
    auto inert = Make(TRVX_MODE_DVBT);
    EXPECT_EQ(RES_NULL_ARG, inert->Reset());
    EXPECT_EQ(RES_NULL_ARG, inert->GetStatus(TUNER_STANDARD_DVBT, FE_STATUS_LOCKED, &out));
    services.failDelay = false;
    // The constructor cannot return a result, so an unknown mode is reported by Reset.
    CTrvx unsupported(7, &board, &services, registry.get(), &bus);
    EXPECT_EQ(RES_TRVX_UNSUPPORTED, unsupported.Reset());
}

TEST_F(TrvxTest, SettingsAreReadAndWrittenBack) {
    // Stored before the object is made, because the levels below are checked without a Reset.
    SetParameter("TRVX_QualityLock_Level", 50);
    auto demod = Make(TRVX_MODE_DVBT);
    EXPECT_EQ(50u, demod->QualityLockLevel());
    EXPECT_EQ(7u, demod->OffsetSetting());
    ULONG stored = 0;
    // The test never set OFFSET_IN, so the 7 is the driver's default, and it has been written into
    // the registry as well.
    EXPECT_EQ(RES_OK, registry->ReadDword("OFFSET_IN", &stored, "Parameters", 0));
    EXPECT_EQ(7u, stored);
}

TEST_F(TrvxTest, DvbsSymbolRateChoosesTheDecimation) {
    auto demod = Make(TRVX_MODE_DVBS);
    ASSERT_EQ(RES_OK, demod->Reset());
    EXPECT_EQ(0u, demod->TimerIndex());
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SYMBOL_RATE, 1000));
    // One reading serves three checks: D in bits 6 to 8, the flag in bit 13 and the high-rate mark
    // in bit 2.
    const uint32_t decimation = Reg(TRVX_REG_DVBS_DECIMATION);
    EXPECT_EQ(4u, (decimation >> 6) & 7) << "D";
    EXPECT_EQ(1u, (decimation >> 13) & 1) << "flag";
    EXPECT_EQ(0u, decimation & 4);
    EXPECT_EQ(349525u, Reg(TRVX_REG_DVBS_RATE_WORD) & 0xFFFFF);
    EXPECT_EQ(192u, Reg(TRVX_REG_DVBS_TIMING_RATIO) & 0xFF);
    EXPECT_EQ(0x43u, Reg(TRVX_REG_DVBS_FILTER) & 0xFF);
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SYMBOL_RATE, 45000));
    EXPECT_EQ(4u, Reg(TRVX_REG_DVBS_DECIMATION) & 4) << "high rate";
    // The mask covers bits 6 to 13, so D and the flag both have to be 0 at the high rate.
    EXPECT_EQ(0u, (Reg(TRVX_REG_DVBS_DECIMATION) >> 6) & 0xFF);
    EXPECT_EQ(0x63u, Reg(TRVX_REG_DVBS_LOOP_B) & 0xFF);
    EXPECT_EQ(0x4Fu, Reg(TRVX_REG_DVBS_FILTER) & 0xFF);
    // The range is 1000 to 45000 with both ends included; the calls above used exactly these ends.
    EXPECT_EQ(RES_TRVX_BAD_ARGUMENT, Set(*demod, FE_PARAM_SYMBOL_RATE, 999));
    EXPECT_EQ(RES_TRVX_BAD_ARGUMENT, Set(*demod, FE_PARAM_SYMBOL_RATE, 45001));
    // The tone divider from the PLL word (P 32, N 31: 96 MHz).
    EXPECT_EQ(120u, Reg(TRVX_REG_DISEQC_DIVIDER));
}

TEST_F(TrvxTest, DvbsDiseqcMessagesBurstsAndTone) {
    auto demod = Make(TRVX_MODE_DVBS);
    ASSERT_EQ(RES_OK, demod->Reset());
    sim::DiseqcTransmitter& tx = decoder.Diseqc().Transmitter();
    DiseqcMessageRecord record{0, {0xE0, 0x10, 0x38, 0xF3}, 4, {}};
    for (UCHAR length : {0, 9}) {
        record.Length = length;
        EXPECT_EQ(RES_INVALID_ARG, demod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, sizeof record));
    }
    // The size has to be that of the whole record; 12 bytes are refused even though the pointer is
    // good.
    EXPECT_EQ(RES_INVALID_ARG, demod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, 12));
    record.Length = 4;
    ASSERT_EQ(RES_OK, demod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, sizeof record));
    // The register takes the length less one, so 4 bytes are written as 3.
    EXPECT_EQ(3u, Reg(TRVX_REG_DISEQC_LENGTH));
    EXPECT_EQ(tx.Messages(), (std::vector<std::vector<uint8_t>>{{0xE0, 0x10, 0x38, 0xF3}}));
    EXPECT_EQ(0u, Reg(TRVX_REG_DISEQC_CONTROL) & 2) << "go cleared";

    // Burst mode 2, then a 2-byte record: only the burst goes out.
    tx.Events().Clear();
    const UCHAR burst = 2;
    // Only stores the mode for the next message. The event list was emptied before this call, and
    // the single burst counted below covers both calls.
    ASSERT_EQ(RES_OK, demod->SetParameter(FE_PARAM_TONE_BURST, &burst, 1));
    record.Length = 2;
    ASSERT_EQ(RES_OK, demod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, sizeof record));
    ASSERT_EQ(1u, tx.Events().Size());
    EXPECT_EQ(sim::DiseqcEvent::Kind::BurstB, tx.Events().Entries()[0].kind);

    // The burst went with that message only: the next one, sent without a
    // burst mode, carries none.
    tx.Events().Clear();
    record.Length = 4;
    ASSERT_EQ(RES_OK, demod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, sizeof record));
    // A message may leave other events in the list, so only the two burst kinds are ruled out, not
    // the events as a whole.
    for (const sim::DiseqcEvent& e : tx.Events().Entries()) {
        EXPECT_NE(sim::DiseqcEvent::Kind::BurstA, e.kind);
        EXPECT_NE(sim::DiseqcEvent::Kind::BurstB, e.kind);
    }

    // The tone: a 4-byte record; any other size changes nothing.
    const ULONG on = 1;
    ASSERT_EQ(RES_OK, demod->SetParameter(FE_PARAM_TONE, &on, 4));
    EXPECT_TRUE(tx.Tone());
    const uint32_t control = Reg(TRVX_REG_DISEQC_CONTROL);
    const USHORT off = 0;
    TakeWrites();
    EXPECT_EQ(RES_OK, demod->SetParameter(FE_PARAM_TONE, &off, 2));
    // The wrong size is answered with RES_OK, so the empty log is what shows that the tone was
    // left alone.
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(control, Reg(TRVX_REG_DISEQC_CONTROL));

    // A transmitter that never finishes: 21 after ten polls, go cleared.
    tx.SetStuckBusy(true);
    record.Length = 4;
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(RES_TIMEOUT, demod->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, sizeof record));
    // One second over ten polls makes 100 ms a poll.
    EXPECT_EQ(1000000000u, platform::ClockNowNs() - start);
    EXPECT_EQ(0u, Reg(TRVX_REG_DISEQC_CONTROL) & 2);
}

TEST_F(TrvxTest, DvbsLocksOnTheCarrierWithinTheTimersSpan) {
    auto demod = Make(TRVX_MODE_DVBS);
    ASSERT_EQ(RES_OK, demod->Reset());
    ASSERT_EQ(RES_OK, demod->SetPowerState(true));
    Set(*demod, FE_PARAM_MODULATION, sim::kModQpsk);
    Set(*demod, FE_PARAM_SPECTRAL_INVERSION, sim::kInversionAutomatic);
    Set(*demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate3_4);
    ASSERT_EQ(RES_OK, Set(*demod, FE_PARAM_SYMBOL_RATE, 27500));
    tuner.Set(kDvbsHz);
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    EXPECT_EQ(1, Status(*demod, TUNER_STANDARD_DVBS, FE_STATUS_LOCKED));
    EXPECT_EQ(40, Status(*demod, TUNER_STANDARD_DVBS, FE_STATUS_SIGNAL_STRENGTH));
    EXPECT_EQ(100, Status(*demod, TUNER_STANDARD_DVBS, FE_STATUS_QUALITY));
    EXPECT_FALSE(decoder.Timers().Running(0)) << "stopped at lock";
    EXPECT_EQ(sim::kModQpsk, Get(*demod, FE_PARAM_MODULATION));
    EXPECT_EQ(sim::kRate3_4, Get(*demod, FE_PARAM_OUTER_FEC_RATE));
    // Inversion was set to automatic; after lock the getter gives the detected value instead of
    // the setting.
    EXPECT_EQ(sim::kInversionNormal, Get(*demod, FE_PARAM_SPECTRAL_INVERSION));
    // A gain of 100 is level 7.
    bus.overrides[TRVX_REG_DVBS_GAIN] = 100;
    EXPECT_EQ(35, Status(*demod, TUNER_STANDARD_DVBS, FE_STATUS_SIGNAL_STRENGTH));
    bus.overrides.clear();

    // A wrong code rate never locks; once the timer's 500 ms have passed the
    // lock poll reports no signal, even with a low gain reading.
    Set(*demod, FE_PARAM_OUTER_FEC_RATE, sim::kRate7_8);
    bus.overrides[TRVX_REG_DVBS_GAIN] = 50;
    ASSERT_EQ(RES_OK, demod->StartAcquisition());
    // Lets the timer started by the acquisition run out, which at 10 counts a microsecond is
    // 5000000 counts.
    platform::PlatformSleepMs(500);
    EXPECT_TRUE(decoder.Timers().Expired(0));
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBS, FE_STATUS_LOCKED));
    EXPECT_EQ(0, Status(*demod, TUNER_STANDARD_DVBS, FE_STATUS_QUALITY));

    // A second Reset frees and retakes unit 0.
    ASSERT_EQ(RES_OK, demod->Reset());
    // If Reset did not give the old unit back before taking one, the index would move on with
    // every Reset.
    EXPECT_EQ(0u, demod->TimerIndex());
    EXPECT_FALSE(decoder.Timers().Expired(0));
    EXPECT_EQ(RES_TRVX_BAD_ARGUMENT, demod->StartTimer(4, 10));
    EXPECT_EQ(RES_TRVX_BAD_ARGUMENT, demod->StopTimer(1)) << "a unit not in use";
}

TEST_F(TrvxTest, TimerStartExpiresAtOnceWhenTheDeadlineHasPassed) {
    auto demod = Make(TRVX_MODE_DVBS);
    ASSERT_EQ(RES_OK, demod->Reset());
    // The deadline is already reached when the timer is set, so the driver forces the expiry
    // through bit 0 of the force register.
    ASSERT_EQ(RES_OK, demod->StartTimer(0, 0));
    EXPECT_EQ(1u, Reg(TRVX_REG_TIMER_FORCE) & 1);
    // Starts as false and is true before the second query, so both answers have to be written by
    // TimerExpired itself.
    bool expired = false;
    ASSERT_EQ(RES_OK, demod->TimerExpired(0, &expired));
    EXPECT_TRUE(expired);
    ASSERT_EQ(RES_OK, demod->StopTimer(0));
    // The span is in timer counts, not in milliseconds.
    ASSERT_EQ(RES_OK, demod->StartTimer(0, 1000));
    ASSERT_EQ(RES_OK, demod->TimerExpired(0, &expired));
    EXPECT_FALSE(expired);
    const uint32_t counter = Reg(TRVX_REG_TIMER_COUNTER);
    platform::PlatformSleepMs(1);
    // 1 ms is 1000 microseconds, at 10 counts each 10000, well past the 1000 counts asked for.
    EXPECT_EQ(10000u, Reg(TRVX_REG_TIMER_COUNTER) - counter) << "10 counts a microsecond";
    ASSERT_EQ(RES_OK, demod->TimerExpired(0, &expired));
    EXPECT_TRUE(expired) << "1000 counts are 100 us";
}

} // namespace
} // namespace ocq::test
