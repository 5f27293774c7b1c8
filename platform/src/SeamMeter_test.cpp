// The seam meter: register accesses, interrupts and DPCs are counted while it
// runs, and time spent inside a device model is the model's, even when a
// driver ISR made the access.
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "platform/device/MmioSpace.h"
#include "platform/internal/Scheduler.h"
#include "platform/nt.h"
#include "platform/testing/SeamMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace ocq::platform;

// Ten times what three ISRs and DPCs take even under ThreadSanitizer on a
// loaded machine, so the driver's share stays clearly below one model read.
constexpr uint64_t kModelSpinNs = 20'000'000;

struct Card {
    uint32_t vector = 0;
    volatile ULONG* registers = nullptr;
    KDPC dpc{};
    std::atomic<int> dpcs{0};
};

// A register read that keeps the model busy for a while, as a slow model is.
uint32_t SlowRead(uint64_t, unsigned) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kModelSpinNs);
    while (std::chrono::steady_clock::now() < until) {
    }
    return 0;
}

// The ISR reads one register (the slow one), writes another, drops the line
// and queues its DPC.
BOOLEAN Isr(PKINTERRUPT, PVOID context) {
    auto* card = static_cast<Card*>(context);
    READ_REGISTER_ULONG(card->registers);
    WRITE_REGISTER_ULONG(card->registers + 1, 1);
    InterruptSetLine(card->vector, false, 1);
    KeInsertQueueDpc(&card->dpc, nullptr, nullptr);
    return TRUE;
}

void Dpc(PKDPC, PVOID context, PVOID, PVOID) { static_cast<Card*>(context)->dpcs++; }

// A card's register window on a model's read routine and its interrupt
// connected to an ISR, for the length of a test.
struct ConnectedCard : Card {
    ConnectedCard(uint32_t (*read)(uint64_t, unsigned), PKSERVICE_ROUTINE isr) {
        base = MmioAllocatePhysical(0x1000);
        EXPECT_TRUE(MmioRegisterRange(base, 0x1000, {read, [](uint64_t, unsigned, uint32_t) {}}));
        PHYSICAL_ADDRESS physical;
        physical.QuadPart = static_cast<LONGLONG>(base);
        registers = static_cast<volatile ULONG*>(MmMapIoSpace(physical, 0x1000, MmNonCached));
        vector = InterruptAllocateVector();
        KeInitializeDpc(&dpc, Dpc, static_cast<Card*>(this));
        EXPECT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&interrupt, isr, static_cast<Card*>(this), nullptr, vector, 9, 9,
                                                     LevelSensitive, TRUE, 1, FALSE));
    }
    ~ConnectedCard() {
        if (interrupt) IoDisconnectInterrupt(interrupt);
        KeFlushQueuedDpcs();
        InterruptDeleteVector(vector);
        if (registers) MmUnmapIoSpace(const_cast<ULONG*>(registers), 0x1000);
        MmioUnregisterRange(base);
    }
    uint64_t base = 0;
    PKINTERRUPT interrupt = nullptr;
};

TEST(SeamMeterTest, CountsTheSeamAndKeepsModelTimeOutOfTheDriversShare) {
    ConnectedCard card(SlowRead, Isr);
    ASSERT_NE(nullptr, card.registers);
    READ_REGISTER_ULONG(card.registers); // not counted: the meter is off
    SeamMeterStart();
    for (int i = 0; i < 3; ++i) {
        InterruptSetLine(card.vector, true, 1);
        ASSERT_TRUE(PlatformWaitFor([&] { return card.dpcs.load() == i + 1; }, 100));
    }
    SeamMeterStop();
    READ_REGISTER_ULONG(card.registers);

    const SeamCounts counts = SeamMeterRead();
    EXPECT_EQ(3u, counts.registerReads);
    EXPECT_EQ(3u, counts.registerWrites);
    EXPECT_EQ(3u, counts.interrupts);
    EXPECT_EQ(3u, counts.dpcs);
    EXPECT_GE(counts.modelNs, 3 * kModelSpinNs);
    EXPECT_LT(counts.driverNs, kModelSpinNs) << "the slow reads are the model's, not the ISR's";
}

// A model whose register read asserts its card's interrupt line, as a model
// raising an interrupt does: the interrupt thread's wake-up is the
// platform's time, reported as such, not the model's.
Card* g_raisingCard = nullptr;

uint32_t RaisingRead(uint64_t, unsigned) {
    InterruptSetLine(g_raisingCard->vector, true, 1);
    return 0;
}

BOOLEAN DropAndQueue(PKINTERRUPT, PVOID context) {
    auto* card = static_cast<Card*>(context);
    InterruptSetLine(card->vector, false, 1);
    KeInsertQueueDpc(&card->dpc, nullptr, nullptr);
    return TRUE;
}

TEST(SeamMeterTest, AWakeUpInsideAModelCallCountsAsTheWakeUpNotAsTheModel) {
    ConnectedCard card(RaisingRead, DropAndQueue);
    g_raisingCard = &card;
    ASSERT_NE(nullptr, card.registers);
    // The interrupt thread is woken only when it already waits: try until a
    // read found it waiting.
    SeamCounts counts;
    for (int i = 0; i < 100 && counts.wakeNs == 0; ++i) {
        InterruptWaitServicePasses();
        SeamMeterStart();
        READ_REGISTER_ULONG(card.registers);
        SeamMeterStop();
        counts = SeamMeterRead();
        ASSERT_TRUE(PlatformWaitFor([&] { return card.dpcs.load() == i + 1; }, 100));
    }
    EXPECT_EQ(1u, counts.registerReads);
    EXPECT_GT(counts.wakeNs, 0u) << "the interrupt thread's wake-up";
    g_raisingCard = nullptr;
}

} // namespace
