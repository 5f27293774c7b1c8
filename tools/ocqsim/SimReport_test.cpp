// What the simulator tells the user: which registry seed it loaded, where the
// board configuration came from (and, for a refused image, why and what the
// card fell back to), why a directory entry stayed empty, and which registry
// values the driver wrote.
#include "tools/ocqsim/SimSession.h"

#include "platform/device/PnpManager.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/board/BoardProfiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ocq::tools {
namespace {

// Runs whole simulations in this process and keeps the report and the error text of the latest
// one. The platform's registry is shared by the process, so it is emptied around each test and
// again before each run; seed files stay until the test ends.
class SimReportTest : public ::testing::Test {
protected:
    void SetUp() override { platform::RegistryReset(); }
    void TearDown() override {
        platform::RegistryReset();
        for (const std::string& file : files_) std::remove(file.c_str());
    }

    // One complete run of a board, from seeding to unloading, that also checks the driver's pool.
    // Returns the exit code; the texts are then in out_ and err_, replacing those of the run
    // before.
    int Run(const std::string& board, const std::string& seed = "", bool noSeed = false) {
        SimOptions options;
        options.board = board;
        // A tenth of the default 200 ms, since the tables below start a card for each row.
        options.runMs = 20;
        options.noSeed = noSeed;
        // An empty seed leaves the file name empty, which selects the built-in seed, or none with
        // noSeed. An empty seed file therefore cannot be asked for through this argument.
        if (!seed.empty()) options.registryFile = WriteFile(seed);
        out_.str("");
        err_.str("");
        platform::RegistryReset();
        // Counted after the reset, so that whatever the reset may release is not charged to the
        // run, and compared with the count afterwards rather than with zero, so blocks left by
        // earlier code do not fail this one.
        const size_t before = platform::PoolOutstandingTotal();
        const int result = RunSimulation(options, out_, err_);
        // An EXPECT, because gtest's ASSERT macros return nothing and cannot stand in a function
        // with a result.
        EXPECT_EQ(before, platform::PoolOutstandingTotal()) << "nothing is left behind";
        return result;
    }
    // Returns the path of a new seed file and notes it for TearDown. The number in the name is the
    // count of files so far, so the seeds of one test get _0, _1 and so on and do not overwrite
    // each other.
    std::string WriteFile(const std::string& text) {
        // Named per process: the tests may run in two checkouts at once.
        std::string name = ::testing::TempDir() + "ocqsim_report_" + std::to_string(::getpid()) + "_" +
                           std::to_string(files_.size()) + ".reg";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the run reads it.
        std::ofstream(name) << text;
        files_.push_back(name);
        return name;
    }
    // A seed line for the driver key the next card gets, below it.
    static std::string DriverKey(const std::string& subkey) {
        std::string path;
        // Narrows each UTF-16 unit by a plain cast, which holds only while the key path is ASCII.
        for (char16_t c : platform::PnpNextDriverKeyPath()) path += static_cast<char>(c);
        return "[" + path + "\\" + subkey + "]\n";
    }
    // A "BSL_Configuration" value of the board's own layout, changed by `edit`.
    template <class Edit>
    static std::string RegistryImage(const std::string& board, Edit edit) {
        // Takes a copy of the layout, as the board profile itself is gone at the end of this
        // statement.
        sim::BoardImageBuilder layout = sim::MakeBoardProfile(board)->Layout();
        // The edit comes before RegistryBlob so that the bytes carry it. A changed record still
        // gives an image the driver accepts, while an edit that sets the checksum makes one it
        // refuses.
        edit(layout);
        std::string text = "\"BSL_Configuration\"=hex:";
        const std::vector<uint8_t> blob = layout.RegistryBlob();
        // Room for two hex digits and the closing null, with one byte to spare.
        char byte[4];
        for (size_t i = 0; i < blob.size(); ++i) {
            // Always two digits, so a byte of 8 becomes "08"; the line below puts a comma before
            // each byte but the first.
            std::snprintf(byte, sizeof byte, "%02x", blob[i]);
            text += (i ? "," : "") + std::string(byte);
        }
        return text + "\n";
    }
    // Searches the report of the latest run only, not its error text. Spaces and line ends in the
    // searched text count, which is how the tests pin whole lines.
    bool Printed(const std::string& text) const { return out_.str().find(text) != std::string::npos; }

    std::ostringstream out_, err_;
    std::vector<std::string> files_;
};

TEST_F(SimReportTest, TheBuiltInSeedAppliesUnlessAnotherOrNoneIsAsked) {
    EXPECT_EQ(kSimExitOk, Run("550x")) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("registry seeded from the built-in windows7-mce.reg")) << out_.str();
    EXPECT_TRUE(Printed("OS build 7601")) << out_.str();

    EXPECT_EQ(kSimExitOk, Run("550x", "", true)) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("registry not seeded (--no-seed)")) << out_.str();
    // The line end is part of the match, so only the bare number 0 passes: without a seed the
    // driver finds no build number.
    EXPECT_TRUE(Printed("OS build 0\n")) << out_.str();

    // A value the seed put under the driver key is told from those the driver wrote.
    EXPECT_EQ(kSimExitOk, Run("550x", DriverKey("Parameters") + "\"PowerSaveMode\"=dword:00000000\n"))
        << out_.str() << err_.str();
    EXPECT_FALSE(Printed("OS build 7601")) << "a seed file replaces the built-in one\n" << out_.str();
    EXPECT_TRUE(Printed("\"PowerSaveMode\"=dword:00000000   ; from the seed\n")) << out_.str();
    // The seed file holds only PowerSaveMode, so this value can come only from the driver and must
    // be marked so.
    EXPECT_TRUE(Printed("\"Enable_L1\"=dword:00000001   ; written by the driver\n")) << out_.str();
}

// Bad seeds must end the run as bad input with exactly one error line, not crash it or leave half
// a report.
TEST_F(SimReportTest, HostileSeedsEndTheRunWithOneLine) {
    std::string deep = DriverKey("Parameters");
    // Takes off the "]" and line end that DriverKey closes with, so that the path can grow; the
    // bracket is put back when the seed is passed to Run.
    deep.pop_back();
    deep.pop_back();
    for (int level = 0; level < 10000; ++level) deep += "\\K";
    EXPECT_EQ(kSimExitBadInput, Run("5631", "; a key 10,000 levels down\n" + deep + "]\n"));
    // Files stay listed until TearDown, so the last entry is the name this run's message must
    // carry.
    const std::string file = files_.back();
    EXPECT_EQ("ocqsim: registry seed: " + file + ": line 2: key path is 10008 levels deep; the registry allows 512\n",
              err_.str());
    // Seeding comes before the first line of the report, so a refused seed leaves it empty.
    EXPECT_EQ("", out_.str());

    // Run would write a seed file of its own, so the directory is passed directly and the streams
    // are cleared by hand.
    SimOptions options;
    options.registryFile = ".";
    out_.str("");
    err_.str("");
    EXPECT_EQ(kSimExitBadInput, RunSimulation(options, out_, err_));
    EXPECT_EQ("ocqsim: registry seed: .: not a regular file\n", err_.str());
}

// Two outcomes are told apart. A source that holds no usable image (codes 10, 20 and 80) is passed
// over for the next one, and the run succeeds. A value taken for an image but found broken (codes
// 9 and 17) is final: the card starts without a board configuration and the run fails.
TEST_F(SimReportTest, TheBoardConfigurationNamesItsSourceTheRefusalAndTheFallBack) {
    const struct {
        const char* name;
        // The seed is only the lines below the DeviceParameters key; the loop adds the key itself.
        // An empty one runs on the built-in seed, which has no image for the card.
        std::string board, seed;
        int exit;
        std::vector<std::string> printed;
    } cases[] = {
        {"no blob: the 5631 falls back to the file, then the chip",
         "5631",
         "",
         kSimExitOk,
         {"board configuration: 0, 8 component records and 12 settings blocks from the board EEPROM\n",
          "  registry value \"BSL_Configuration\" (\"ForceRegistrySettings\"): no such value, or one longer than "
          "1023 bytes (20); fell back to the next source\n",
          "  image file \\SystemRoot\\1c975631_00011c97_1.bin: no such file (10); fell back to the next source\n",
          "  board EEPROM: read\n"}},
        {"an empty blob",
         "5631",
         "\"BSL_Configuration\"=hex:\n",
         kSimExitFailed,
         {"board configuration: 9, refused\n",
          "  registry value \"BSL_Configuration\" (\"ForceRegistrySettings\"): read, refused: the value is empty: no "
          "image data (9)\n",
          "  nothing to fall back to: the card has no board configuration and no components from it\n"}},
        {"a blob with a bad checksum",
         "5631",
         RegistryImage("5631", [](sim::BoardImageBuilder& b) { b.checksum = 0x5A; }),
         kSimExitFailed,
         {"board configuration: 17, refused\n", "read, refused: checksum mismatch: the header says 0x5A, the data sums to 0x",
          "  nothing to fall back to"}},
        {"a blob without its marker falls back",
         "5631",
         "\"BSL_Configuration\"=hex:53,54,41,52,55,08,00,00,00,01,00,01,00,00\n",
         kSimExitOk,
         {"\"BSL_Configuration\" (\"ForceRegistrySettings\"): no START marker at its start (80); fell back to the "
          "next source\n",
          "from the board EEPROM\n"}},
        // Each rule the value breaks is named alone, with its numbers.
        {"a header size of 9",
         "5631",
         RegistryImage("5631", [](sim::BoardImageBuilder& b) { b.headerSize = 9; }),
         kSimExitOk,
         {"(\"ForceRegistrySettings\"): a header size of 9, not 8 (80); fell back to the next source\n"}},
        {"a data length of 0",
         "5631",
         RegistryImage("5631", [](sim::BoardImageBuilder& b) { b.dataLength = 0; }),
         kSimExitOk,
         {"(\"ForceRegistrySettings\"): a data length of 0 (80); fell back to the next source\n"}},
        {"data past the value's end",
         "5631",
         "\"BSL_Configuration\"=hex:53,54,41,52,54,08,00,00,00,10,00,01,00,aa,bb\n",
         kSimExitOk,
         {"(\"ForceRegistrySettings\"): a data length of 16 with 2 data bytes in the value (80); fell back"}},
        {"too short for the header",
         "5631",
         "\"BSL_Configuration\"=hex:53,54,41,52,54,08\n",
         kSimExitOk,
         {"(\"ForceRegistrySettings\"): the value holds 6 bytes, fewer than the 13 of the START marker and the "
          "header (80)"}},
        {"a reserved byte",
         "5631",
         RegistryImage("5631", [](sim::BoardImageBuilder& b) { b.reserved = 1; }),
         kSimExitFailed,
         {"read, refused: the reserved header byte is 0x01, not 0 (9)\n"}},
        {"a sound blob the 550x reads only when asked to",
         "550x",
         "\"ForceRegistrySettings\"=dword:00000001\n" +
             RegistryImage("550x", [](sim::BoardImageBuilder&) {}),
         kSimExitOk,
         {"board configuration: 0, 9 component records and 14 settings blocks from the registry value "
          "\"BSL_Configuration\" (\"ForceRegistrySettings\")\n",
          "  registry value \"BSL_Configuration\" (\"ForceRegistrySettings\"): read\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is asked for here and not in the table, because it is that of the next card to
        // be added and the table is complete before the first card exists.
        EXPECT_EQ(c.exit, Run(c.board, c.seed.empty() ? "" : DriverKey("DeviceParameters") + c.seed))
            << out_.str() << err_.str();
        for (const std::string& text : c.printed) EXPECT_TRUE(Printed(text)) << text << "\n" << out_.str();
        EXPECT_TRUE(Printed("card start: 0x00000000 (started)")) << "the framework is told the card started";
        // A find result of 0 means the error text begins with this message. Its end is left open,
        // as the reason after "refused: " differs by row. The rows that fall back must print no
        // error at all, since passing over a source is normal.
        if (c.exit == kSimExitFailed)
            EXPECT_EQ(0u, err_.str().find("ocqsim: the board configuration failed (registry value "
                                          "\"BSL_Configuration\" (\"ForceRegistrySettings\") refused: "))
                << err_.str();
        else
            EXPECT_EQ("", err_.str());
    }
}

// A record the driver cannot turn into a component must leave its entry empty with the reason
// shown, while the card still starts and the run succeeds. Each part edits one property of a sound
// image and looks for the line that names it.
TEST_F(SimReportTest, EmptyEntriesSayWhyAndDeviceObjectEntriesKeepTheirType) {
    // A tuner record of a front-end type the factory does not know (the
    // 550x's path 1 made type 77: every type the factory lists has its class
    // now), and the 5631's type.
    EXPECT_EQ(kSimExitOk, Run("550x", DriverKey("DeviceParameters") + "\"ForceRegistrySettings\"=dword:00000001\n" +
                                          RegistryImage("550x", [](sim::BoardImageBuilder& b) {
                                              // Limited to path 1, so the tuner records of other
                                              // paths keep their types.
                                              for (sim::BoardComponent& c : b.Components())
                                                  if (c.typeMask == 0x40 && c.path == 1) c.subType = 77;
                                          })))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("tuner -> -  creation failed: 12 (no memory or bus, or no model for its sub-type)\n"))
        << out_.str();
    // The same unknown type on the other board, this time looked for in the line of the path's
    // front end instead of the directory entry.
    EXPECT_EQ(kSimExitOk, Run("5631", DriverKey("DeviceParameters") + "\"ForceRegistrySettings\"=dword:00000001\n" +
                                          RegistryImage("5631", [](sim::BoardImageBuilder& b) {
                                              for (sim::BoardComponent& c : b.Components())
                                                  if (c.typeMask == 0x40) c.subType = 77;
                                          })))
        << out_.str() << err_.str();
    EXPECT_TRUE(Printed("front end none (tuner record: front-end type 77)")) << out_.str();
    // The counterpart without an edit: the same board reports type 70 and a front end that is
    // present, so the line above comes from the changed record.
    EXPECT_EQ(kSimExitOk, Run("5631")) << out_.str() << err_.str();
    EXPECT_TRUE(Printed("front end present (tuner record: front-end type 70)")) << out_.str();

    // A record whose id is the one the PCI configuration node gets: the entry
    // stays the device object's.
    EXPECT_EQ(kSimExitOk,
              Run("5631", DriverKey("DeviceParameters") +
                              RegistryImage("5631", [](sim::BoardImageBuilder& b) { b.Components().back().id = 11; })))
        << out_.str() << err_.str();
    // Matches the whole row with its padding, so a change to the directory's column widths has to
    // be made here too.
    EXPECT_TRUE(Printed("   11      -   - 0x80000000 0x0000      - object       pci-config (device object)\n"))
        << out_.str();

    // A record whose parent never came: creation failed, with the code.
    EXPECT_EQ(kSimExitOk, Run("5631", DriverKey("DeviceParameters") +
                                          RegistryImage("5631", [](sim::BoardImageBuilder& b) {
                                              // The digital demodulator's record (id 5).
                                              for (auto& c : b.Components())
                                                  if (c.id == 5) c.parentId = 7;
                                          })))
        << out_.str() << err_.str();
    // Code 11 stands for a missing parent or path and must stay distinct from the 12 of a tuner
    // that could not be made: here the record itself is sound and only its parentId points to 7.
    EXPECT_TRUE(Printed("digital-demod -> -  creation failed: 11 (its parent or path is missing)\n")) << out_.str();
}

} // namespace
} // namespace ocq::tools
