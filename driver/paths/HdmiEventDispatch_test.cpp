// An HDMI event source bound to a 550x interrupt dispatcher through the
// path's HdmiSourceOps: a client of the tick event registers its event id
// with the dispatcher, which must leave the interrupt mode the creator gave
// alone (the pin stays armed for mode 0 and is armed again after every
// dispatch on an early bridge revision).
#include "driver/components/hdmi/HdmiEventSource.h"
#include "driver/components/hdmi/HdmiPathBinding.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/paths/InterruptSourceTables.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/tests/InterruptFakes.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/device/Clock.h"

#include <atomic>

namespace ocq::frame_test {
namespace {

constexpr ULONG kVector = 40; // GPIO pin 7

std::atomic<int> g_interrupts;
std::atomic<int> g_ticks;

void CountInterrupt(HdmiReceiverOps*, ULONG, PVOID, ULONG) { ++g_interrupts; }
void CountTick(HdmiReceiverOps*, ULONG, PVOID, ULONG) { ++g_ticks; }

class HdmiEventDispatchTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        g_interrupts = 0;
        g_ticks = 0;
        dispatcher = new CInterruptDispatcher(0x5500, 0, kVector, 0, &controller, &gpio, &services);
        ASSERT_EQ(dispatcher->Status(), RES_OK);
        ASSERT_EQ(CreateHdmiSourceOps(&link, dispatcher), RES_OK);
        PVOID block = nullptr;
        ASSERT_EQ(AllocateBlock(&block, sizeof(HdmiEventSourceOps)), RES_OK);
        source = static_cast<HdmiEventSourceOps*>(block);
        const UCHAR payload[1] = {0};
        ASSERT_EQ(HdmiEventSource_Create3(source, payload, 1), RES_OK);
        binding = {&receiver, source, nullptr, link};
        ASSERT_EQ(source->Open(source, &binding), RES_OK);
    }
    void TearDown() override {
        delete dispatcher;
        ReleaseHdmiSourceOps(link);
        if (source->Close(source) == RES_OK) FreeMemory(source);
        PoolCheckedTest::TearDown();
    }
    void Interrupt() {
        IrqlScope dpc(DISPATCH_LEVEL);
        ULONG vector = kVector;
        dispatcher->Deferred(&vector, sizeof(vector));
    }

    frame_test::FakeDeviceObject device;
    TestOsServices services{device.get()};
    FakeController controller;
    RecordingGpio gpio;
    CInterruptDispatcher* dispatcher = nullptr;
    HdmiSourceOps* link = nullptr;
    HdmiEventSourceOps* source = nullptr;
    HdmiReceiverOps receiver{};
    HdmiPathBinding binding{};
};

TEST_F(HdmiEventDispatchTest, ATickClientKeepsTheModeAndThePinIsArmedAgainAfterEachDispatch) {
    ASSERT_EQ(source->AddClient(source, nullptr, HDMI_EVENT_INTERRUPT, CountInterrupt, nullptr), RES_OK);
    ASSERT_EQ(source->AddClient(source, nullptr, HDMI_EVENT_TICK, CountTick, nullptr), RES_OK);
    EXPECT_EQ(dispatcher->RegisteredEvent(), (ULONG)HDMI_EVENT_TICK);

    ASSERT_EQ(dispatcher->StartHdmi(source), RES_OK);
    // Mode 0: the pin is driven high before it becomes an input, and the
    // vector's mode field is the one of mode 0.
    EXPECT_EQ(controller.registered, (std::vector<Registration>{{kVector, 0}}));
    EXPECT_EQ(InterruptModeField(0), 0x2000000u);
    EXPECT_EQ(gpio.Ops().front(), "pin 7=1");

    for (int i = 1; i <= 2; ++i) {
        gpio.Clear();
        Interrupt();
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return g_interrupts == i; }, 100));
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return gpio.Ops().size() == 1; }, 100));
        EXPECT_EQ(gpio.Ops(), (std::vector<std::string>{"pulse 80 levels 80/80 bank 0"}));
    }
    EXPECT_EQ(g_ticks, 0) << "the dispatcher fires the interrupt event only";
    EXPECT_EQ(source->Fire(source, HDMI_EVENT_TICK), RES_OK);
    EXPECT_EQ(g_ticks, 1);
    dispatcher->Stop();
}

// A dispatcher that is not ready refuses the tick's registration: the
// client is not kept.
TEST_F(HdmiEventDispatchTest, ATickClientIsRefusedByADispatcherThatIsNotReady) {
    CInterruptDispatcher broken(0x5500, 0, 60, 0, &controller, &gpio, &services);
    link->Context->Dispatcher = &broken;
    HdmiClientRecord* handle = reinterpret_cast<HdmiClientRecord*>(1);
    EXPECT_EQ(source->AddClient(source, &handle, HDMI_EVENT_TICK, CountTick, nullptr), RES_NOT_INITIALIZED);
    EXPECT_EQ(handle, nullptr);
    link->Context->Dispatcher = dispatcher;
    EXPECT_EQ(source->Fire(source, HDMI_EVENT_TICK), RES_OK);
    EXPECT_EQ(g_ticks, 0);
}

} // namespace
} // namespace ocq::frame_test
