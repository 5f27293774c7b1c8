// Registered threads for tests (platform/testing/TestThread.h).
#include "platform/testing/TestThread.h"

#include "platform/internal/Scheduler.h"

namespace ocq::platform {

TestThread::TestThread(std::string name, std::function<void()> body) {
    auto* obj = new KernelThreadObject(std::move(name), ThreadRole::Client);
    obj->AddRef(); // the running thread's reference; the first one is ours
    thread_ = &obj->thread;
    reference_ = obj;
    {
        // Registration comes before the host thread starts, so the thread is already known to the
        // dispatcher when it binds itself.
        DispatcherGuard guard(DispatcherLock());
        RegisterThreadLocked(thread_);
    }
    os_ = std::thread([obj, body = std::move(body)] {
        BindCurrentThread(&obj->thread);
        body();
        EndCurrentThread();
    });
}

TestThread::~TestThread() { Join(); }

void TestThread::Join() {
    // Makes a second Join, such as the destructor's after an explicit one, do nothing.
    if (!os_.joinable()) return;
    // Waits through the dispatcher first, since os_.join() blocks without the dispatcher knowing.
    KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, nullptr);
    os_.join();
    static_cast<KernelThreadObject*>(reference_)->Release();
    thread_ = nullptr;
}

} // namespace ocq::platform
