// libFuzzer target of the driver's board set-up: where the image parser's
// own target stops, this one goes on into everything that consumes the
// parsed image.
//
// The input is one selector byte (bit 0: the 550x card, else the 5631) and a
// registry blob of at most 1023 bytes. The blob is put into the card's
// "BSL_Configuration" value with "ForceRegistrySettings" on, then the driver
// is loaded through the Plug and Play manager and the modelled card is added
// and started, so the board configuration, the path records, the component
// creators (decoders, front ends, nodes, encoders, HDMI, infrared) and the
// filter factories all run on the fuzzed records. Afterwards the
// configuration's look-ups are asked for every path, type bit and id, and
// every byte they point at is read, so that the sanitizers see a pointer that
// leaves the image. Stop, removal and unload must leave no pool block.
//
// Built in the fuzz build (tests/fuzz/CMakeLists.txt): the driver with clang's
// coverage, everything with the address and undefined-behaviour sanitizers.
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/DeviceObject.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/board/BoardProfiles.h"
#include "sim/pci/PlatformPciFunction.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace ocq;

namespace {

constexpr size_t kMaxBlob = BOARD_REGISTRY_BUFFER_SIZE - 1;

CDeviceObject* DeviceObjectOf(platform::PnpDevice* device) {
    PKSDEVICE ksDevice = device->TopOfStack() ? KsGetDeviceForDeviceObject(device->TopOfStack()) : nullptr;
    if (!ksDevice || !ksDevice->Context) return nullptr;
    return static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ksDevice->Context));
}

// Reads `length` bytes at `bytes` (null with length 0 allowed).
unsigned Touch(const UCHAR* bytes, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

// Every look-up of the configuration, with every byte it hands out read.
unsigned AskTheConfiguration(const CBoardConfig& config, ULONG pathCount) {
    unsigned sum = 0;
    for (ULONG path = 0; path <= pathCount; ++path) {
        FrontEndConfig tuner;
        if (config.GetTunerConfig(&tuner, path) == RES_OK && tuner.Options && tuner.OptionCount != 0xFF)
            sum += Touch(tuner.Options, tuner.OptionCount);
        for (ULONG bit = 1; bit; bit <<= 1) {
            ComponentRecord record;
            for (ULONG n = 0; config.FindComponent(path, bit, &record, n) == RES_OK; ++n)
                sum += Touch(record.Body, record.BodyLength) + Touch(record.Settings, record.SettingsLength);
        }
    }
    for (ULONG id = 0; id < 256; ++id) {
        ComponentRecord record;
        if (config.GetComponent(id, &record) != RES_OK) continue;
        for (ULONG bit = 1; bit; bit <<= 1) {
            ComponentSettings view;
            if (config.GetComponentSettings(id, bit, &view) != RES_OK) continue;
            sum += Touch(view.Payload, view.PayloadLength) + Touch(view.Body, view.BodyLength);
        }
    }
    return sum;
}

// The value "name" of `type` under an absolute key.
void SetValue(const std::u16string& key, const char16_t* name, ULONG type, const void* data, ULONG length) {
    std::u16string path = key;
    RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, path.data());
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path.c_str(), name, type, const_cast<void*>(data), length);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::ClockSetMode(platform::ClockMode::Virtual);
    static platform::ClockThreadScope* scope = new platform::ClockThreadScope("board set-up fuzzer");
    (void)scope;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > kMaxBlob) return 0;
    std::unique_ptr<sim::BoardProfile> board = sim::MakeBoardProfile(data[0] & 1 ? "550x" : "5631");
    platform::RegistryReset();
    const std::u16string parameters = platform::PnpNextDriverKeyPath() + u"\\DeviceParameters";
    const ULONG force = 1;
    SetValue(parameters, u"ForceRegistrySettings", REG_DWORD, &force, sizeof force);
    SetValue(parameters, u"BSL_Configuration", REG_BINARY, data + 1, static_cast<ULONG>(size - 1));

    const size_t poolBefore = platform::PoolOutstandingTotal();
    {
        sim::PlatformPciFunction function(board->Function());
        platform::PnpManager pnp;
        if (!NT_SUCCESS(pnp.LoadDriver(DriverEntry))) abort();
        platform::PnpDevice* device = nullptr;
        if (NT_SUCCESS(pnp.AddDevice(function, &device)) && device) {
            pnp.StartDevice(device);
            if (const CDeviceObject* card = DeviceObjectOf(device); card && card->boardConfig) {
                volatile unsigned sink = AskTheConfiguration(*card->boardConfig, card->paths.Count());
                (void)sink;
            }
            pnp.StopDevice(device);
            pnp.RemoveDevice(device);
        }
        pnp.UnloadDriver();
    }
    if (platform::PoolOutstandingTotal() != poolBefore) {
        std::fprintf(stderr, "board set-up fuzzer: pool blocks left after stop, removal and unload\n");
        abort();
    }
    platform::RegistryReset();
    return 0;
}
