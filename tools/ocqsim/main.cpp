// ocqsim: runs the OCQelHCap driver on a simulated card.
//
// Until the driver's device start-up is wired, the program checks the
// platform it will run on: it loads an optional registry seed, then runs a
// periodic kernel timer with its DPC and a system thread on the chosen clock
// and reports what it saw.
#include "platform/device/Clock.h"
#include "platform/nt.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: ocqsim [options]\n"
                 "  --registry FILE   seed the registry from FILE (.reg-like text)\n"
                 "  --run-ms N        run for N ms of clock time (default 200)\n"
                 "  --virtual         run on virtual time instead of real time\n"
                 "  --help            show this text\n");
}

std::atomic<int> g_dpcCalls{0};
std::atomic<int> g_dpcAtDispatch{0};

void TimerDpc(PKDPC, PVOID, PVOID, PVOID) {
    g_dpcCalls.fetch_add(1);
    if (KeGetCurrentIrql() == DISPATCH_LEVEL) g_dpcAtDispatch.fetch_add(1);
}

void WorkerThread(PVOID context) {
    auto* ran = static_cast<std::atomic<int>*>(context);
    LARGE_INTEGER delay;
    delay.QuadPart = -10LL * 1000 * 10; // 10 ms
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    ran->store(1);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

} // namespace

int main(int argc, char** argv) {
    using namespace ocq::platform;
    std::string registryFile;
    long runMs = 200;
    bool virtualTime = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--registry" && i + 1 < argc) {
            registryFile = argv[++i];
        } else if (a == "--run-ms" && i + 1 < argc) {
            char* end = nullptr;
            runMs = std::strtol(argv[++i], &end, 10);
            if (!end || *end || runMs < 0 || runMs > 3600000) {
                std::fprintf(stderr, "ocqsim: --run-ms takes 0 to 3600000\n");
                return 2;
            }
        } else if (a == "--virtual") {
            virtualTime = true;
        } else {
            std::fprintf(stderr, "ocqsim: unknown or incomplete option '%s'\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }

    ClockSetMode(virtualTime ? ClockMode::Virtual : ClockMode::Real);
    ClockThreadScope scope("ocqsim main");

    if (!registryFile.empty()) {
        std::string error;
        if (!RegistryLoadFile(registryFile, &error)) {
            std::fprintf(stderr, "ocqsim: registry seed %s: %s\n", registryFile.c_str(),
                         error.c_str());
            return 2;
        }
        std::printf("registry seeded from %s\n", registryFile.c_str());
    }

    uint64_t start = ClockNowNs();
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeInitializeDpc(&dpc, TimerDpc, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -10LL * 1000 * 20; // first after 20 ms, then every 20 ms
    KeSetTimerEx(&timer, due, 20, &dpc);

    std::atomic<int> threadRan{0};
    HANDLE thread = nullptr;
    NTSTATUS st = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       WorkerThread, &threadRan);
    if (!NT_SUCCESS(st)) {
        std::fprintf(stderr, "ocqsim: PsCreateSystemThread failed 0x%08x\n", (unsigned)st);
        return 1;
    }
    PVOID threadObject = nullptr;
    ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &threadObject,
                              nullptr);
    ZwClose(thread);
    KeWaitForSingleObject(threadObject, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(threadObject);

    PlatformSleepMs(static_cast<uint64_t>(runMs));
    KeCancelTimer(&timer);
    KeFlushQueuedDpcs();
    uint64_t elapsedMs = (ClockNowNs() - start) / 1000000;

    std::printf("platform self-check on %s time\n", virtualTime ? "virtual" : "real");
    std::printf("  clock ran          %llu ms\n", (unsigned long long)elapsedMs);
    std::printf("  timer DPC calls    %d (%d at DISPATCH_LEVEL)\n", g_dpcCalls.load(),
                g_dpcAtDispatch.load());
    std::printf("  system thread ran  %s\n", threadRan.load() ? "yes" : "no");
    std::printf("  pool blocks left   %zu\n", PoolOutstandingTotal());
    bool ok = threadRan.load() && g_dpcCalls.load() > 0 &&
              g_dpcCalls.load() == g_dpcAtDispatch.load() && PoolOutstandingTotal() == 0;
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
