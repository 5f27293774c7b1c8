// The analog video capture pin's driver cost per 720 x 480 YUY2 frame: the
// whole driver on the modelled 550x card (variant-1 decoders), the analog
// capture filter opened through the kernel-streaming client, its video pin
// running, and every completed buffer queued again at once. One iteration is
// one captured frame: the ISR and the DPC of the bridge, the pin's
// OnFramesCompleted (header, picture number, black-frame checks) and its
// Process for the next buffer.
//
// Counters, per frame, as in CaptureBench.cpp: driver_us (the CPU of the
// ISR and the DPC, models and wake-ups taken out; the pin's Process, which
// maps the next buffer, runs in the client's queueing call and is not in
// it, while the framework's completion of a buffer, which unlocks its
// pages, runs in the DPC and is), model_us,
// reg_reads, reg_writes, interrupts, dpcs, memcpy_us (one memcpy of the
// 691,200-byte frame in the same run) and driver/memcpy (target: below 0.1),
// model/memcpy, memcpy_rotating_us (a memcpy into the next of as many
// rotating buffers as the pin has queued) with model/memcpy_rotating, and
// wake_us (the platform's thread wake-ups).
#include "bench/MemcpyBaseline.h"
#include "bench/SeamCounters.h"
#include "driver/card/DeviceObject.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/RegistryHooks.h"
#include "platform/testing/SeamMeter.h"
#include "sim/board/Board550x.h"
#include "sim/pci/PlatformPciFunction.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ocq;
using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kWidth = 720, kHeight = 480, kFrameBytes = kWidth * kHeight * 2;
constexpr unsigned kBuffers = 8;

void BM_AnalogVideoPin720x480On550x(benchmark::State& state) {
    const double memcpyUs = bench::MemcpyMicroseconds(kFrameBytes);
    const double rotatingUs = bench::MemcpyIntoRotatingMicroseconds(kFrameBytes, kBuffers);
    platform::ClockThreadScope registration("benchmark");
    platform::RegistryReset();
    std::string error;
    platform::RegistryLoadText("[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
                               "\"ProductName\"=\"Windows 7 Home Premium\"\n\"CurrentVersion\"=\"6.1\"\n"
                               "\"CurrentBuild\"=\"7601\"\n",
                               &error);
    sim::Board550x board;
    sim::PlatformPciFunction function(board.Bridge().Function(), 3, 0, 0);
    platform::PnpManager pnp;
    platform::PnpDevice* device = nullptr;
    if (!NT_SUCCESS(pnp.LoadDriver(DriverEntry)) || !NT_SUCCESS(pnp.AddDevice(function, &device)) ||
        !NT_SUCCESS(pnp.StartDevice(device))) {
        state.SkipWithError("the card did not start");
        return;
    }
    {
        Application app(90);
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device->PhysicalDeviceObject());
        std::unique_ptr<KsFilter> filter;
        std::unique_ptr<KsPin> pin;
        KS_DATAFORMAT_VIDEOINFOHEADER format{};
        format.DataFormat = {{sizeof(format), 0, kFrameBytes, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2,
                              KSDATAFORMAT_SPECIFIER_VIDEOINFO}};
        format.VideoInfoHeader.rcTarget = {0, 0, (LONG)kWidth, (LONG)kHeight};
        format.VideoInfoHeader.AvgTimePerFrame = 333667;
        format.VideoInfoHeader.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), (LONG)kWidth, (LONG)kHeight, 1, 16,
                                            0x32595559, kFrameBytes, 0, 0, 0, 0};
        if (links.size() != 1 || !NT_SUCCESS(KsFilter::Open(app, links[0].symbolicLink, &filter)) ||
            !NT_SUCCESS(filter->CreatePin(0, &format, sizeof(format), &pin)) ||
            !NT_SUCCESS(pin->SetState(KSSTATE_RUN)) ||
            !NT_SUCCESS(pin->QueueBuffers(kBuffers, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO))) {
            state.SkipWithError("the video pin did not run");
        } else {
            KsPin::Completed done;
            bool ok = pin->WaitCompleted(2000, &done) &&
                      NT_SUCCESS(pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
            uint64_t frames = 0;
            const uint64_t startNs = platform::ClockNowNs();
            platform::SeamMeterStart();
            for (auto _ : state) {
                if (!ok || !pin->WaitCompleted(2000, &done) ||
                    !NT_SUCCESS(pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO))) {
                    state.SkipWithError("no frame");
                    break;
                }
                ++frames;
            }
            platform::SeamMeterStop();
            const double virtualSeconds = static_cast<double>(platform::ClockNowNs() - startNs) / 1e9;
            if (frames && virtualSeconds > 0) {
                const platform::SeamCounts seam = platform::SeamMeterRead();
                const double n = static_cast<double>(frames);
                bench::ReportSeamPerFrame(state, seam, n, memcpyUs, virtualSeconds);
                bench::ReportModelPerFrame(state, seam, n, memcpyUs, rotatingUs);
            }
            pin->SetState(KSSTATE_STOP);
        }
        pin.reset();
        filter.reset();
    }
    pnp.StopDevice(device);
    pnp.RemoveDevice(device);
    pnp.UnloadDriver();
    platform::RegistryReset();
}
BENCHMARK(BM_AnalogVideoPin720x480On550x)->Unit(benchmark::kMillisecond);

} // namespace
