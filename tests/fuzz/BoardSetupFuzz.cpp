// libFuzzer target of the driver's board set-up: where the image parser's
// own target stops, this one goes on into everything that consumes the
// parsed image.
//
// The input is one selector byte (bit 0: the 550x card, else the 5631) and a
// registry blob of at most 1023 bytes. Both modelled cards are plugged in and
// started once, through the Plug and Play manager with the real driver entry,
// and their board set-up is released, so each card keeps only what a started
// card holds apart from its board (PCI identity, DMA adapter and pool, OS
// services, registry). Per input the blob goes into the chosen card's
// "BSL_Configuration" value ("ForceRegistrySettings" is on), and the board
// set-up runs as Start runs it: register bus, bridge, board configuration,
// interrupt, path records, the component creators (decoders, front ends,
// nodes, encoders, HDMI, infrared) and the filter factories, all on the
// fuzzed records. Afterwards the configuration's look-ups are asked for every
// path, type bit and id, and every byte they point at is read, so that the
// sanitizers see a pointer that leaves the image. The board's release must
// then leave no pool block it took. (Building the whole card per input, DMA
// pool and all, made a few inputs a second.)
//
// Built in the fuzz build (tests/fuzz/CMakeLists.txt): the driver with clang's
// coverage, everything with the address and undefined-behaviour sanitizers.
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/DeviceObject.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/board/BoardProfiles.h"
#include "sim/pci/PlatformPciFunction.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// A modelled card plugged in and started once, its board released.
struct Card {
    std::unique_ptr<sim::BoardProfile> board;
    std::unique_ptr<sim::PlatformPciFunction> function;
    platform::PnpDevice* device = nullptr;
    CDeviceObject* object = nullptr;
    std::u16string parameters; // the key of its "BSL_Configuration" value
};

platform::PnpManager* pnp = nullptr;
Card cards[2];

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "board set-up fuzzer: %s\n", what);
    abort();
}

void PlugAndStart(Card& card, const char* profile) {
    card.board = sim::MakeBoardProfile(profile);
    card.function = std::make_unique<sim::PlatformPciFunction>(card.board->Function());
    if (!NT_SUCCESS(pnp->AddDevice(*card.function, &card.device)) || !card.device) Fail("a card was not added");
    card.parameters = card.device->DriverKeyPath() + u"\\DeviceParameters";
    const ULONG force = 1;
    SetValue(card.parameters, u"ForceRegistrySettings", REG_DWORD, &force, sizeof force);
    const std::vector<uint8_t> blob = card.board->Layout().RegistryBlob();
    SetValue(card.parameters, u"BSL_Configuration", REG_BINARY, blob.data(), static_cast<ULONG>(blob.size()));
    if (!NT_SUCCESS(pnp->StartDevice(card.device))) Fail("a card did not start");
    card.object = DeviceObjectOf(card.device);
    if (!card.object || !card.object->boardConfig || !card.object->paths.Count()) Fail("a card started without its board");
    card.object->ReleaseBoard();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::ClockSetMode(platform::ClockMode::Virtual);
    static platform::ClockThreadScope* scope = new platform::ClockThreadScope("board set-up fuzzer");
    (void)scope;
    platform::RegistryReset();
    pnp = new platform::PnpManager;
    if (!NT_SUCCESS(pnp->LoadDriver(DriverEntry))) Fail("the driver did not load");
    PlugAndStart(cards[0], "5631");
    PlugAndStart(cards[1], "550x");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > kMaxBlob) return 0;
    Card& card = cards[data[0] & 1];
    CDeviceObject& object = *card.object;
    SetValue(card.parameters, u"BSL_Configuration", REG_BINARY, data + 1, static_cast<ULONG>(size - 1));

    const size_t poolBefore = platform::PoolOutstandingTotal();
    const size_t threadsBefore = platform::ClockTestRegisteredThreadCount();
    const size_t timersBefore = platform::KeTestQueuedTimerCount();
    if (object.SetUpBoard() == RES_OK) {
        object.StartBoard(KsGetDeviceForDeviceObject(card.device->TopOfStack()));
        // Only a refused main device filter releases the hardware: the
        // platform, not the image.
        if (!object.osServices) Fail("the card's hardware was released");
        if (object.boardConfig) {
            volatile unsigned sink = AskTheConfiguration(*object.boardConfig, object.paths.Count());
            (void)sink;
        }
    }
    object.ReleaseBoard();
    if (platform::PoolOutstandingTotal() != poolBefore) Fail("pool blocks left after the board's release");
    if (platform::ClockTestRegisteredThreadCount() != threadsBefore) Fail("threads left after the board's release");
    if (platform::KeTestQueuedTimerCount() != timersBefore) Fail("timers left after the board's release");
    return 0;
}
