// Test rigs of the variant-2 decoder components: a register bus of the
// bridge's register space (4-byte little-endian addresses, 32-bit registers)
// held in memory or passed on to a model's register window, a chip table
// that hands it out as the chip's bus handle, and an InterruptSourceOps that
// records the sources it is asked to arm.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/InterruptSourceOps.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/hal/HalTables.h"
#include "sim/mmio/MmioTarget.h"

namespace ocq::decoder_test {

// Registers by bridge address, in memory or (with a target) in a model's
// register window. Writes are logged; reads of an address in `failReads`
// and writes to one in `failWrites` fail with 31; `onRead` sees every read
// address first (on the reader's thread). Like a real bus it serialises its
// transfers, so that two driver threads may use it at once.
struct MemoryRegisterBus {
    HalBusFunctionTable table{};
    std::mutex transfer;
    sim::MmioTarget* target = nullptr;
    std::function<void(ULONG address)> onRead;
    std::map<ULONG, ULONG> registers;
    std::vector<std::pair<ULONG, ULONG>> writes;
    std::vector<ULONG> reads;
    std::set<ULONG> failReads, failWrites;

    MemoryRegisterBus() {
        table.Context = this;
        table.Write = [](HalBusFunctionTable* t, PCVOID a, ULONG al, PCVOID d, ULONG dl) -> RESULT {
            auto* self = static_cast<MemoryRegisterBus*>(t->Context);
            if (al != 4 || dl != 4) return RES_INVALID_ARG;
            std::lock_guard<std::mutex> hold(self->transfer);
            ULONG address = 0, value = 0;
            std::memcpy(&address, a, 4);
            std::memcpy(&value, d, 4);
            if (self->failWrites.count(address)) return RES_BUS_FAILURE;
            if (self->target) self->target->Write(address, sim::AccessWidth::Dword, value);
            else self->registers[address] = value;
            self->writes.push_back({address, value});
            return RES_OK;
        };
        table.Read = [](HalBusFunctionTable* t, PCVOID a, ULONG al, PVOID d, ULONG dl) -> RESULT {
            auto* self = static_cast<MemoryRegisterBus*>(t->Context);
            if (al != 4 || dl != 4) return RES_INVALID_ARG;
            ULONG address = 0;
            std::memcpy(&address, a, 4);
            if (self->onRead) self->onRead(address);
            std::lock_guard<std::mutex> hold(self->transfer);
            if (self->failReads.count(address)) return RES_BUS_FAILURE;
            self->reads.push_back(address);
            const ULONG value = self->At(address);
            std::memcpy(d, &value, 4);
            return RES_OK;
        };
    }
    MemoryRegisterBus(const MemoryRegisterBus&) = delete;
    MemoryRegisterBus& operator=(const MemoryRegisterBus&) = delete;

    ULONG At(ULONG address) {
        return target ? target->Read(address, sim::AccessWidth::Dword) : registers[address];
    }
    // The writes logged since the given count, as (address, value).
    std::vector<std::pair<ULONG, ULONG>> WritesSince(size_t from) const {
        return std::vector<std::pair<ULONG, ULONG>>(writes.begin() + (long)std::min(from, writes.size()),
                                                    writes.end());
    }
    // The values written to one address, in order.
    std::vector<ULONG> WritesTo(ULONG address) const {
        std::vector<ULONG> values;
        for (const auto& [a, v] : writes)
            if (a == address) values.push_back(v);
        return values;
    }
    size_t ReadsOf(ULONG address) const {
        size_t n = 0;
        for (ULONG a : reads) n += a == address;
        return n;
    }
};

// A chip table whose only slot used here is GetBusHandle.
struct BusChip {
    explicit BusChip(HalBusFunctionTable* bus) {
        chip.State = bus;
        chip.GetBusHandle = [](DecoderChipOps* t, HalBusFunctionTable** out) -> RESULT {
            *out = static_cast<HalBusFunctionTable*>(t->State);
            return *out ? RES_OK : RES_NULL_ARG;
        };
    }
    DecoderChipOps chip{};
};

// Records "enable <unit> <mode> <source>" and "disable <source>"; a source
// in `refused` fails with 9.
struct RecordingSources {
    RecordingSources() {
        table.Enable = [](InterruptSourceOps* t, InterruptUnitOps* unit, ULONG mode, ULONG source) -> RESULT {
            auto* self = reinterpret_cast<RecordingSources*>(t->Context);
            if (self->refused.count(source)) return RES_INVALID_ARG;
            self->calls.push_back("enable " + std::to_string(mode) + " " + std::to_string(source));
            self->lastUnit = unit;
            return RES_OK;
        };
        table.Disable = [](InterruptSourceOps* t, ULONG source) -> RESULT {
            auto* self = reinterpret_cast<RecordingSources*>(t->Context);
            if (self->refused.count(source)) return RES_INVALID_ARG;
            self->calls.push_back("disable " + std::to_string(source));
            return RES_OK;
        };
        table.Context = reinterpret_cast<InterruptSourceContext*>(this);
    }
    InterruptSourceOps table{};
    std::vector<std::string> calls;
    std::set<ULONG> refused;
    InterruptUnitOps* lastUnit = nullptr;
};

// Bridge address of a decoder block register.
constexpr ULONG Block2Address(ULONG address) { return 0x200000 + address; }

} // namespace ocq::decoder_test
