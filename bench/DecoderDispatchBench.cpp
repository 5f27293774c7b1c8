// The decoder interrupt unit's cost of one chip event, against a memcpy of
// one 720x576 YUY2 frame (829,440 bytes) measured in the same run:
// - variant 1: one Dispatch(0) as the dispatcher thread runs it for a
//   pending bit of the SD group (first level 0x0010 pending, SD bit 6, the
//   field-rate change, pending, one subscriber of event 1), over an
//   in-memory register bus that stores what is written, so the pending bits
//   stay pending and every iteration dispatches the same event;
// - variant 2: one Dispatch(0x80000000 | 107) as the dispatcher thread runs
//   it when bridge source 107 (the composite status) fired, to the one
//   subscriber of event 523, over an in-memory bus of the bridge's register
//   space (the event has no register bit: nothing to acknowledge);
// - variant 3: one Dispatch(0) for a field (group 1 pending, 0x05CB bit 2)
//   to the one subscriber of event 1, on the variant-3 chip object's
//   serialised handle over an in-memory register bus whose status registers
//   clear the bits written to them; the field is raised again before each
//   iteration (two stores).
// Counters:
//   dispatch_ns            the driver's time per dispatch
//   frame_memcpy_ns        the fastest of 64 frame copies before the loop
//   dispatch_per_memcpy    their ratio (the goal: under 0.1)
//   register_accesses      bus transfers per dispatch (about 1 us each on
//                          a real I2C bus: the figure that carries over)
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChip3.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/InterruptSourceOps.h"
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/hal/HalTables.h"
#include "platform/device/Clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr size_t kFrameBytes = 720 * 576 * 2;

// 64 K byte registers behind two address bytes, low byte first.
struct MemoryBus {
    HalBusFunctionTable table{};
    std::vector<UCHAR> registers = std::vector<UCHAR>(0x10000, 0);
    uint64_t transfers = 0;

    MemoryBus() {
        table.Context = this;
        table.Write = [](HalBusFunctionTable* t, PCVOID address, ULONG, PCVOID data, ULONG length) -> RESULT {
            MemoryBus* self = static_cast<MemoryBus*>(t->Context);
            std::memcpy(&self->registers[Register(address)], data, length);
            ++self->transfers;
            return RES_OK;
        };
        table.Read = [](HalBusFunctionTable* t, PCVOID address, ULONG, PVOID data, ULONG length) -> RESULT {
            MemoryBus* self = static_cast<MemoryBus*>(t->Context);
            std::memcpy(data, &self->registers[Register(address)], length);
            ++self->transfers;
            return RES_OK;
        };
    }
    static size_t Register(PCVOID address) {
        const UCHAR* bytes = static_cast<const UCHAR*>(address);
        return bytes[0] | (bytes[1] << 8);
    }
};

// The same with the variant-3 interrupt block's status registers, which
// clear the bits written to them.
struct InterruptBlockBus : MemoryBus {
    InterruptBlockBus() {
        table.Write = [](HalBusFunctionTable* t, PCVOID address, ULONG, PCVOID data, ULONG length) -> RESULT {
            InterruptBlockBus* self = static_cast<InterruptBlockBus*>(t->Context);
            const size_t reg = Register(address);
            const UCHAR* bytes = static_cast<const UCHAR*>(data);
            for (ULONG i = 0; i < length; ++i) {
                UCHAR& target = self->registers[reg + i];
                target = IsStatus(reg + i) ? static_cast<UCHAR>(target & ~bytes[i]) : bytes[i];
            }
            ++self->transfers;
            return RES_OK;
        };
    }
    static bool IsStatus(size_t reg) {
        return reg == INTERRUPT3_REG_FIRST_STATUS || reg == INTERRUPT3_REG_GROUP_PENDING ||
               reg == INTERRUPT3_REG_SOURCE_STATUS || reg == INTERRUPT3_REG_GROUP2_STATUS;
    }
};

// 32-bit registers behind four address bytes, low byte first.
struct WordBus {
    HalBusFunctionTable table{};
    std::map<ULONG, ULONG> registers;
    uint64_t transfers = 0;

    WordBus() {
        table.Context = this;
        table.Write = [](HalBusFunctionTable* t, PCVOID address, ULONG, PCVOID data, ULONG) -> RESULT {
            WordBus* self = static_cast<WordBus*>(t->Context);
            std::memcpy(&self->registers[Register(address)], data, 4);
            ++self->transfers;
            return RES_OK;
        };
        table.Read = [](HalBusFunctionTable* t, PCVOID address, ULONG, PVOID data, ULONG) -> RESULT {
            WordBus* self = static_cast<WordBus*>(t->Context);
            std::memcpy(data, &self->registers[Register(address)], 4);
            ++self->transfers;
            return RES_OK;
        };
    }
    static ULONG Register(PCVOID address) {
        ULONG value = 0;
        std::memcpy(&value, address, 4);
        return value;
    }
};

double FrameMemcpyNs() {
    std::vector<UCHAR> from(kFrameBytes, 0x80), to(kFrameBytes);
    double best = 1e18;
    for (int i = 0; i < 64; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void OnEvent(ULONG, PVOID context, ULONG, PVOID) { ++*static_cast<uint64_t*>(context); }

// Dispatches the event for every iteration and reports the counters.
// A raise, when given, runs before each dispatch.
void MeasureDispatch(benchmark::State& state, InterruptUnitOps& unit, ULONG event, uint64_t* transfers,
                     const uint64_t& delivered, const std::function<void()>& raise = {}) {
    const double memcpyNs = FrameMemcpyNs();
    *transfers = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (raise) raise();
        unit.Dispatch(&unit, event);
    }
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();

    const double iterations = static_cast<double>(state.iterations());
    const double dispatchNs = elapsed / iterations;
    state.counters["dispatch_ns"] = dispatchNs;
    state.counters["frame_memcpy_ns"] = memcpyNs;
    state.counters["dispatch_per_memcpy"] = dispatchNs / memcpyNs;
    state.counters["register_accesses"] = static_cast<double>(*transfers) / iterations;
    if (delivered != static_cast<uint64_t>(state.iterations())) state.SkipWithError("an event was not delivered");
}

void BM_Variant1SdGroupDispatch(benchmark::State& state) {
    ocq::platform::ClockThreadScope registration("benchmark");
    MemoryBus bus;
    DecoderChipOps chip{};
    chip.State = &bus;
    chip.GetBusHandle = [](DecoderChipOps* t, HalBusFunctionTable** out) -> RESULT {
        *out = &static_cast<MemoryBus*>(t->State)->table;
        return RES_OK;
    };
    DecoderOpenParams params{};
    params.DecoderChip = &chip;
    InterruptUnitOps unit{};
    uint64_t events = 0;
    PVOID handle = nullptr;
    if (InterruptUnit1_Create(&unit, nullptr, 0) != RES_OK || unit.Open(&unit, &params) != RES_OK ||
        unit.Subscribe(&unit, &handle, DECODER1_EVENT_FIELD_RATE, OnEvent, &events) != RES_OK) {
        state.SkipWithError("no interrupt unit");
        return;
    }
    bus.registers[0x502] = 0x10; // first level: the SD group
    bus.registers[0x50b] = 0x40; // SD bit 6: the field rate changed
    MeasureDispatch(state, unit, 0, &bus.transfers, events);
    unit.Unsubscribe(&unit, handle);
    unit.Destroy(&unit);
}
BENCHMARK(BM_Variant1SdGroupDispatch);

void BM_Variant2CompositeDispatch(benchmark::State& state) {
    ocq::platform::ClockThreadScope registration("benchmark");
    WordBus bus;
    DecoderChipOps chip{};
    chip.State = &bus;
    chip.GetBusHandle = [](DecoderChipOps* t, HalBusFunctionTable** out) -> RESULT {
        *out = &static_cast<WordBus*>(t->State)->table;
        return RES_OK;
    };
    // The bridge's sources as the dispatcher would arm them: accepted.
    InterruptSourceOps sources{};
    sources.Enable = [](InterruptSourceOps*, InterruptUnitOps*, ULONG, ULONG) -> RESULT { return RES_OK; };
    sources.Disable = [](InterruptSourceOps*, ULONG) -> RESULT { return RES_OK; };
    DecoderOpenParams params{};
    params.DecoderChip = &chip;
    params.InterruptSource = &sources;
    InterruptUnitOps unit{};
    uint64_t events = 0;
    PVOID handle = nullptr;
    if (InterruptUnit2_Create(&unit, nullptr, 0) != RES_OK || unit.Open(&unit, &params) != RES_OK ||
        unit.Subscribe(&unit, &handle, DECODER2_EVENT_COMPOSITE, OnEvent, &events) != RES_OK) {
        state.SkipWithError("no interrupt unit");
        return;
    }
    MeasureDispatch(state, unit, INTERRUPT_DISPATCH_SOURCE_FLAG | 107, &bus.transfers, events);
    unit.Unsubscribe(&unit, handle);
    unit.Close(&unit);
    unit.Destroy(&unit);
}
BENCHMARK(BM_Variant2CompositeDispatch);

void BM_Variant3FieldDispatch(benchmark::State& state) {
    ocq::platform::ClockThreadScope registration("benchmark");
    InterruptBlockBus bus;
    const UCHAR block[4] = {0x6E, 0x7D, 0, 0}; // configuration id 32110
    DecoderChipOps chip{};
    DecoderOpenParams params{};
    params.DecoderChip = &chip;
    InterruptUnitOps unit{};
    uint64_t fields = 0;
    PVOID handle = nullptr;
    if (DecoderChip3_Create(&chip, block, sizeof(block), &bus.table) != RES_OK ||
        DecoderChip_Open(&chip, &params) != RES_OK || InterruptUnit3_Create(&unit, block, sizeof(block)) != RES_OK ||
        unit.Open(&unit, &params) != RES_OK ||
        unit.Subscribe(&unit, &handle, DECODER3_EVENT_FIELD, OnEvent, &fields) != RES_OK) {
        state.SkipWithError("no interrupt unit");
        return;
    }
    MeasureDispatch(state, unit, 0, &bus.transfers, fields, [&bus] {
        bus.registers[INTERRUPT3_REG_GROUP_PENDING] = 0x01;
        bus.registers[INTERRUPT3_REG_SOURCE_STATUS] = 0x04;
    });
    unit.Unsubscribe(&unit, handle);
    unit.Close(&unit);
    unit.Destroy(&unit);
    DecoderChip_Close(&chip);
    chip.Destroy(&chip);
}
BENCHMARK(BM_Variant3FieldDispatch);

void BM_Yuy2FrameMemcpy720x576(benchmark::State& state) {
    std::vector<UCHAR> from(kFrameBytes, 0x80), to(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_Yuy2FrameMemcpy720x576);

} // namespace
