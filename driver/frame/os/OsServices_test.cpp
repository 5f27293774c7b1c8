/*
 * Builds the services on a fake device and a fake DMA adapter, then checks ownership, registry
 * binding and behaviour when memory runs out. One test creates every kind of object, uses most of
 * them briefly, deletes them all and compares pool, handle and adapter counts. The others make
 * chosen allocations fail and expect null. Every object a test creates is deleted before the
 * services that made it.
 */
#include "driver/frame/os/OsServices.h"
#include "driver/frame/tests/FakeDmaAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/internal/ObjectManager.h"

#include <atomic>

namespace {
using namespace ocq;
using frame_test::FakeDeviceObject;
using frame_test::FakeDmaAdapter;
using frame_test::PoolCheckedTest;

class NoisyCallback : public CTimerCallback {
public:
    void OnTimer() override { ++calls; }
    // Atomic, so a timer callback can count while the test thread reads.
    std::atomic<int> calls{0};
};

// Gets its own COsThread as context, so that it can end itself through Exit, which uncounts the
// thread and does not return.
void ThreadBody(PVOID context) {
    auto* thread = static_cast<COsThread*>(context);
    platform::PlatformSleepMs(20);
    thread->Exit();
}

class OsServicesTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        // Cleared before binding, so values left by an earlier test cannot show through.
        platform::RegistryReset();
        platform::RegistryBindDevice(device.get(), frame_test::kDeviceKey,
                                     frame_test::kDriverKey);
    }
    void TearDown() override {
        platform::RegistryReset();
        PoolCheckedTest::TearDown();
    }
    FakeDeviceObject device;
    FakeDmaAdapter adapter;
};

TEST_F(OsServicesTest, EveryObjectComesBackToThePool) {
    // Both counts are taken before the services exist, so the final comparison covers the services
    // and their pool as well.
    size_t before = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    size_t handles = platform::ObOpenHandleCount();
    // Held through the base class, so the calls and the final delete go through the virtual
    // interface.
    COsServicesBase* services = new COsServices(device.get(), adapter.get());
    ASSERT_NE(services, nullptr);

    COsDelay* delay = services->CreateDelay();
    COsFileLoader* loader = services->CreateFileLoader();
    COsTimer* timer = services->CreateTimer();
    COsSpinLock* lock = services->CreateSpinLock();
    COsThread* thread = services->CreateThread();
    COsEvent* event = services->CreateEvent();
    CDmaBuffer* dma = services->AllocDmaBuffer();
    CRegistry* registry = services->CreateRegistry(nullptr);
    for (void* made : {(void*)delay, (void*)loader, (void*)timer, (void*)lock, (void*)thread,
                       (void*)event, (void*)dma, (void*)registry})
        ASSERT_NE(made, nullptr);

    // Use each a little, so that nothing is left half-started.
    NoisyCallback callback;
    EXPECT_EQ(timer->Start(10, TRUE, &callback), 1u);
    EXPECT_EQ(delay->SleepMs(35), RES_OK);
    // A 10 ms period fits three times into 35 ms: at 10, 20 and 30 ms.
    EXPECT_GE(callback.calls, 3);
    lock->Acquire();
    lock->Release();
    EXPECT_EQ(thread->Start(ThreadBody, thread), RES_OK);
    EXPECT_EQ(thread->Join(), RES_OK);
    EXPECT_EQ(event->Set(FALSE), RES_OK);
    // The event is already signalled, so the 1 ms time-out does not come into play.
    EXPECT_EQ(event->Wait(1), RES_OK);
    EXPECT_EQ(registry->WriteDword("PowerSaveMode", 1, "Parameters"), RES_OK);

    // The timer goes first because it was started with a pointer to the local callback.
    delete timer;
    delete delay;
    delete loader;
    delete lock;
    delete thread;
    delete event;
    delete dma;
    delete registry;
    // Last, because the DMA page deleted above belongs to the pool that the services shut down
    // here.
    delete services;
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), before)
        << platform::PoolDescribeOutstanding();
    // Stricter than the comparison above: nothing under the driver's tag may remain, not even from
    // before this test.
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), 0u);
    EXPECT_EQ(platform::ObOpenHandleCount(), handles);
    EXPECT_EQ(adapter.outstanding(), 0u);
}

TEST_F(OsServicesTest, RegistriesBindToTheCardOrToTheGivenDevice) {
    COsServices* services = new COsServices(device.get(), adapter.get());
    ASSERT_NE(services, nullptr);
    CRegistry* own = services->CreateRegistry(nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->PhysicalDeviceObject(), device.get());
    FakeDeviceObject other;
    CRegistry* bound = services->CreateRegistry(other.get());
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->PhysicalDeviceObject(), other.get());
    delete own;
    delete bound;
    delete services;
}

TEST_F(OsServicesTest, CreateGivesNullWhenThePoolRunsOut) {
    COsServices* services = new COsServices(device.get(), adapter.get());
    ASSERT_NE(services, nullptr);
    // Armed after the services are built, so the failure hits the created object and not the
    // services or their pool. It is armed again before each further call.
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    EXPECT_EQ(services->CreateDelay(), nullptr);
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    EXPECT_EQ(services->CreateTimer(), nullptr);
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    EXPECT_EQ(services->AllocDmaBuffer(), nullptr);
    EXPECT_EQ(services->Pool()->InUseCount(), 0u); // the mark was taken back
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    EXPECT_EQ(services->CreateRegistry(nullptr), nullptr);
    delete services;
}

TEST_F(OsServicesTest, NoServicesObjectWhenThePoolIsExhausted) {
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    // When the allocation yields null the constructor does not run, so no pool is made and the
    // adapter is never asked for memory.
    EXPECT_EQ(new COsServices(device.get(), adapter.get()), nullptr);
    EXPECT_EQ(adapter.allocations, 0u);
}
} // namespace
