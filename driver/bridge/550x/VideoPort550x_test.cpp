// CVideoPort550x against the 550x bridge model: window and DMA programming
// (analog and HDMI), large frames across two page-table units, the field
// order logic of two-buffer frames, and the worker thread's restarts.
#include "driver/bridge/550x/VideoPort550x.h"

#include "driver/bridge/550x/VbiPort550x.h"

#include "driver/bridge/550x/VideoInputRegisters550x.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

constexpr ULONG kPort = 0;

class VideoPort550xTest : public Port550xTest {
protected:
    void SetUp() override {
        Port550xTest::SetUp();
        input = new CVideoInputRegisters550x(window->Bus(), 0x0000);
    }
    void TearDown() override {
        delete port;
        delete input;
        Port550xTest::TearDown();
    }
    void Build(ULONG revision = 0, ULONG hdmi = 0) {
        bridge.revision = revision;
        bridge.hdmi = hdmi;
        port = new CVideoPort550x(units, sets->Set(kPort), sets->Set(kPort + 1), input, kPort, kPort, clock, os,
                                  &bridge);
        ASSERT_EQ(RES_OK, port->Status());
    }
    RESULT SetVideo(ULONG width, ULONG height, ULONG stride, ULONG subformat, ULONG row = 0) {
        PortStreamFormat format = MakeFormat(16, width, height, stride, PORT_TYPE_VIDEO, subformat);
        format.block[PORT_WORD_TIMING] = row;
        return port->SetFormat(&format);
    }
    void Write(uint32_t offset, uint32_t value) {
        model.Function().MemoryWrite(0, offset, sim::AccessWidth::Dword, value);
    }
    uint64_t TableEntry(unsigned unit, unsigned table, unsigned entry) {
        uint32_t words[2] = {};
        platform::PhysRead(model.PageTables().TableAddress(unit, table) + 8 * entry, words, sizeof words);
        return (uint64_t)words[1] << 32 | words[0];
    }

    CVideoInputRegisters550x* input = nullptr;
    CVideoPort550x* port = nullptr;
};

TEST_F(VideoPort550xTest, ConstructionProgramsBothUnitsAndLayoutsFollowTheKind) {
    Build();
    for (unsigned unit : {0u, 1u}) EXPECT_NE(0u, model.PageTables().TableAddress(unit, 7)) << unit;
    ULONG layout[PORT_LAYOUT_WORDS] = {};
    struct Case {
        ULONG kind, slots;
        RESULT result;
    };
    for (const Case c : {Case{3, 8, RES_OK}, Case{5, 4, RES_OK}, Case{7, 4, RES_OK}, Case{19, 8, RES_OK},
                         Case{39, 4, RES_OK}, Case{1, 0, RES_NOT_SUPPORTED}}) {
        EXPECT_EQ(c.result, port->GetBufferLayout(PORT_TYPE_VIDEO, c.kind, layout)) << c.kind;
        EXPECT_EQ(c.slots, layout[PORT_LAYOUT_SLOTS]) << c.kind;
    }
    EXPECT_EQ(RES_NOT_SUPPORTED, SetVideo(720, 576, 1440, 1));
    EXPECT_EQ(RES_INVALID_ARG, SetVideo(720, 576, 1440, 3, 5)) << "timing row beyond the window table";
}

TEST_F(VideoPort550xTest, AnalogFormatProgramsWindowSizeAndDma) {
    Build();
    PortStreamFormat format = MakeFormat(16, 720, 576, 1440, PORT_TYPE_VIDEO, 3);
    format.block[PORT_WORD_FIRST_LINE] = 22;
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    EXPECT_EQ(23u, Read(0x140));
    EXPECT_EQ((719u << 16) + 22 + 576, Read(0x144));
    EXPECT_EQ((720u << 16) + 576, Read(0x304));
    EXPECT_EQ(0x800000A0u, Read(0x300));
    EXPECT_EQ(0x4000u, Read(0x100));
    EXPECT_EQ(1440u, Read(0x344));
    EXPECT_FALSE(port->LargeFrame());
}

TEST_F(VideoPort550xTest, HdmiWindowsComeFromTheTable) {
    Build(0, 1);
    // Woven 1080 lines, HD, 50 Hz on row 0.
    ASSERT_EQ(RES_OK, SetVideo(1920, 1080, 3840, 7 | 32 | 64, 0));
    EXPECT_EQ(718u << 16, Read(0x140));
    EXPECT_EQ(2638u << 16 | 540u, Read(0x144));
    EXPECT_EQ(7680u, Read(0x344));
    EXPECT_EQ((1920u << 16) + 540, Read(0x304));
    EXPECT_EQ(3840u, Read(0x354));
    EXPECT_EQ(0x800020A0u, Read(0x300));
    EXPECT_TRUE(port->LargeFrame());
    // 720p 60 Hz on row 4.
    ASSERT_EQ(RES_OK, SetVideo(1280, 720, 2560, 3 | 32 | 128, 4));
    EXPECT_EQ(225u << 16 | 27u, Read(0x140));
    EXPECT_EQ(1505u << 16 | 747u, Read(0x144));
    EXPECT_EQ(0x3004000u | 0x200u, Read(0x100));
}

// On the board whose subsystem ID is 0x6A19 a window of 1900 pixels or more
// starts two pixels further left. A stop that does not program the format
// again (the video path had stopped by itself while the VBI path runs)
// leaves the moved window in place: the next start moves it no further.
TEST_F(VideoPort550xTest, TheWideWindowMovesTwoPixelsLeftOnceWhateverTheRestarts) {
    bridge.subsystemId = 0x6A19;
    Build(0, 1);
    ASSERT_EQ(RES_OK, SetVideo(1920, 1080, 3840, 7 | 32 | 64, 0));
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(RES_OK, port->Start());
        EXPECT_EQ(716u << 16, Read(0x140)) << "run " << run;
        EXPECT_EQ(2636u << 16 | 540u, Read(0x144)) << "run " << run;
        Write(0x000, 0x0C000000); // the video path stopped by itself; the VBI path runs
        ASSERT_EQ(RES_OK, port->Stop());
    }
    ASSERT_EQ(RES_OK, SetVideo(1920, 1080, 3840, 7 | 32 | 64, 0));
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_EQ(716u << 16, Read(0x140)) << "after the format was programmed again";
    ASSERT_EQ(RES_OK, port->Stop());
}

TEST_F(VideoPort550xTest, LargeFramesSplitTheirTableAcrossTwoUnits) {
    Build();
    ASSERT_EQ(RES_OK, SetVideo(1920, 1080, 3840, 3));
    ASSERT_TRUE(port->LargeFrame());
    TestFrame first(os, 512), second(os, 2);
    first.record.secondPageTable = second.record.pageTable;
    first.record.tableLength = PAGE_TABLE_BYTES + 16;
    ASSERT_EQ(RES_OK, port->ProgramBuffer(2, &first.record));
    uint32_t words[2] = {};
    PVOID t = nullptr;
    second.record.pageTable->GetVirtualAddress(&t);
    std::memcpy(words, t, 8);
    EXPECT_EQ(words[0], (uint32_t)TableEntry(1, 2, 0)) << "entry 512 in unit p + 1";
    first.record.pageTable->GetVirtualAddress(&t);
    std::memcpy(words, static_cast<char*>(t) + 8 * 511, 8);
    EXPECT_EQ(words[0], (uint32_t)TableEntry(0, 2, 511));

    TestFrame noSecond(os, 1);
    noSecond.record.tableLength = PAGE_TABLE_BYTES + 8;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(3, &noSecond.record));
    noSecond.record.tableLength = 3 * PAGE_TABLE_BYTES;
    noSecond.record.secondPageTable = second.record.pageTable;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(3, &noSecond.record)) << "longer than two table pages";
    // A scratch record passes the check but cannot be split without its second table.
    noSecond.record.secondPageTable = nullptr;
    noSecond.record.tableLength = PAGE_TABLE_BYTES + 8;
    noSecond.record.state = FRAME_SCRATCH;
    EXPECT_EQ(RES_STOP_PROGRAMMING, port->ProgramBuffer(3, &noSecond.record));
}

// A large frame continues into set p + 1: every Configure resets that set
// as well, so the set the last large frame left at 7 is not waited on in
// vain (100 polls of 25 ms), and its offsets start at 0 again. A set p + 1
// that never settles fails the Configure, and a stop of a large capture
// (which configures again) takes no such wait either.
TEST_F(VideoPort550xTest, EveryLargeFrameConfigureResetsBothSetsWithoutWaitingInVain) {
    Build();
    PortStreamFormat format = MakeFormat(16, 1920, 1080, 3840, PORT_TYPE_VIDEO, 3);
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    ASSERT_TRUE(port->LargeFrame());
    const uint64_t bound = 3 * CPort550x::RESET_POLL_MS * 1'000'000ull; // the resets' own settling
    for (int round = 1; round <= 3; ++round) {
        for (unsigned set : {kPort, kPort + 1})
            for (unsigned k = 0; k < 8; ++k)
                Write(0x8000 + sim::BufferAddressBlock550x::OffsetOffset(set, k), 0x100 * (k + 1));
        const uint64_t before = platform::ClockNowNs();
        ASSERT_EQ(RES_OK, port->Configure(format.block)) << "round " << round;
        EXPECT_LT(platform::ClockNowNs() - before, bound) << "round " << round;
        for (unsigned set : {kPort, kPort + 1}) {
            EXPECT_EQ(7u, model.BufferAddresses().Control(set)) << "round " << round << " set " << set;
            for (unsigned k = 0; k < 8; ++k)
                EXPECT_EQ(0u, model.BufferAddresses().Offset(set, k)) << "round " << round << " set " << set;
        }
    }

    ASSERT_EQ(RES_OK, port->Start());
    const uint64_t before = platform::ClockNowNs();
    EXPECT_EQ(RES_OK, port->Stop());
    EXPECT_LT(platform::ClockNowNs() - before, bound + CVideoPort550x::STOP_SETTLE_MS * 1'000'000ull);

    model.BufferAddresses().ControlRegister(kPort + 1).SetNeverSettles(true);
    EXPECT_EQ(RES_NOT_INITIALIZED, port->Configure(format.block)) << "set p + 1 never reads 0";
    model.BufferAddresses().ControlRegister(kPort + 1).SetNeverSettles(false);
}

// A frame whose mapped pages the port writes from the mappings: with field
// pairs both hardware buffers of the slot get them (the second copied from
// the first's table page), never what the frame's own table page holds in
// their place.
TEST_F(VideoPort550xTest, BothFieldBuffersOfAFrameHoldItsMappedPages) {
    Build();
    ASSERT_EQ(RES_OK, SetVideo(720, 576, 1440, 7)); // both fields, woven
    TestFrame frame(os, 3);
    std::vector<KSMAPPING> mappings(3);
    PVOID own = nullptr;
    frame.record.pageTable->GetVirtualAddress(&own);
    auto* words = static_cast<ULONG*>(own);
    for (ULONG i = 0; i < 3; ++i) {
        mappings[i].PhysicalAddress.QuadPart = (LONGLONG)((uint64_t)words[2 * i + 1] << 32 | words[2 * i]) + 0x40;
        mappings[i].ByteCount = 4096 - 0x40;
        words[2 * i] = words[2 * i + 1] = 0xDEAD0000 + i; // not what the port may copy
    }
    frame.record.mappings = mappings.data();
    frame.record.mappedFrom = 0;
    frame.record.mappedTo = 3;
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    for (ULONG buffer : {0u, 1u})
        for (ULONG i = 0; i < 3; ++i)
            EXPECT_EQ((uint64_t)mappings[i].PhysicalAddress.QuadPart - 0x40, TableEntry(0, buffer, i))
                << "buffer " << buffer << " entry " << i;
}

TEST_F(VideoPort550xTest, FieldOrderMismatchTogglesThePhaseAndMarksFramesUnusable) {
    Build();
    ASSERT_EQ(RES_OK, SetVideo(720, 576, 1440, 5));
    ULONG inFlightFlags = 0;
    TestFrame frame(os, 1, 0x20);
    frame.record.frameFlags = &inFlightFlags;
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(4, &frame.record));
    ASSERT_EQ(RES_OK, port->Start());
    const uint64_t filler = TableEntry(0, 0, 1);
    EXPECT_NE(filler, TableEntry(0, 0, 0)) << "buffer 0 holds the frame's page";
    // Buffer 2 (parity 0) while the block reports field 0: a mismatch in phase 0.
    model.BufferAddresses().SetCurrentBuffer(kPort, 2);
    ULONG slot = 9;
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    EXPECT_EQ(1u, slot);
    EXPECT_EQ(1u, port->Phase());
    // The frame programmed in phase 0 cannot come out as captured: it is
    // marked, and its buffers no longer reach its pages.
    EXPECT_EQ(0xFFFFFFFFu, inFlightFlags);
    EXPECT_EQ(filler, TableEntry(0, 0, 0)) << "buffer 0 on the blank table";
    EXPECT_EQ(filler, TableEntry(0, 1, 0)) << "buffer 1 on the blank table";

    ULONG flags = 0;
    TestFrame next(os, 1, 0x40);
    next.record.frameFlags = &flags;
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &next.record));
    EXPECT_EQ(0xFFFFFFFFu, flags) << "frames after a mismatch are unusable";
    EXPECT_EQ(0x40u, model.BufferAddresses().Offset(kPort, 5)) << "phase 1: slot 0 is buffers 5 and 6";
    EXPECT_EQ(0x40u, model.BufferAddresses().Offset(kPort, 6));
    model.BufferAddresses().SetCurrentBuffer(kPort, 0);
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    EXPECT_EQ(1u, slot);
    ASSERT_EQ(RES_OK, port->Stop());

    // A new run starts in phase 0 with no frame of the run before in flight:
    // its first frames are usable.
    EXPECT_EQ(0u, port->Phase());
    ASSERT_EQ(RES_OK, port->Start());
    ULONG fresh = 0;
    TestFrame after(os, 1, 0x60);
    after.record.frameFlags = &fresh;
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &after.record));
    EXPECT_EQ(0u, fresh) << "a frame of a new run is not marked unusable";
    ASSERT_EQ(RES_OK, port->Stop());
}

TEST_F(VideoPort550xTest, TheWorkerRestartsAStoppedPathAndStopKeepsARunningVbi) {
    Build();
    ASSERT_EQ(RES_OK, SetVideo(720, 576, 1440, 3));
    Write(0x390, 0x400000); // the VBI port's DMA base
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_EQ(0xD0020000u, Read(0x000));
    Write(0x000, 0x0C000000); // the video path stopped; the VBI path runs
    platform::PlatformSleepMs(250);
    EXPECT_EQ(0xD0020000u | 0x0C000000u, Read(0x000)) << "restarted by the worker, VBI bits kept";
    const unsigned resets = model.VideoInput(0).Resets();
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(resets, model.VideoInput(0).Resets()) << "no reset while the VBI path runs";
    EXPECT_EQ(0x0C000000u | 0x10020000u, Read(0x000));
    EXPECT_EQ(0x400000u, Read(0x390));
    platform::PlatformSleepMs(250);
    EXPECT_EQ(0x0C000000u | 0x10020000u, Read(0x000)) << "a stopped port is left alone";
}

// A stream stops its port on the way to run: the block reset of that stop
// must not take the window and DMA programming of the stored format away.
TEST_F(VideoPort550xTest, AStopBeforeTheFirstStartKeepsTheProgrammedFormat) {
    Build();
    ASSERT_EQ(RES_OK, SetVideo(720, 576, 1440, 3));
    const uint32_t registers[] = {0x140, 0x144, 0x304, 0x300, 0x100, 0x344};
    std::vector<uint32_t> programmed;
    for (uint32_t r : registers) programmed.push_back(Read(r));
    const unsigned resets = model.VideoInput(0).Resets();
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(resets + 1, model.VideoInput(0).Resets()) << "the block was reset";
    for (size_t i = 0; i < programmed.size(); ++i) EXPECT_EQ(programmed[i], Read(registers[i])) << std::hex << registers[i];
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_EQ(1440u, Read(0x344));
    ASSERT_EQ(RES_OK, port->Stop());
}

// The VBI port of the same input runs throughout: the worker's restart ORs
// the video bits in, and after Stop the worker leaves the word alone.
TEST_F(VideoPort550xTest, TheWorkerRestartsVideoWithoutStoppingTheVbiPath) {
    Build();
    CVbiPort550x vbi(units, sets->Set(2), input, 2, 2, clock, os, &bridge);
    ASSERT_EQ(RES_OK, vbi.Status());
    PortStreamFormat vbiFormat = MakeFormat(8, 1440, 12, 1440, PORT_TYPE_VBI);
    vbiFormat.block[PORT_WORD_FIRST_LINE] = 9;
    ASSERT_EQ(RES_OK, vbi.SetFormat(&vbiFormat));
    ASSERT_EQ(RES_OK, SetVideo(720, 576, 1440, 3));
    ASSERT_EQ(RES_OK, vbi.Start());
    ASSERT_EQ(RES_OK, port->Start());
    constexpr uint32_t kBoth = 0xD0020000u | 0x0D000000u;
    EXPECT_EQ(kBoth, Read(0x000));
    for (int round = 0; round < 3; ++round) {
        Write(0x000, kBoth & ~0xC0000000u); // the video path stopped by itself
        platform::PlatformSleepMs(250);
        EXPECT_EQ(kBoth, Read(0x000)) << "round " << round;
    }
    const unsigned resets = model.VideoInput(0).Resets();
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(resets, model.VideoInput(0).Resets());
    EXPECT_EQ(0x0C000000u, Read(0x000) & 0xCC000000u) << "VBI running, video stopped";
    platform::PlatformSleepMs(450);
    EXPECT_EQ(0u, Read(0x000) & 0xC0000000u) << "no restart after Stop";
    EXPECT_EQ(RES_OK, vbi.Stop());
    EXPECT_EQ(RES_OK, vbi.Reset());
}

// Two applications' pins on the one input, one port held at its first read
// of a shared word for 20 ms while the other port's SetFormat runs on
// another thread: the VBI port's SetFormat in its read-modify-write of the
// mode word, the VBI port's Stop (a block reset that puts back the video
// registers it saved) or the video port's Stop (the same for the VBI
// registers). The ports' lock keeps the other port's writes out of that
// span, so the block ends with both paths' new formats: the video port's
// mode bits (decoder mode) with the base bit both ask for, its new size,
// and the new VBI window.
TEST_F(VideoPort550xTest, APortsSetFormatDuringTheOtherPortsSharedWordUpdateKeepsBothFormats) {
    Build();
    CVbiPort550x vbi(units, sets->Set(2), input, 2, 2, clock, os, &bridge);
    ASSERT_EQ(RES_OK, vbi.Status());
    auto setVbi = [&](ULONG firstLine) {
        PortStreamFormat format = MakeFormat(8, 1440, 12, 1440, PORT_TYPE_VBI);
        format.block[PORT_WORD_FIRST_LINE] = firstLine;
        return vbi.SetFormat(&format);
    };
    auto setNewVideo = [&] { return SetVideo(720, 576, 1440, 0x100 | 3); };
    using Block = sim::VideoInputBlock550x;
    const struct Case {
        const char* name;
        uint32_t heldAt;
        std::function<RESULT()> setUp, held, racing;
    } cases[] = {
        {"vbi SetFormat, video SetFormat", Block::kMode, [] { return (RESULT)RES_OK; }, [&] { return setVbi(19); },
         setNewVideo},
        {"vbi Stop, video SetFormat", Block::kMode, [&] { return setVbi(19); }, [&] { return vbi.Stop(); },
         setNewVideo},
        {"video Stop, vbi SetFormat", Block::kVbiStart, setNewVideo, [&] { return port->Stop(); },
         [&] { return setVbi(19); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RES_OK, SetVideo(640, 480, 1280, 3)); // formats the new ones replace
        ASSERT_EQ(RES_OK, setVbi(9));
        ASSERT_EQ(RES_OK, c.setUp());
        std::atomic<std::thread::id> holdReader{};
        std::atomic<bool> held{false}, racerDone{false};
        model.VideoInput(0).SetReadHook(c.heldAt, [&] {
            std::thread::id me = std::this_thread::get_id();
            if (!holdReader.compare_exchange_strong(me, std::thread::id{})) return; // one read of one thread
            held = true;
            platform::PlatformWaitFor([&] { return racerDone.load(); }, 20);
        });
        RESULT heldResult = RES_NOT_INITIALIZED, racingResult = RES_NOT_INITIALIZED;
        {
            // Registered before they start, so virtual time cannot run out
            // the held read's wait before the racing thread's first step.
            platform::TestThread heldPin("held-pin", [&] {
                holdReader = std::this_thread::get_id();
                heldResult = c.held();
            });
            platform::TestThread racingPin("racing-pin", [&] {
                if (!platform::PlatformWaitFor([&] { return held.load(); }, 1000)) return;
                racingResult = c.racing();
                racerDone = true;
            });
            racingPin.Join();
            heldPin.Join();
        }
        model.VideoInput(0).SetReadHook(c.heldAt, nullptr);
        EXPECT_TRUE(held.load());
        EXPECT_EQ(RES_OK, heldResult);
        EXPECT_EQ(RES_OK, racingResult);
        const uint32_t mode = Read(Block::kMode);
        EXPECT_EQ(CVideoInputRegisters550x::MODE_BASE | CVideoInputRegisters550x::MODE_DECODER, mode)
            << std::hex << "mode " << mode;
        EXPECT_EQ((720u << 16) + 576u, Read(Block::kVideoSize)) << "the video format";
        EXPECT_EQ(1440u, Read(Block::kVideoPitch));
        EXPECT_EQ(20u, Read(Block::kVbiStart)) << "the VBI window";
        EXPECT_EQ((19u + 12u) | CVbiPort550x::VBI_WINDOW_END_X, Read(Block::kVbiEnd));
        EXPECT_EQ(2u << 21, Read(Block::kVbiBase));
    }
}

} // namespace
