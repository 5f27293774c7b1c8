// CBoardConfig on builder images from every source: the EEPROM on the bus
// model, image files under \SystemRoot, and the registry blob.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/frame/buses/PciIdentity.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frame/tests/SimI2c.h"
#include "platform/testing/FileHooks.h"
#include "sim/board/BoardImageBuilder.h"
#include "sim/i2c/I2cEeprom.h"

using namespace ocq;
using ocq::sim::BoardImageBuilder;

namespace {

// CBoardConfig gives up when it gets no delay object, so CreateDelay has to work; the other
// services can return null.
class DelayOnlyServices : public COsServicesBase {
public:
    COsDelay* CreateDelay() override { return new COsDelay(); }
    COsFileLoader* CreateFileLoader() override { return nullptr; }
    COsTimer* CreateTimer() override { return nullptr; }
    COsSpinLock* CreateSpinLock() override { return nullptr; }
    COsThread* CreateThread() override { return nullptr; }
    COsEvent* CreateEvent() override { return nullptr; }
    CDmaBuffer* AllocDmaBuffer() override { return nullptr; }
    CRegistry* CreateRegistry(PDEVICE_OBJECT) override { return nullptr; }
};

// Five records: ids 2 to 5 on path 0 and id 6 on path 1. Both paths have a tuner, but path 1 has
// no demodulator, and id 2 carries two settings blocks of different kinds. Many tests recognise
// this board by its record count of 5.
BoardImageBuilder TwoPathBoard() {
    BoardImageBuilder b;
    b.Add(2, 0, 1, COMPONENT_DECODER_CHIP | COMPONENT_VIDEO_DECODER, 1, 0, {0x88})
        .WithBlock(COMPONENT_DECODER_CHIP, {0x31})
        .WithBlock(COMPONENT_VIDEO_DECODER, {1, 2});
    b.Add(3, 0, 0, COMPONENT_TUNER, 41, 0, {0xC0}).WithBlock(COMPONENT_TUNER, {0x11, 0x22, 0x0C});
    b.Add(4, 0, 0, COMPONENT_ANALOG_DEMOD, 0, 0, {0x86});
    b.Add(5, 0, 0, COMPONENT_DIGITAL_DEMOD, 0, 0, {0x1C}).WithBlock(COMPONENT_DIGITAL_DEMOD, {3});
    b.Add(6, 0, 0, COMPONENT_TUNER, 48, 1, {0xC2}).WithBlock(COMPONENT_TUNER, {0x01});
    return b;
}

// Formats bytes as the comma-separated list that follows "hex:" in registry text: {0x0A, 0xFF}
// becomes "0a,ff". Four characters are enough for two digits and the terminator.
std::string HexList(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", bytes[i]);
        text += (i ? "," : "") + std::string(byte);
    }
    return text;
}

// Gives each test an empty registry, a temporary system root, an 8192-byte EEPROM on a modelled
// bus and a card identity. A test fills the sources it wants and calls Build, since the whole
// configuration is worked out in the constructor.
class BoardConfigTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        platform::RegistryReset();
        platform::RegistryBindDevice(device.get(), frame_test::kDeviceKey, frame_test::kDriverKey);
        registry = new CRegistry(device.get());
        // The process id in the name keeps test processes running side by side out of each other's
        // files.
        root = std::filesystem::temp_directory_path() /
               ("ocq-board-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        platform::FileSetSystemRoot(root.string());
        // The EEPROM and the bus handle must use the same address, 0xA0; in the bus log its read
        // form appears as A1.
        bus.Attach(0xA0, eeprom);
        eepromBus = new CI2cDevice(&master, 0xA0, nullptr);
        // These ids also fix the per-board file name, 1c975500_00011c97_2.bin; a test that changes
        // DeviceId to 0x5631 changes the name with it.
        identity.VendorId = 0x1C97;
        identity.DeviceId = 0x5500;
        identity.SubsystemId = 0x0001;
        identity.SubsystemVendorId = 0x1C97;
        identity.RevisionId = 2;
    }
    void TearDown() override {
        // The configuration goes first because it borrows the bus handle and the registry.
        // Deleting it also releases its image file, which the open-file check below depends on.
        delete config;
        delete eepromBus;
        delete registry;
        EXPECT_EQ(platform::FileOpenCount(), 0u);
        platform::FileResetMappings();
        platform::FileSetSystemRoot("");
        std::filesystem::remove_all(root);
        platform::RegistryReset();
        PoolCheckedTest::TearDown();
    }

    // Loading adds to what the key already holds: a test can set the blob first and the force flag
    // later.
    void SetDeviceParameter(const std::string& line) {
        frame_test::LoadRegistry("[" + DriverKeyText() + "\\DeviceParameters]\n" + line + "\n");
    }
    void SetParameter(const std::string& line) {
        frame_test::LoadRegistry("[" + DriverKeyText() + "\\Parameters]\n" + line + "\n");
    }
    static std::string DriverKeyText() {
        return std::string(frame_test::kDriverKey.begin(), frame_test::kDriverKey.end());
    }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(root / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }
    std::vector<uint8_t> ReadFile(const std::string& name) {
        std::ifstream in(root / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The old pointer is overwritten without a delete, so a test that builds twice must delete the
    // first configuration itself.
    CBoardConfig* Build() {
        config = new CBoardConfig(eepromBus, registry, &services, &identity);
        return config;
    }

    frame_test::FakeDeviceObject device;
    CRegistry* registry = nullptr;
    std::filesystem::path root;
    sim::I2cBus bus;
    sim::I2cEeprom eeprom{8192};
    test::SimI2cMaster master{bus};
    CI2cDevice* eepromBus = nullptr;
    DelayOnlyServices services;
    PciIdentity identity{};
    CBoardConfig* config = nullptr;
};

TEST_F(BoardConfigTest, ReadsTheEepromOverTheBus) {
    // Offset 250 is the last one at which a marker is accepted, and the header follows five bytes
    // later, at 255 (0xFF).
    eeprom.Load(TwoPathBoard().Image(250));
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    EXPECT_EQ(config->HeaderOffset(), 255);
    EXPECT_EQ(config->RecordCount(), 5u);
    EXPECT_EQ(config->Source(), eepromBus);
    // The marker window at 0, then the header at 255, each a 2-byte address.
    EXPECT_EQ(bus.LogText().rfind("S A0+ 00+ 00+ Sr A1+", 0), 0u);
    EXPECT_NE(bus.LogText().find("S A0+ 00+ FF+ Sr A1+"), std::string::npos);
}

// One byte past the limit tested above, the marker is no longer found.
TEST_F(BoardConfigTest, MarkerBeyondOffset250IsNotAnImage) {
    eeprom.Load(TwoPathBoard().Image(251));
    Build();
    EXPECT_EQ(config->Status, RES_NO_IMAGE);
}

TEST_F(BoardConfigTest, ChecksumMismatchGives17) {
    BoardImageBuilder b = TwoPathBoard();
    // Adding one to the right checksum guarantees a mismatch. The image itself reads without
    // error, so the status comes from the parse.
    b.checksum = (uint8_t)(BoardImageBuilder::Checksum(b.Data()) + 1);
    eeprom.Load(b.Image());
    Build();
    EXPECT_EQ(config->Status, RES_NOT_INITIALIZED);
}

TEST_F(BoardConfigTest, ZeroBodyLengthEndsTheRecordList) {
    BoardImageBuilder b = TwoPathBoard();
    // Index 2 is the record with id 4. Parsing stops there without an error, leaving ids 2 and 3,
    // so id 5 is not found although it is in the image.
    b.Components()[2].bodyLengthOverride = 0;
    eeprom.Load(b.Image());
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    EXPECT_EQ(config->RecordCount(), 2u);
    ComponentRecord record;
    EXPECT_EQ(config->GetComponent(5, &record), RES_NOT_FOUND);
}

TEST_F(BoardConfigTest, TunerConfigTakesTheLaterRecord) {
    BoardImageBuilder b = TwoPathBoard();
    // A second tuner on path 0, behind id 3: type 64 replaces 41, address 0xC4 replaces 0xC0, and
    // the two options replace the three. The demodulator addresses come from other blocks and
    // stay.
    b.Add(7, 0, 0, COMPONENT_TUNER, 64, 0, {0xC4}).WithBlock(COMPONENT_TUNER, {0x05, 0x06});
    eeprom.Load(b.Image());
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    FrontEndConfig fe;
    ASSERT_EQ(config->GetTunerConfig(&fe, 0), RES_OK);
    EXPECT_EQ(fe.FrontEndType, 64u);
    EXPECT_EQ(fe.TunerAddress, 0xC4);
    EXPECT_EQ(fe.AnalogDemodAddress, 0x86);
    EXPECT_EQ(fe.DigitalDemodAddress, 0x1C);
    ASSERT_EQ(fe.OptionCount, 2);
    EXPECT_EQ(fe.Options[1], 0x06);

    ASSERT_EQ(config->GetTunerConfig(&fe, 1), RES_OK);
    EXPECT_EQ(fe.FrontEndType, 48u);
    // The value 0x1C from the previous call must be gone, which shows that the output is cleared
    // at the start.
    EXPECT_EQ(fe.DigitalDemodAddress, 0);
    // Path 2 has no records, yet the output is cleared all the same: the type is 0 and not the 48
    // of path 1.
    EXPECT_EQ(config->GetTunerConfig(&fe, 2), RES_NOT_FOUND);
    EXPECT_EQ(fe.FrontEndType, 0u);
    EXPECT_EQ(config->GetTunerConfig(nullptr, 0), RES_INVALID_ARG);
}

TEST_F(BoardConfigTest, LookUps) {
    eeprom.Load(TwoPathBoard().Image());
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    ComponentRecord record;
    ASSERT_EQ(config->FindComponent(0, COMPONENT_TUNER, &record, 0), RES_OK);
    EXPECT_EQ(record.ComponentId, 3);
    EXPECT_EQ(config->FindComponent(0, COMPONENT_TUNER, &record, 1), RES_NOT_FOUND);
    // No type bits match any record of the path, so index 3 is the fourth of ids 2, 3, 4 and 5.
    ASSERT_EQ(config->FindComponent(0, 0, &record, 3), RES_OK);
    EXPECT_EQ(record.ComponentId, 5);
    EXPECT_EQ(config->FindComponent(0, 0, nullptr, 0), RES_INVALID_ARG);

    ComponentSettings view;
    ASSERT_EQ(config->GetComponentSettings(2, COMPONENT_VIDEO_DECODER, &view), RES_OK);
    EXPECT_EQ(view.SubType, 1);
    EXPECT_EQ(view.PayloadLength, 2);
    EXPECT_EQ(view.Body[0], 0x88);
    // The view still holds the video block from the call above; a miss has to clear it.
    EXPECT_EQ(config->GetComponentSettings(2, COMPONENT_AUDIO_DECODER, &view), RES_NOT_FOUND);
    EXPECT_EQ(view.Payload, nullptr);
    const ComponentSettingsRecord* settings = nullptr;
    ASSERT_EQ(config->GetSettingsRecord(3, COMPONENT_TUNER, &settings), RES_OK);
    // Byte 1 of the block header is the payload length, here the three bytes 0x11, 0x22 and 0x0C.
    EXPECT_EQ(settings->Header->Bytes[1], 3);
}

TEST_F(BoardConfigTest, Bridge5631ReadsTheRegistryBlobWhenForceIsMissing) {
    // The force flag is left out on purpose: for this bridge it defaults to 1, and the blob alone
    // must be enough.
    identity.DeviceId = 0x5631;
    SetDeviceParameter("\"BSL_Configuration\"=hex:" + HexList(TwoPathBoard().RegistryBlob()));
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    EXPECT_EQ(config->RecordCount(), 5u);
    EXPECT_TRUE(bus.Log().Empty()); // the chip was not read
}

// An empty value counts as a successful read without data, so the later sources are skipped and
// the parse gives RES_INVALID_ARG. The file and the chip both hold good images, so using either
// would show up as status 0.
TEST_F(BoardConfigTest, EmptyBlobGives9WithoutFileOrChip) {
    identity.DeviceId = 0x5631;
    SetDeviceParameter("\"BSL_Configuration\"=hex:");
    eeprom.Load(TwoPathBoard().Image());
    WriteFile("1c975631_00011c97_2.bin", TwoPathBoard().Image(0, 512));
    Build();
    EXPECT_EQ(config->Status, RES_INVALID_ARG);
    EXPECT_TRUE(bus.Log().Empty());
}

// Unlike an empty value, a missing one is a read failure; there is no per-board file either, so
// the chip is read.
TEST_F(BoardConfigTest, MissingBlobFallsThroughToTheChip) {
    identity.DeviceId = 0x5631;
    eeprom.Load(TwoPathBoard().Image());
    Build();
    EXPECT_EQ(config->Status, RES_OK);
    EXPECT_FALSE(bus.Log().Empty());
}

TEST_F(BoardConfigTest, OtherBridgesIgnoreTheBlobUnlessForced) {
    SetDeviceParameter("\"BSL_Configuration\"=hex:" + HexList(TwoPathBoard().RegistryBlob()));
    BoardImageBuilder chipBoard;
    // One record on the chip against five in the blob lets the count tell which source was used.
    chipBoard.Add(9, 0, 0, COMPONENT_UNSUPPORTED, 0, 0, {1});
    eeprom.Load(chipBoard.Image());
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    EXPECT_EQ(config->RecordCount(), 1u);

    delete config;
    SetDeviceParameter("\"ForceRegistrySettings\"=dword:00000001");
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    EXPECT_EQ(config->RecordCount(), 5u);
}

TEST_F(BoardConfigTest, BlobWhoseDataRunsPastTheValueIsRefused) {
    BoardImageBuilder b = TwoPathBoard();
    // The header claims 40 bytes more than the blob holds.
    b.dataLength = (uint16_t)(b.Data().size() + 40);
    SetDeviceParameter("\"BSL_Configuration\"=hex:" + HexList(b.RegistryBlob()));
    eeprom.Load(TwoPathBoard().Image());
    Build(); // 550x: the blob is not forced, the chip answers
    ASSERT_EQ(config->Status, RES_OK);
    // The call loads raw image data but does not parse it, so the record table made by Build is
    // unchanged.
    EXPECT_EQ(config->ReadRegistryImage(), RES_NO_IMAGE);
    EXPECT_EQ(config->RecordCount(), 5u); // what was built stays

    delete config;
    identity.DeviceId = 0x5631;
    eeprom.Load({});
    Build(); // forced: 80 from the blob falls through to the (empty) chip
    EXPECT_EQ(config->Status, RES_NO_IMAGE);
}

TEST_F(BoardConfigTest, PerBoardFileComesBeforeTheChip) {
    // The marker sits at offset 3, and the file is padded to 512 bytes to cover the marker window.
    // The EEPROM is left unloaded, so five records can only come from the file.
    WriteFile("1c975500_00011c97_2.bin", TwoPathBoard().Image(3, 512));
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    EXPECT_EQ(config->RecordCount(), 5u);
    EXPECT_NE(config->Source(), eepromBus);
    EXPECT_TRUE(bus.Log().Empty());
}

TEST_F(BoardConfigTest, DamagedPerBoardFileFailsWithoutTheChip) {
    BoardImageBuilder b = TwoPathBoard();
    // The chip gets a good image below, so falling back to it would give status 0 and a bus log
    // that is not empty.
    b.checksum = 0;
    WriteFile("1c975500_00011c97_2.bin", b.Image(0, 512));
    eeprom.Load(TwoPathBoard().Image());
    Build();
    EXPECT_EQ(config->Status, RES_NOT_INITIALIZED);
    EXPECT_TRUE(bus.Log().Empty());
    // The file was the last source tried: read, then refused by the parser.
    ASSERT_EQ(config->AttemptCount(), 1u);
    EXPECT_EQ(config->Attempts()[0].Source, BOARD_SOURCE_BOARD_FILE);
    EXPECT_EQ(config->Attempts()[0].Result, RES_OK);
}

// The unpadded image that works on the 8192-byte EEPROM is too short as a file. The read fails
// with RES_TOO_LONG, and the good image on the chip is not used instead.
TEST_F(BoardConfigTest, ImageFileShorterThanTheMarkerWindowGives32) {
    WriteFile("1c975500_00011c97_2.bin", TwoPathBoard().Image());
    eeprom.Load(TwoPathBoard().Image());
    Build();
    EXPECT_EQ(config->Status, RES_TOO_LONG);
}

TEST_F(BoardConfigTest, DumpThenEmulateTheEeprom) {
    const std::vector<uint8_t> image = TwoPathBoard().Image(0, 8192, 0);
    eeprom.Load(image);
    SetParameter("\"DumpEEPROM\"=dword:00000001");
    // 0x101 has a non-zero low byte, so emulation is on, and the getter must return the full
    // value. The file does not exist beforehand: the dump creates it during the same construction
    // that then reads it.
    SetDeviceParameter("\"EmulateEEPROM\"=dword:00000101");
    Build();
    ASSERT_EQ(config->Status, RES_OK);
    EXPECT_EQ(config->EmulateEeprom(), 0x101u);
    const std::vector<uint8_t> dumped = ReadFile("VXB550x.bin");
    ASSERT_EQ(dumped.size(), BOARD_EEPROM_DUMP_SIZE);
    // The dump is the first 1024 of the EEPROM's 8192 bytes, so the comparison stops at the end of
    // the dump.
    EXPECT_TRUE(std::equal(dumped.begin(), dumped.end(), image.begin()));
    EXPECT_NE(config->Source(), eepromBus); // the image came from the dump file
    ASSERT_EQ(config->AttemptCount(), 1u);
    EXPECT_EQ(config->Attempts()[0].Source, BOARD_SOURCE_EMULATION_FILE);
    EXPECT_EQ(config->Attempts()[0].Result, RES_OK);
}

// Neither object gets as far as Build, so their destructors also run with no delay, file or image
// data to free.
TEST_F(BoardConfigTest, MissingArgumentsLeaveStatus17) {
    CBoardConfig noBus(nullptr, registry, &services, &identity);
    EXPECT_EQ(noBus.Status, RES_NOT_INITIALIZED);
    CBoardConfig noIdentity(eepromBus, registry, &services, nullptr);
    EXPECT_EQ(noIdentity.Status, RES_NOT_INITIALIZED);
    EXPECT_TRUE(bus.Log().Empty());
}

} // namespace
