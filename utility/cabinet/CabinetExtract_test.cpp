// The cabinet extractor on the simulated install: real cabinets made by gcab
// at build time, scripted cabinet sets, and the extractor's own refusals.
#include "utility/cabinet/CabinetExtract.h"

#include "platform/win32/testing/PackageFixtures.h"
#include "platform/win32/testing/SimCabinet.h"
#include "platform/win32/testing/SimFixture.h"

#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

namespace Cabinet {
namespace {

using namespace ocq::win32;

// Every test runs against the simulated system of SimFixture, so paths such as C:\pkg exist only
// there. The fixture adds a leak check that each test passes through on its way out.
class CabinetExtract : public SimFixture {
protected:
    // GoogleTest calls this after the test body has returned, so extractors declared in the body
    // have already been destroyed and a context still counted was left behind by the destructor.
    // Both counts are taken before the base class tears down.
    void TearDown() override {
        EXPECT_EQ(SimOpenHandleCount(), 0u) << "no handle stays open";
        EXPECT_EQ(SimCabinetContextCount(), 0u);
        SimFixture::TearDown();
    }
    // The default path is the one most tests hand to ExtractCabinet; its .dat extension shows that
    // a cabinet is accepted by its content, not by its file name.
    void Put(const std::string& fixture, const std::u16string& path = u"C:\\pkg\\data.dat") {
        SimWriteFile(path, ReadPackageFixture(fixture));
    }
};

// SYSTEMTIME puts the day of the week between month and day, so the initializer means 15 March
// 2010 at the given hour. SystemTimeToFileTime ignores the day of the week, which is why 0 will
// do.
FILETIME Utc(WORD hour) {
    SYSTEMTIME st{2010, 3, 0, 15, hour, 0, 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

TEST_F(CabinetExtract, SubFoldersExtractAsGcabDoes) {
    Put("tree.cab");
    CExtract extractor;
    ASSERT_TRUE(extractor.Initialize());
    ASSERT_TRUE(extractor.ExtractCabinet(u"C:\\pkg\\data.dat", u"C:\\out", nullptr));
    const std::filesystem::path ref = PackageFixturePath("ref");
    int files = 0;
    // The reference tree drives the loop, so a member that was not extracted fails at the read,
    // and one with wrong bytes fails at the comparison.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ref)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), ref).string();
        std::u16string windows = u"C:\\out\\";
        // Turns the host's path into the simulated one, for example Driver64/kvcap.sys into
        // C:\out\Driver64\kvcap.sys. Widening one char at a time suits ASCII names only.
        for (char c : relative) windows += c == '/' ? u'\\' : char16_t(c);
        std::string bytes;
        ASSERT_TRUE(SimReadFile(windows, &bytes)) << relative;
        EXPECT_EQ(bytes, ReadPackageFixture("ref/" + relative)) << relative;
        ++files;
    }
    // Keeps the test from passing on an empty or incomplete reference folder, where the loop would
    // have little or nothing to compare.
    EXPECT_EQ(files, 7);
}

TEST_F(CabinetExtract, StampsTimesAndAttributesAndOverwritesReadOnlyFiles) {
    Put("dated.cab");
    // The file must exist with other content and be read-only before the extraction; otherwise the
    // overwrite of a read-only file would not be exercised.
    SimWriteFile(u"C:\\out\\stamp_c.txt", "left from before");
    SetFileAttributesW(u"C:\\out\\stamp_c.txt", FILE_ATTRIBUTE_READONLY);
    CExtract extractor;
    ASSERT_TRUE(extractor.Initialize());
    ASSERT_TRUE(extractor.ExtractCabinet(u"C:\\pkg\\data.dat", u"C:\\out\\", nullptr));
    // The expected attributes are the stored ones masked with 0x27: 0x61 gives 0x21 and 0x120
    // gives 0x20. Bit 0x100 is lost in the mask but decides how the time is read. For stamp_c.txt,
    // 0x20 also shows that the old read-only bit is gone.
    const struct {
        const char16_t* path;
        DWORD attributes;
        FILETIME stamp;
    } cases[] = {
        {u"C:\\out\\stamp_a.txt", 0x21, Utc(1)},  // 10:00 in Japan; 0x61 less the executable bit
        {u"C:\\out\\stamp_b.txt", 0x20, Utc(10)}, // 0x120: the time is UTC already
        {u"C:\\out\\stamp_c.txt", 0x20, Utc(1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
        // The handle has to be closed again within the loop, since TearDown expects no open
        // handles.
        HANDLE file = CreateFileW(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME creation{}, write{};
        GetFileTime(file, &creation, nullptr, &write);
        CloseHandle(file);
        // CompareFileTime answers 0 for equal times. Creation and last write must both carry the
        // cabinet's stamp.
        EXPECT_EQ(CompareFileTime(&creation, &c.stamp), 0);
        EXPECT_EQ(CompareFileTime(&write, &c.stamp), 0);
    }
    std::string bytes;
    SimReadFile(u"C:\\out\\stamp_c.txt", &bytes);
    EXPECT_EQ(bytes, "plain\n");
}

TEST_F(CabinetExtract, RefusesBadCabinetsAndPaths) {
    // Only the first four bytes are replaced; the rest stays a real cabinet, so the refusal can
    // come from the signature alone.
    SimWriteFile(u"C:\\pkg\\crypt.dat", "CRYP" + ReadPackageFixture("tree.cab").substr(4));
    SimWriteFile(u"C:\\pkg\\other.dat", "MZ" + std::string(100, 'x'));
    CExtract extractor;
    ASSERT_TRUE(extractor.Initialize());
    // The last row pairs the encrypted cabinet with a short target and expects the path error,
    // which fixes the order: paths are checked before the cabinet's signature. The rows with a bad
    // cabinet path name files this test never creates, and still expect the path error.
    const struct {
        const char16_t* cabinet;
        const char16_t* target;
        int code;
    } cases[] = {
        {u"C:\\pkg\\crypt.dat", u"C:\\out", CAB_ERR_ENCRYPTED},
        {u"C:\\pkg\\other.dat", u"C:\\out", FDIERROR_NOT_A_CABINET},
        {u"data.dat", u"C:\\out", CAB_ERR_BAD_PATH},       // no backslash
        {u"C:\\pkg\\d", u"C:\\out", CAB_ERR_BAD_PATH},     // a one-character name
        {u"C:\\pkg\\crypt.dat", u"C", CAB_ERR_BAD_PATH},   // target too short
    };
    // One extractor serves all rows, so each call has to replace the code left by the call before
    // it.
    for (const auto& c : cases) {
        EXPECT_FALSE(extractor.ExtractCabinet(c.cabinet, c.target, nullptr));
        EXPECT_EQ(extractor.Error().Code, c.code);
    }
    // Holds after all five refusals: the target folder is not created until the cabinet and both
    // paths have been accepted.
    EXPECT_FALSE(SimExists(u"C:\\out"));
}

TEST_F(CabinetExtract, AMemberNameThatClimbsOutIsRefused) {
    // The cabinet lies a few folders deep so that a climbing name would still land at a place the
    // test can look at: from C:\a\b\out, one step up gives C:\a\b\x and two give C:\a\x.
    Put("escape.cab", u"C:\\a\\b\\pkg\\data.dat");
    CExtract extractor;
    ASSERT_TRUE(extractor.Initialize());
    EXPECT_FALSE(extractor.ExtractCabinet(u"C:\\a\\b\\pkg\\data.dat", u"C:\\a\\b\\out", nullptr));
    EXPECT_EQ(extractor.Error().Code, CAB_ERR_BAD_MEMBER);
    // A refused member ends the run with an error but does not undo it: a member extracted earlier
    // stays.
    EXPECT_TRUE(SimExists(u"C:\\a\\b\\out\\Driver64\\inside.txt"));
    EXPECT_FALSE(SimExists(u"C:\\a\\x"));
    EXPECT_FALSE(SimExists(u"C:\\a\\b\\x"));

    for (const char16_t* bad : {u"", u"\\x", u"/x", u"C:x", u"a\\..\\..\\x", u"a\\.\\x", u"a\\\\x", u"a\\", u"..",
                                u"a\\.. \\x", u"a\\...\\x", u"x:stream"})
        EXPECT_FALSE(IsSafeMemberName(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    // Device names, with any extension or trailing spaces, in any component.
    for (const char16_t* device : {u"CON", u"con.txt", u"a\\nul", u"Lpt1.log", u"COM9 ", u"aux .x\\y", u"conout$",
                                   u"Driver64\\prn.inf"})
        EXPECT_FALSE(IsSafeMemberName(device))
            << std::string(device, device + std::char_traits<char16_t>::length(device));
    // Near misses that must pass: "..x" has more than dots in it, "a/b" uses the other separator,
    // "console.txt" and "xcon" merely contain a device name, and COM10, com0 and "lpt" fall
    // outside the digits 1 to 9.
    for (const char16_t* good : {u"x", u"Driver64\\dpinst.exe", u"a/b", u"..x", u"a.b\\.c", u"console.txt", u"COM10",
                                 u"lpt", u"com0", u"xcon"})
        EXPECT_TRUE(IsSafeMemberName(good))
            << std::string(good, good + std::char_traits<char16_t>::length(good));
}

// A next cabinet is opened in the cabinet's folder: a name with a folder, a
// drive or a device is refused (1013) before anything of it is read.
TEST_F(CabinetExtract, ANextCabinetMustBeAPlainFileName) {
    // The files on disk carry a real cabinet's bytes, while the members the tests expect come from
    // the script registered under the cabinet's name.
    const std::string header = ReadPackageFixture("dated.cab");
    SimWriteFile(u"C:\\pkg\\one.cab", header);
    // This is where "..\evil.cab" leads from C:\pkg. Because the file and its script both exist,
    // following the name would produce evil.txt, and the check below would notice.
    SimWriteFile(u"C:\\evil.cab", header);
    SimCabinetScript evil;
    evil.members = {{"evil.txt", "outside"}};
    SimScriptCabinet("..\\evil.cab", evil);
    for (const char* next : {"..\\evil.cab", "C:\\evil.cab", "sub\\two.cab", "CON", "nul.cab"}) {
        SimCabinetScript one;
        one.nextCabinet = next;
        one.members = {{"a.txt", "alpha"}, {"span.bin", "spanning"}};
        // A member that continues is what makes the library ask for the next cabinet; without it
        // the name in nextCabinet would not be put to the test.
        one.members[1].continuedToNext = true;
        SimScriptCabinet("one.cab", one);
        CExtract extractor;
        ASSERT_TRUE(extractor.Initialize());
        EXPECT_FALSE(extractor.ExtractCabinet(u"C:\\pkg\\one.cab", u"C:\\out", nullptr)) << next;
        EXPECT_EQ(extractor.Error().Code, CAB_ERR_BAD_MEMBER) << next;
        EXPECT_FALSE(SimExists(u"C:\\out\\evil.txt")) << next;
    }
    EXPECT_TRUE(IsSafeCabinetName(u"two.cab"));
}

// A cabinet cut short fails with the decompressor's error; nothing stays
// open, and what was written before the cut stays.
TEST_F(CabinetExtract, ATruncatedCabinetFails) {
    const std::string whole = ReadPackageFixture("tree.cab");
    // Three cuts: 20 bytes end inside the cabinet's fixed header, which is 36 bytes long, half the
    // file ends further in, and the last cut lacks a single byte.
    for (size_t keep : {size_t(20), whole.size() / 2, whole.size() - 1}) {
        SimWriteFile(u"C:\\pkg\\data.dat", whole.substr(0, keep));
        CExtract extractor;
        ASSERT_TRUE(extractor.Initialize());
        EXPECT_FALSE(extractor.ExtractCabinet(u"C:\\pkg\\data.dat", u"C:\\out", nullptr)) << keep;
        EXPECT_TRUE(extractor.Error().HasError()) << keep;
        // Counted while the extractor is still alive, so the failed call itself must have closed
        // its files, not the destructor.
        EXPECT_EQ(SimOpenHandleCount(), 0u) << keep;
    }
}

// A cancel that comes after a member was written and closed ends the run
// there; the members already written stay (only a partly written one goes).
TEST_F(CabinetExtract, ACancelKeepsTheMembersWrittenBeforeIt) {
    SimWriteFile(u"C:\\pkg\\one.cab", ReadPackageFixture("dated.cab"));
    SimCabinetScript one;
    one.members = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    SimScriptCabinet("one.cab", one);
    CExtract extractor;
    // The hook is a plain function pointer, so the lambda cannot capture; the extractor reaches it
    // through the userParameter of ExtractCabinet. It runs once a.txt is closed, and the library's
    // next notification, the one for b.txt, is then answered with -1.
    extractor.AfterCopyHook = [](const std::u16string&, const MemoryFileBuffer*, void* user) {
        static_cast<CExtract*>(user)->Cancel();
    };
    ASSERT_TRUE(extractor.Initialize());
    extractor.ExtractCabinet(u"C:\\pkg\\one.cab", u"C:\\out", &extractor);
    std::string bytes;
    EXPECT_TRUE(SimReadFile(u"C:\\out\\a.txt", &bytes));
    EXPECT_EQ(bytes, "alpha");
    EXPECT_FALSE(SimExists(u"C:\\out\\b.txt"));
}

// An extractor destroyed on another thread takes its context with it, and
// its creator thread can register a new extractor afterwards.
TEST_F(CabinetExtract, AnExtractorDestroyedOnAnotherThreadLeavesItsThreadFree) {
    Put("dated.cab");
    // Raw storage with placement new lets the test run the destructor by hand on another thread,
    // without a second destruction at the end of the scope.
    alignas(CExtract) unsigned char storage[sizeof(CExtract)];
    auto* first = new (storage) CExtract;
    ASSERT_TRUE(first->Initialize());
    // A thread can set only its own thread-local slots, so this destructor cannot clear the
    // creator's. The second extractor must be able to register all the same.
    ocq::platform::TestThread other("destroyer", [&] { first->~CExtract(); });
    other.Join();
    EXPECT_EQ(SimCabinetContextCount(), 0u);
    CExtract second;
    ASSERT_TRUE(second.Initialize()) << second.Error().Code;
    EXPECT_TRUE(second.ExtractCabinet(u"C:\\pkg\\data.dat", u"C:\\out", nullptr));
    EXPECT_EQ(CurrentExtractor(0, nullptr), &second);
}

TEST_F(CabinetExtract, OneExtractorPerThreadAndOnlyOnItsCreatorThread) {
    Put("dated.cab");
    CExtract first;
    ASSERT_TRUE(first.Initialize());
    {
        // The inner scope destroys the refused extractor before the slot is read again, so its
        // destructor is covered too: it must not clear a slot that belongs to the first.
        CExtract second;
        EXPECT_FALSE(second.Initialize());
        EXPECT_EQ(second.Error().Code, CAB_ERR_BUSY);
        // Repeating Initialize on the registered extractor is refused as well, yet it stays
        // usable: the extraction below succeeds, so the recorded error does not carry over.
        EXPECT_FALSE(first.Initialize());
        EXPECT_EQ(first.Error().Code, CAB_ERR_BUSY);
    }
    EXPECT_EQ(CurrentExtractor(0, nullptr), &first) << "the refused one leaves the slot alone";
    EXPECT_TRUE(first.ExtractCabinet(u"C:\\pkg\\data.dat", u"C:\\out", nullptr));

    // Both start as true so that the expectations fail if the thread's body never ran.
    bool initialized = true, extracted = true;
    int codes[2] = {};
    ocq::platform::TestThread other("other", [&] {
        initialized = first.Initialize();
        // The code is copied after each call because the extractor keeps only one error. The
        // expectations wait until Join, when the other thread no longer writes these variables.
        codes[0] = first.Error().Code;
        extracted = first.ExtractCabinet(u"C:\\pkg\\data.dat", u"C:\\out", nullptr);
        codes[1] = first.Error().Code;
    });
    other.Join();
    EXPECT_FALSE(initialized);
    EXPECT_FALSE(extracted);
    EXPECT_EQ(codes[0], CAB_ERR_WRONG_THREAD);
    EXPECT_EQ(codes[1], CAB_ERR_WRONG_THREAD);
}

TEST_F(CabinetExtract, NoCabinetLibraryOrAMissingFunction) {
    SimUnregisterModule(u"Cabinet.dll");
    {
        CExtract extractor;
        EXPECT_FALSE(extractor.Initialize());
        EXPECT_EQ(extractor.Error().Code, CAB_ERR_NO_LIBRARY);
    }
    auto exports = SimCabinetExports();
    // With one of the four functions gone the library still loads, so this takes a different path
    // to the same code than the missing library above.
    exports.erase("FDIDestroy");
    SimRegisterModule(u"Cabinet.dll", exports);
    CExtract extractor;
    EXPECT_FALSE(extractor.Initialize());
    EXPECT_EQ(extractor.Error().Code, CAB_ERR_NO_LIBRARY);
    // The extractor still exists here, so the failed Initialize must itself have released the
    // library it had loaded.
    EXPECT_EQ(SimLoadedModuleCount(), 0u);
}

// Path and size of each member handed to a hook. It is global because a hook without captures
// cannot reach a test's locals; the tests that share it clear it first.
std::vector<std::pair<std::u16string, uint32_t>> g_inMemory;

TEST_F(CabinetExtract, MemoryTargetHandsEachMemberToTheHook) {
    Put("tree.cab");
    g_inMemory.clear();
    CExtract extractor;
    extractor.AfterCopyHook = [](const std::u16string& path, const MemoryFileBuffer* memory, void*) {
        g_inMemory.emplace_back(path, memory ? memory->Used() : 0u);
    };
    ASSERT_TRUE(extractor.Initialize());
    // Lower case is deliberate: the target is recognized in any case, and the paths given to the
    // hook keep the caller's spelling, as "memory\config.ini" shows.
    ASSERT_TRUE(extractor.ExtractCabinet(u"C:\\pkg\\data.dat", u"memory", nullptr));
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_EQ(g_inMemory.size(), 7u);
    EXPECT_EQ(g_inMemory[0].first, u"memory\\config.ini");
    EXPECT_EQ(g_inMemory[4].second, ReadPackageFixture("ref/Driver64/kvcap.sys").size());
    EXPECT_FALSE(SimExists(u"C:\\pkg\\MEMORY"));
}

// A member's declared size is no allocation: a cabinet that declares far more
// than it holds costs what it holds, and one over the memory target's limit
// is refused (1009) before anything is allocated for it.
TEST_F(CabinetExtract, MemoryTargetTakesDeclaredSizesOnlyUpToWhatArrivesAndItsLimit) {
    SimWriteFile(u"C:\\pkg\\big.cab", ReadPackageFixture("dated.cab"));
    SimCabinetScript script;
    script.members = {{"small.txt", "hello"}, {"huge.bin", "tiny"}};
    // Exactly the limit, 64 MiB, is still accepted although only five bytes arrive; the second
    // member declares 4294967295 bytes and is refused.
    script.members[0].declaredSize = MemoryFileBuffer::kMaxMember;
    script.members[1].declaredSize = 0xFFFFFFFFu;
    SimScriptCabinet("big.cab", script);
    g_inMemory.clear();
    CExtract extractor;
    extractor.AfterCopyHook = [](const std::u16string& path, const MemoryFileBuffer* memory, void*) {
        g_inMemory.emplace_back(path, memory ? memory->Used() : 0u);
        if (memory) {
            EXPECT_EQ(memory->Data()[memory->Used()], 0) << "a zero byte follows the data";
        }
    };
    ASSERT_TRUE(extractor.Initialize());
    EXPECT_FALSE(extractor.ExtractCabinet(u"C:\\pkg\\big.cab", u"MEMORY", nullptr));
    EXPECT_EQ(extractor.Error().Code, CAB_ERR_MEMORY_FULL);
    ASSERT_EQ(g_inMemory.size(), 1u) << "the member over the limit is not taken";
    // The size is that of "hello", the bytes that arrived, not the 64 MiB declared.
    EXPECT_EQ(g_inMemory[0].second, 5u);
}

TEST_F(CabinetExtract, CabinetSetsAreFollowedOnceAndCancelDeletesThePartialFile) {
    const std::string header = ReadPackageFixture("dated.cab");
    SimWriteFile(u"C:\\pkg\\one.cab", header);
    SimWriteFile(u"C:\\pkg\\two.cab", header);
    SimCabinetScript one, two;
    one.nextCabinet = "two.cab";
    one.members = {{"a.txt", "alpha"}, {"span.bin", "spanning"}};
    one.members[1].continuedToNext = true;
    two.nextCabinet = "one.cab"; // a set that loops back
    two.members = {{"span.bin", "", 0x3C6F, 0x5000, _A_ARCH, true}, {"loop.bin", "again"}};
    // The continued loop.bin makes the library ask for one.cab again, which closes the circle.
    two.members[1].continuedToNext = true;
    SimScriptCabinet("one.cab", one);
    SimScriptCabinet("two.cab", two);
    CExtract extractor;
    ASSERT_TRUE(extractor.Initialize());
    EXPECT_FALSE(extractor.ExtractCabinet(u"C:\\pkg\\one.cab", u"C:\\out", nullptr));
    EXPECT_EQ(extractor.Error().Code, FDIERROR_WRONG_CABINET) << "one.cab is not visited twice";
    EXPECT_TRUE(SimExists(u"C:\\out\\span.bin"));
    // An error at the next cabinet leaves the unfinished loop.bin in place, whereas the cancel
    // below removes the file being written.
    EXPECT_TRUE(SimExists(u"C:\\out\\loop.bin"));

    // A hook that cancels at the next cabinet: the copy ends there and the
    // member being written is removed.
    extractor.NextCabinetHook = [](const CabinetInfo&, int, void* user) { static_cast<CExtract*>(user)->Cancel(); };
    // A fresh target folder keeps span.bin of the first run from being mistaken for this run's.
    // The extractor is passed as the user parameter because the hook casts it back.
    EXPECT_FALSE(extractor.ExtractCabinet(u"C:\\pkg\\one.cab", u"C:\\out2", &extractor));
    EXPECT_TRUE(SimExists(u"C:\\out2\\a.txt"));
    EXPECT_FALSE(SimExists(u"C:\\out2\\span.bin"));
}

} // namespace
} // namespace Cabinet
