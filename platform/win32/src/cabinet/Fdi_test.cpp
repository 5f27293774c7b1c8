// Cabinet.dll of the simulated install: FDICopy over real cabinets (made by
// gcab at build time) through the caller's callbacks, the notifications and
// their data, the published error numbers, the scripted back end's cabinet
// sets and failures, and the module switches.
#include "platform/win32/crt/io.h"
#include "platform/win32/fdi.h"
#include "platform/win32/libloader.h"
#include "platform/win32/testing/PackageFixtures.h"
#include "platform/win32/testing/SimCabinet.h"
#include "platform/win32/testing/SimFixture.h"

#include "platform/internal/Utf.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

namespace ocq::win32 {
namespace {

using ::testing::ElementsAre;

// What the callbacks saw, for the one copy a test runs at a time.
struct Observed {
    std::vector<std::string> events; // "info", "copy <name>", "close <name>", "next <name> <fdie>", ...
    std::map<std::string, std::string> written; // member name -> bytes
    std::map<INT_PTR, std::string> names;       // output handle -> member name
    std::vector<std::pair<INT_PTR, LONG>> readsAt; // (handle, position) of each read
    // Our own record of each handle's file position, kept by Open, Read and Seek, so that Read can
    // tell where it starts.
    std::map<INT_PTR, LONG> position;
    std::string firstBytes; // the first bytes read at position 0
    std::map<std::string, INT_PTR> answers; // member name -> answer to its copy (default: a handle)
    // The answer to fdintNEXT_CABINET: 0 goes on, -1 aborts.
    INT_PTR nextAnswer = 0;
    // Shallow copies: the string pointers inside may dangle once the callback returns, so tests
    // read just the numeric fields. Notify adds one event for each type it names, which keeps
    // notes[i] in step with events[i].
    std::vector<FDINOTIFICATION> notes;
    int opens = 0, closes = 0;
};
// The memory and file callbacks receive no user pointer, so they reach the test's record through
// this global. SetUp points it at the fixture's seen_ and TearDown clears it.
Observed* g_seen = nullptr;
// Output handles are made-up numbers, not open files; Write turns them back into member names.
constexpr INT_PTR kFirstOutput = 5000;

void* DIAMONDAPI Alloc(ULONG cb) { return std::malloc(cb); }
void DIAMONDAPI Free(void* p) { std::free(p); }
INT_PTR DIAMONDAPI Open(char* file, int oflag, int pmode) {
    std::u16string wide;
    // A name that is not valid UTF-8 is answered like a failed open.
    if (!ocq::platform::Utf8ToUtf16(file, &wide)) return -1;
    const int fd = _wopen(wide.c_str(), oflag, pmode);
    if (fd != -1) {
        ++g_seen->opens;
        // Descriptor numbers can be reused after a close, so an old position must not linger.
        g_seen->position[fd] = 0;
    }
    return fd;
}
UINT DIAMONDAPI Read(INT_PTR hf, void* pv, UINT cb) {
    // Recorded before the read, so the entry holds the position where the read begins.
    g_seen->readsAt.emplace_back(hf, g_seen->position[hf]);
    const int n = _read(int(hf), pv, cb);
    // Filled once, by the first read at position 0 that returns data; later reads from the start
    // leave it alone.
    if (n > 0 && g_seen->position[hf] == 0 && g_seen->firstBytes.empty())
        g_seen->firstBytes.assign(static_cast<char*>(pv), size_t(n));
    if (n > 0) g_seen->position[hf] += n;
    return n < 0 ? UINT(-1) : UINT(n);
}
UINT DIAMONDAPI Write(INT_PTR hf, void* pv, UINT cb) {
    // Writes are accepted only for handles that Notify gave out, so a wrong handle makes the copy
    // fail.
    auto it = g_seen->names.find(hf);
    if (it == g_seen->names.end()) return UINT(-1);
    g_seen->written[it->second].append(static_cast<char*>(pv), cb);
    return cb;
}
int DIAMONDAPI Close(INT_PTR hf) {
    ++g_seen->closes;
    return _close(int(hf));
}
LONG DIAMONDAPI Seek(INT_PTR hf, LONG dist, int seektype) {
    const LONG at = _lseek(int(hf), dist, seektype);
    // A failed seek leaves the recorded position as it was.
    if (at != -1) g_seen->position[hf] = at;
    return at;
}
INT_PTR DIAMONDAPI Notify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION note) {
    Observed& s = *g_seen;
    s.notes.push_back(*note);
    switch (type) {
    case fdintCABINET_INFO:
        s.events.push_back(std::string("info next=") + note->psz1 + " path=" + note->psz3);
        return 0;
    case fdintPARTIAL_FILE:
        s.events.push_back(std::string("partial ") + note->psz1);
        return 0;
    case fdintCOPY_FILE: {
        s.events.push_back(std::string("copy ") + note->psz1);
        auto it = s.answers.find(note->psz1);
        // A preset answer returns before a handle is recorded, so a skipped or aborted member has
        // no entry in names.
        if (it != s.answers.end()) return it->second;
        // The count of names so far makes each handle unique: the first member gets 5000, the
        // second 5001.
        const INT_PTR hf = kFirstOutput + INT_PTR(s.names.size());
        s.names[hf] = note->psz1;
        return hf;
    }
    case fdintCLOSE_FILE_INFO:
        s.events.push_back(std::string("close ") + note->psz1);
        // A handle that was not given out gets FALSE, which FDICopy treats as an abort, so a wrong
        // hf in the close notification fails the test.
        return s.names.count(note->hf) ? TRUE : FALSE;
    case fdintNEXT_CABINET:
        s.events.push_back(std::string("next ") + note->psz1 + " fdie=" + std::to_string(note->fdie));
        return s.nextAnswer;
    default:
        return 0;
    }
}

class Win32Cabinet : public SimFixture {
protected:
    void SetUp() override {
        // The base class sets up the simulated system first; LoadLibraryW depends on it.
        SimFixture::SetUp();
        g_seen = &seen_;
        module_ = LoadLibraryW(u"Cabinet.dll");
        ASSERT_NE(module_, nullptr);
        create_ = reinterpret_cast<PFN_FDICreate>(GetProcAddress(module_, "FDICreate"));
        copy_ = reinterpret_cast<PFN_FDICopy>(GetProcAddress(module_, "FDICopy"));
        isCabinet_ = reinterpret_cast<PFN_FDIIsCabinet>(GetProcAddress(module_, "FDIIsCabinet"));
        destroy_ = reinterpret_cast<PFN_FDIDestroy>(GetProcAddress(module_, "FDIDestroy"));
        ASSERT_TRUE(create_ && copy_ && isCabinet_ && destroy_);
        hfdi_ = create_(Alloc, Free, Open, Read, Write, Close, Seek, cpu80386, &erf_);
        ASSERT_NE(hfdi_, nullptr);
    }
    void TearDown() override {
        // The context goes first, while the module is loaded and g_seen is still set. The count
        // then shows that no context is left.
        EXPECT_TRUE(destroy_(hfdi_));
        EXPECT_EQ(SimCabinetContextCount(), 0u);
        FreeLibrary(module_);
        g_seen = nullptr;
        SimFixture::TearDown();
    }

    // Puts a cabinet at C:\pkg\<name> and copies it.
    BOOL CopyCabinet(const std::string& name, const std::string& bytes) {
        // Each char is widened by itself, which is correct for ASCII names only.
        SimWriteFile(u"C:\\pkg\\" + std::u16string(name.begin(), name.end()), bytes);
        // FDICopy takes char* for both strings, so they are held in writable objects. The path
        // ends in a backslash because FDICopy adds none.
        std::string cabinet = name, path = "C:\\pkg\\";
        // A successful FDICopy does not touch the error record, so an earlier failure would
        // otherwise still show.
        erf_ = ERF{};
        return copy_(hfdi_, cabinet.data(), path.data(), 0, Notify, nullptr, this);
    }

    Observed seen_;
    HMODULE module_ = nullptr;
    PFN_FDICreate create_ = nullptr;
    PFN_FDICopy copy_ = nullptr;
    PFN_FDIIsCabinet isCabinet_ = nullptr;
    PFN_FDIDestroy destroy_ = nullptr;
    HFDI hfdi_ = nullptr;
    // The context keeps a pointer to this member from FDICreate on, so it is reset by assignment
    // and must stay in place.
    ERF erf_{};
};

TEST_F(Win32Cabinet, CopiesEveryMemberThroughTheCallersCallbacks) {
    const std::string cabinet = ReadPackageFixture("tree.cab");
    // Catches a missing fixture here, before it can look like a failure of the copy.
    ASSERT_FALSE(cabinet.empty());
    ASSERT_TRUE(CopyCabinet("tree.cab", cabinet));
    // The one info event comes first, with an empty next name because the cabinet stands alone.
    // Each close follows its copy directly, so members are handled one after another.
    EXPECT_THAT(seen_.events,
                ElementsAre("info next= path=C:\\pkg\\", "copy config.ini", "close config.ini", "copy main.htm",
                            "close main.htm", "copy Driver64\\dpinst.exe", "close Driver64\\dpinst.exe",
                            "copy Driver64\\kvcap.inf", "close Driver64\\kvcap.inf", "copy Driver64\\kvcap.sys",
                            "close Driver64\\kvcap.sys", "copy Driver\\dpinst.exe", "close Driver\\dpinst.exe",
                            "copy Driver\\kvcap.inf", "close Driver\\kvcap.inf"));
    // Every member equals what gcab extracts.
    for (const auto& [name, bytes] : seen_.written) {
        // Cabinet names use backslashes, while the reference files lie under forward slashes.
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        EXPECT_EQ(bytes, ReadPackageFixture("ref/" + relative)) << name;
    }
    // The loop above would also pass with nothing written, so the count is checked separately.
    EXPECT_EQ(seen_.written.size(), 7u);
    // A cabinet data block holds at most 32768 uncompressed bytes, so more than 100000 bytes need
    // at least four.
    EXPECT_GT(seen_.written["Driver64\\kvcap.sys"].size(), 100000u) << "several data blocks";
    // The cabinet's first read starts at 0 and sees its header; the cabinet
    // is closed again when the copy ends.
    ASSERT_FALSE(seen_.readsAt.empty());
    EXPECT_EQ(seen_.readsAt.front().second, 0);
    EXPECT_EQ(seen_.firstBytes.substr(0, 4), "MSCF");
    EXPECT_EQ(seen_.opens, seen_.closes);
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32Cabinet, NotificationsCarryTheStoredNameDateTimeAndAttributes) {
    ASSERT_TRUE(CopyCabinet("dated.cab", ReadPackageFixture("dated.cab")));
    std::vector<std::tuple<std::string, int, USHORT, USHORT, USHORT, LONG>> copies;
    // Starts at 1 because entry 0 is the fdintCABINET_INFO notification, which has no member data.
    for (size_t i = 1; i < seen_.notes.size(); ++i) {
        const FDINOTIFICATION& n = seen_.notes[i];
        // hf is still zero when a copy is offered and set when the member closes, so the second
        // value tells the two apart. The last value is the size on a copy and the run flag on a
        // close.
        copies.emplace_back(seen_.events[i], int(n.hf != 0), n.date, n.time, n.attribs, n.cb);
    }
    // The date splits into 30 years after 1980, month 3 and day 15. The top five bits of the time
    // hold the hour, 10, and the rest is zero.
    const USHORT date = 0x3C6F, time = 0x5000; // 2010-03-15 10:00:00
    EXPECT_THAT(copies, ElementsAre(std::make_tuple("copy stamp_a.txt", 0, date, time, 0x61, 34),
                                    std::make_tuple("close stamp_a.txt", 1, date, time, 0x61, 1),
                                    std::make_tuple("copy stamp_b.txt", 0, date, time, 0x120, 12),
                                    std::make_tuple("close stamp_b.txt", 1, date, time, 0x120, 0),
                                    std::make_tuple("copy stamp_c.txt", 0, date, time, 0x20, 6),
                                    std::make_tuple("close stamp_c.txt", 1, date, time, 0x20, 0)))
        << "a close carries the executable bit (0x40) in cb";
}

TEST_F(Win32Cabinet, SkipAndAbortAnswers) {
    // Answering 0 skips this member alone; the members after it must still arrive complete.
    seen_.answers["stamp_a.txt"] = 0;
    ASSERT_TRUE(CopyCabinet("dated.cab", ReadPackageFixture("dated.cab")));
    EXPECT_EQ(seen_.written.count("stamp_a.txt"), 0u);
    EXPECT_EQ(std::count(seen_.events.begin(), seen_.events.end(), "close stamp_a.txt"), 0);
    EXPECT_EQ(seen_.written["stamp_b.txt"], "time in UTC\n");

    // Assigning a new value keeps the object's address, so g_seen stays valid.
    seen_ = Observed{};
    seen_.answers["stamp_b.txt"] = -1;
    EXPECT_FALSE(CopyCabinet("dated.cab", ReadPackageFixture("dated.cab")));
    EXPECT_TRUE(erf_.fError);
    EXPECT_EQ(erf_.erfOper, FDIERROR_USER_ABORT);
    // The abort comes before any data is written, so no close follows the copy.
    EXPECT_EQ(seen_.events.back(), "copy stamp_b.txt");
    EXPECT_EQ(seen_.opens, seen_.closes) << "the cabinet is closed after an abort too";
}

TEST_F(Win32Cabinet, BadCabinetsGiveThePublishedErrors) {
    std::string corrupt = ReadPackageFixture("tree.cab");
    // XOR with a nonzero mask is certain to change the byte. It lies near the end, so the header
    // stays intact and the damage shows up only during the copy.
    corrupt[corrupt.size() - 40] ^= 0x55; // compressed data
    // The first case is 39 bytes long with a wrong signature; the second has the right signature
    // and nothing after it. The last keeps the whole 36-byte header but loses most of what
    // follows.
    const struct {
        const char* name;
        std::string bytes;
        int error;
    } cases[] = {
        {"text.cab", "this is not a cabinet at all, just text", FDIERROR_NOT_A_CABINET},
        {"short.cab", "MSCF", FDIERROR_NOT_A_CABINET},
        {"corrupt.cab", corrupt, FDIERROR_CORRUPT_CABINET},
        {"cut.cab", ReadPackageFixture("tree.cab").substr(0, 300), FDIERROR_CORRUPT_CABINET},
    };
    for (const auto& c : cases) {
        seen_ = Observed{};
        EXPECT_FALSE(CopyCabinet(c.name, c.bytes)) << c.name;
        EXPECT_TRUE(erf_.fError) << c.name;
        EXPECT_EQ(erf_.erfOper, c.error) << c.name;
        EXPECT_EQ(seen_.opens, seen_.closes) << c.name;
    }
    std::string name = "missing.cab", path = "C:\\pkg\\";
    // erf_ still holds the corrupt-cabinet error of the last case, so the different number below
    // proves that this call recorded its own.
    EXPECT_FALSE(copy_(hfdi_, name.data(), path.data(), 0, Notify, nullptr, nullptr));
    EXPECT_EQ(erf_.erfOper, FDIERROR_CABINET_NOT_FOUND);
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32Cabinet, IsCabinetReadsTheHeader) {
    SimWriteFile(u"C:\\pkg\\tree.cab", ReadPackageFixture("tree.cab"));
    // At 40 characters the text fills the 36-byte header read, so it is the signature check that
    // rejects it and not the length.
    SimWriteFile(u"C:\\pkg\\text.txt", "plain text, longer than a cabinet header");
    std::string tree = "C:\\pkg\\tree.cab", text = "C:\\pkg\\text.txt";
    // FDIIsCabinet works on a handle that is already open and does not close it, so the test opens
    // and closes both files itself.
    const INT_PTR a = Open(tree.data(), _O_BINARY | _O_RDONLY, 0), b = Open(text.data(), _O_BINARY | _O_RDONLY, 0);
    FDICABINETINFO info{};
    EXPECT_TRUE(isCabinet_(hfdi_, a, &info));
    EXPECT_EQ(info.cFiles, 7);
    EXPECT_EQ(info.cFolders, 1);
    EXPECT_FALSE(info.hasnext);
    EXPECT_EQ(info.cbCabinet, LONG(ReadPackageFixture("tree.cab").size()));
    EXPECT_FALSE(isCabinet_(hfdi_, b, &info));
    Close(a);
    Close(b);
}

TEST_F(Win32Cabinet, ScriptedSetsAskForTheNextCabinetAndFailWhereTold) {
    SimCabinetScript first;
    first.nextCabinet = "disk2.cab";
    first.nextDisk = "Disk 2";
    first.members = {{"a.txt", "alpha"}, {"span.bin", std::string(70000, 's')}};
    // This makes FDICopy ask for the next cabinet after span.bin is accepted and before its data
    // is extracted.
    first.members[1].continuedToNext = true;
    SimCabinetScript second;
    second.iCabinet = 1;
    // The last value marks span.bin as continued from the previous cabinet, so opening this one by
    // itself reports it as partial. Its data is empty because it is not extracted from here.
    second.members = {{"span.bin", "", 0x3C6F, 0x5000, _A_ARCH, true}, {"b.txt", "beta"}};
    // The failure comes during extraction, so b.txt is offered for copying but gets no close.
    second.members[1].failWith = FDIERROR_CORRUPT_CABINET;
    SimScriptCabinet("disk1.cab", first);
    // Registered in capitals but opened as disk2.cab, which shows that script names match without
    // regard to case.
    SimScriptCabinet("DISK2.CAB", second);
    const std::string header = ReadPackageFixture("tree.cab"); // any cabinet header will do
    // The script supplies the members, but the joined cabinet still needs a file on the simulated
    // disk.
    SimWriteFile(u"C:\\pkg\\disk2.cab", header);

    ASSERT_TRUE(CopyCabinet("disk1.cab", header));
    // The next cabinet is requested once, between the copy and the close of span.bin. b.txt from
    // the joined cabinet does not appear, as this copy goes through the first cabinet's members.
    EXPECT_THAT(seen_.events, ElementsAre("info next=disk2.cab path=C:\\pkg\\", "copy a.txt", "close a.txt",
                                          "copy span.bin", "next disk2.cab fdie=0", "close span.bin"));
    EXPECT_EQ(seen_.written["span.bin"].size(), 70000u);
    EXPECT_EQ(seen_.firstBytes.substr(0, 4), "MSCF") << "a scripted cabinet's header is read all the same";

    seen_ = Observed{};
    EXPECT_FALSE(CopyCabinet("disk2.cab", header));
    EXPECT_THAT(seen_.events, ElementsAre("info next= path=C:\\pkg\\", "partial span.bin", "copy b.txt"));
    EXPECT_EQ(erf_.erfOper, FDIERROR_CORRUPT_CABINET);

    // A next cabinet that is not there: asked for again with the error, then
    // the copy ends with it.
    SimClearCabinetScripts();
    // Only disk1.cab has a script now. The file disk2.cab was written above, so it is the missing
    // script that makes the join fail.
    SimScriptCabinet("disk1.cab", first);
    seen_ = Observed{};
    EXPECT_FALSE(CopyCabinet("disk1.cab", header));
    // The second request carries fdie=1, the error of the first attempt. There is no third, and
    // span.bin gets no close.
    EXPECT_THAT(seen_.events, ElementsAre("info next=disk2.cab path=C:\\pkg\\", "copy a.txt", "close a.txt",
                                          "copy span.bin", "next disk2.cab fdie=0", "next disk2.cab fdie=1"));
    EXPECT_EQ(erf_.erfOper, FDIERROR_CABINET_NOT_FOUND);
    seen_ = Observed{};
    // Set after the reset, which would clear it. The abort on the first request must win over the
    // not-found error that trying the join would give.
    seen_.nextAnswer = -1;
    EXPECT_FALSE(CopyCabinet("disk1.cab", header));
    EXPECT_EQ(erf_.erfOper, FDIERROR_USER_ABORT);
}

// Runs without the fixture because it installs and removes the simulated system itself and needs
// no context.
TEST(Win32CabinetModule, SwitchesTakeTheModuleOrAnExportAway) {
    std::string root = (std::filesystem::temp_directory_path() / "ocq-cab-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so root holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    SimInstall(root);
    // The lower-case name removes the module registered as Cabinet.dll, so module names also
    // ignore case.
    SimUnregisterModule(u"cabinet.dll");
    EXPECT_EQ(LoadLibraryW(u"Cabinet.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    auto exports = SimCabinetExports();
    // Removes the entry from this copy of the table only; the reinstall below brings back the full
    // set.
    exports.erase("FDIIsCabinet");
    SimRegisterModule(u"Cabinet.dll", exports);
    HMODULE module = LoadLibraryW(u"Cabinet.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "FDICopy"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "FDIIsCabinet"), nullptr);
    FreeLibrary(module);
    SimInstall(root); // the system's own Cabinet.dll again
    module = LoadLibraryW(u"Cabinet.dll");
    EXPECT_NE(GetProcAddress(module, "FDIIsCabinet"), nullptr);
    FreeLibrary(module);
    // The simulated system is removed before its directory is deleted from the host.
    SimRemove();
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace ocq::win32
