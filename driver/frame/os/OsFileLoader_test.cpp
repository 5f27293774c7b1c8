/*
 * Reads a small real file through the loader and checks its argument limits, level check and
 * passed-through kernel status. The fixture creates a temporary directory, maps the system root
 * onto it and puts the file there, so the kernel-style paths in the tests resolve to it. Teardown
 * checks for open files, then undoes the mapping before removing the directory.
 */
#include "driver/frame/os/OsFileLoader.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/testing/FileHooks.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;

class OsFileLoaderTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        // The process id keeps test processes running side by side out of each other's directory.
        root = std::filesystem::temp_directory_path() /
               ("ocq-frame-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        platform::FileSetSystemRoot(root.string());
        // The temporary stream closes at the end of this statement, so all 17 bytes are written
        // before a test reads them.
        std::ofstream(root / "VXB550x.bin", std::ios::binary) << "START\x08image-bytes";
    }
    void TearDown() override {
        EXPECT_EQ(platform::FileOpenCount(), 0u);
        platform::FileResetMappings();
        platform::FileSetSystemRoot("");
        std::filesystem::remove_all(root);
        PoolCheckedTest::TearDown();
    }
    std::filesystem::path root;
    COsFileLoader loader;
};

TEST_F(OsFileLoaderTest, ReadsTheStartOfTheFile) {
    // Zero-filled, so the 5 bytes read are followed by a terminator and compare as a string.
    char buffer[8] = {};
    EXPECT_EQ(loader.ReadWholeFile("\\SystemRoot\\VXB550x.bin", buffer, 5), RES_OK);
    EXPECT_EQ(std::string(buffer), "START");
}

TEST_F(OsFileLoaderTest, AShortFileIsReadAsFarAsItGoes) {
    // Asks for 1000 bytes of a 17-byte file; a partial read still counts as success.
    std::vector<char> buffer(1000, 'x');
    EXPECT_EQ(loader.ReadWholeFile("\\SystemRoot\\VXB550x.bin", buffer.data(), 1000), RES_OK);
    EXPECT_EQ(std::string(buffer.data(), 5), "START");
}

TEST_F(OsFileLoaderTest, LengthsOutsideOneTo500000AndNullBuffersAreRefused) {
    // One byte over the limit, so the buffer really holds every length passed with it.
    std::vector<char> buffer(500001);
    EXPECT_EQ(loader.ReadWholeFile("\\SystemRoot\\VXB550x.bin", buffer.data(), 500001),
              RES_INVALID_ARG);
    EXPECT_EQ(loader.ReadWholeFile("\\SystemRoot\\VXB550x.bin", buffer.data(), 0),
              RES_INVALID_ARG);
    EXPECT_EQ(loader.ReadWholeFile("\\SystemRoot\\VXB550x.bin", nullptr, 5), RES_INVALID_ARG);
    EXPECT_EQ(loader.ReadWholeFile(nullptr, buffer.data(), 5), RES_INVALID_ARG);
    EXPECT_EQ(loader.ReadWholeFile("\\SystemRoot\\VXB550x.bin", buffer.data(), 500000), RES_OK);
}

TEST_F(OsFileLoaderTest, RefusedAbovePassiveLevel) {
    char buffer[8];
    IrqlScope apc(APC_LEVEL);
    EXPECT_EQ(loader.ReadWholeFile("\\SystemRoot\\VXB550x.bin", buffer, 5), RES_INVALID_ARG);
}

TEST_F(OsFileLoaderTest, AMissingFileGivesTheKernelStatus) {
    char buffer[8];
    RESULT result = loader.ReadWholeFile("\\SystemRoot\\missing.bin", buffer, 5);
    EXPECT_EQ(result, (RESULT)STATUS_OBJECT_NAME_NOT_FOUND);
}
} // namespace
