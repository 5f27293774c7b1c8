// What the board fuzzers share: both modelled cards plugged in and started
// once through the Plug and Play manager with the real driver entry, their
// board released so that each card keeps only what a started card holds apart
// from its board (PCI identity, DMA adapter and pool, OS services, registry);
// the fuzzed registry blob put into a card's "BSL_Configuration" value; and
// every look-up of a board configuration, with every byte it hands out read so
// that the sanitizers see a pointer that leaves the image.
//
// An input is one selector byte (bit 0: the 550x card, else the 5631) and a
// registry blob of at most BOARD_REGISTRY_BUFFER_SIZE - 1 bytes.
#pragma once

#include "driver/card/DeviceObject.h"
#include "driver/frame/board/BoardConfig.h"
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

namespace ocq::fuzz {

constexpr size_t kMaxBlob = BOARD_REGISTRY_BUFFER_SIZE - 1;

[[noreturn]] inline void Fail(const char* fuzzer, const char* what) {
    std::fprintf(stderr, "%s: %s\n", fuzzer, what);
    abort();
}

// Reads `length` bytes at `bytes` (null with length 0 allowed).
inline unsigned Touch(const UCHAR* bytes, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

// Every look-up of the configuration for paths 0..pathCount and ids 0..255,
// with every byte it hands out read.
inline unsigned AskTheConfiguration(const CBoardConfig& config, ULONG pathCount) {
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
inline void SetValue(const std::u16string& key, const char16_t* name, ULONG type, const void* data, ULONG length) {
    std::u16string path = key;
    RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, path.data());
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, path.c_str(), name, type, const_cast<void*>(data), length);
}

// A modelled card plugged in and started once, its board released.
struct StartedCard {
    std::unique_ptr<sim::BoardProfile> board;
    std::unique_ptr<sim::PlatformPciFunction> function;
    platform::PnpDevice* device = nullptr;
    CDeviceObject* object = nullptr;
    std::u16string parameters; // the key of its "BSL_Configuration" value

    // The blob as the card's "BSL_Configuration" value.
    void SetBlob(const uint8_t* blob, size_t size) const {
        SetValue(parameters, u"BSL_Configuration", REG_BINARY, blob, static_cast<ULONG>(size));
    }
};

// The two cards of the fuzzers, started on the virtual clock with the driver
// loaded: [0] the 5631, [1] the 550x. Made once, on the first call.
inline StartedCard* StartBothCards(const char* fuzzer) {
    static StartedCard* cards = nullptr;
    if (cards) return cards;
    platform::ClockSetMode(platform::ClockMode::Virtual);
    static platform::ClockThreadScope* scope = new platform::ClockThreadScope(fuzzer);
    (void)scope;
    platform::RegistryReset();
    static platform::PnpManager* pnp = new platform::PnpManager;
    if (!NT_SUCCESS(pnp->LoadDriver(DriverEntry))) Fail(fuzzer, "the driver did not load");
    cards = new StartedCard[2];
    const char* profiles[2] = {"5631", "550x"};
    for (int i = 0; i < 2; ++i) {
        StartedCard& card = cards[i];
        card.board = sim::MakeBoardProfile(profiles[i]);
        card.function = std::make_unique<sim::PlatformPciFunction>(card.board->Function());
        if (!NT_SUCCESS(pnp->AddDevice(*card.function, &card.device)) || !card.device)
            Fail(fuzzer, "a card was not added");
        card.parameters = card.device->DriverKeyPath() + u"\\DeviceParameters";
        const ULONG force = 1;
        SetValue(card.parameters, u"ForceRegistrySettings", REG_DWORD, &force, sizeof force);
        const std::vector<uint8_t> blob = card.board->Layout().RegistryBlob();
        card.SetBlob(blob.data(), blob.size());
        if (!NT_SUCCESS(pnp->StartDevice(card.device))) Fail(fuzzer, "a card did not start");
        PKSDEVICE ksDevice =
            card.device->TopOfStack() ? KsGetDeviceForDeviceObject(card.device->TopOfStack()) : nullptr;
        if (ksDevice && ksDevice->Context)
            card.object = static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ksDevice->Context));
        if (!card.object || !card.object->boardConfig || !card.object->paths.Count())
            Fail(fuzzer, "a card started without its board");
        card.object->ReleaseBoard();
    }
    return cards;
}

// The card an input picks, with the input's blob as its "BSL_Configuration"
// value; null for an input without a selector byte or with a longer blob.
inline StartedCard* CardForInput(StartedCard* cards, const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > kMaxBlob) return nullptr;
    StartedCard& card = cards[data[0] & 1];
    card.SetBlob(data + 1, size - 1);
    return &card;
}

// What a board's release must give back: every pool block, clock thread and
// queued timer taken since it was made.
struct Leftovers {
    size_t pool = platform::PoolOutstandingTotal();
    size_t threads = platform::ClockTestRegisteredThreadCount();
    size_t timers = platform::KeTestQueuedTimerCount();

    void CheckNoneLeft(const char* fuzzer) const {
        if (platform::PoolOutstandingTotal() != pool) Fail(fuzzer, "pool blocks left after the board's release");
        if (platform::ClockTestRegisteredThreadCount() != threads)
            Fail(fuzzer, "threads left after the board's release");
        if (platform::KeTestQueuedTimerCount() != timers) Fail(fuzzer, "timers left after the board's release");
    }
};

} // namespace ocq::fuzz
