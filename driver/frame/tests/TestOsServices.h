// OS services for unit tests of frame objects: the real service objects, a
// registry bound to a fake device object, and a thread object whose start a
// test can hold back (so that interrupts can arrive "before the thread
// runs").
#pragma once

#include "driver/frame/os/OsServices.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <atomic>

namespace ocq::frame_test {

// A thread object whose Start only records the routine while gated; Open()
// then starts it for real.
class GatedThread : public COsThread {
public:
    explicit GatedThread(bool gated) : gated_(gated) {}
    RESULT Start(PKSTART_ROUTINE routine, PVOID context) override {
        ++starts;
        if (!gated_) return COsThread::Start(routine, context);
        routine_ = routine;
        context_ = context;
        return RES_OK;
    }
    // Starts the held-back routine.
    RESULT Open() {
        gated_ = false;
        if (!routine_) return RES_OK;
        PKSTART_ROUTINE routine = routine_;
        routine_ = nullptr;
        return COsThread::Start(routine, context_);
    }
    std::atomic<int> starts{0};

private:
    bool gated_;
    PKSTART_ROUTINE routine_ = nullptr;
    PVOID context_ = nullptr;
};

class TestOsServices : public COsServicesBase {
public:
    explicit TestOsServices(PDEVICE_OBJECT device) : device_(device) {}

    COsDelay* CreateDelay() override { return failDelay ? nullptr : new COsDelay(); }
    COsFileLoader* CreateFileLoader() override { return nullptr; }
    COsTimer* CreateTimer() override {
        ++timersMade;
        return failTimer ? nullptr : new COsTimer();
    }
    COsSpinLock* CreateSpinLock() override { return new COsSpinLock(); }
    COsThread* CreateThread() override {
        if (failThread) return nullptr;
        lastThread = new GatedThread(gateThreads);
        return lastThread;
    }
    COsEvent* CreateEvent() override { return new COsEvent(); }
    CDmaBuffer* AllocDmaBuffer() override { return nullptr; }
    CRegistry* CreateRegistry(PDEVICE_OBJECT pdo) override {
        return new CRegistry(pdo ? pdo : device_);
    }

    bool failDelay = false;
    bool failTimer = false;
    bool failThread = false;
    bool gateThreads = false;
    int timersMade = 0;
    GatedThread* lastThread = nullptr;

private:
    PDEVICE_OBJECT device_;
};

// A test with the registry reset and the fake device bound to the driver key.
class RegistryBoundTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        platform::RegistryReset();
        platform::RegistryBindDevice(device.get(), kDeviceKey, kDriverKey);
    }
    void TearDown() override {
        platform::RegistryReset();
        PoolCheckedTest::TearDown();
    }
    // Loads "name"=dword:value under the driver key's Parameters.
    void SetParameter(const std::string& name, ULONG value) {
        char text[64];
        snprintf(text, sizeof(text), "dword:%08x", value);
        std::string key;
        for (char16_t c : kDriverKey) key.push_back((char)c);
        LoadRegistry("[" + key + "\\Parameters]\n\"" + name + "\"=" + text + "\n");
    }
    FakeDeviceObject device;
    TestOsServices services{device.get()};
};

} // namespace ocq::frame_test
