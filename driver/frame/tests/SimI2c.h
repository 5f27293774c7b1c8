// Test doubles that put the driver's bus views on the I2C bus model: an I2C
// master over a sim bus, a gate object and a decoder chip's gate table over a
// sim gate, and an in-memory register bus.
#pragma once

#include <cstring>
#include <span>
#include <vector>

#include "driver/frame/buses/BusGate.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cGate.h"

namespace ocq::test {

// A CSerialBus that runs each call as one transaction on the bus model.
class SimI2cMaster : public CSerialBus {
public:
    explicit SimI2cMaster(sim::I2cBus& bus) : bus_(bus) {}
    RESULT SetSpeed(ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT Write(UCHAR address, const UCHAR* data, ULONG length) override {
        ++writes;
        return Map(bus_.Write(address, std::span<const uint8_t>(data, length)));
    }
    RESULT WriteRead(UCHAR address, const UCHAR* writeData, ULONG writeLength, UCHAR* readBuffer,
                     ULONG readLength) override {
        ++reads;
        lastWriteLength = writeLength;
        return Map(bus_.WriteRead(address, std::span<const uint8_t>(writeData, writeLength),
                                  std::span<uint8_t>(readBuffer, readLength)));
    }
    int writes = 0;
    int reads = 0;
    ULONG lastWriteLength = 0xFFFFFFFF;

private:
    static RESULT Map(sim::I2cResult r) { return r == sim::I2cResult::Ok ? RES_OK : RES_BUS_FAILURE; }
    sim::I2cBus& bus_;
};

// A gate object over a sim gate; records every SetGate call.
class SimBusGate : public CBusGate {
public:
    explicit SimBusGate(sim::I2cGate& gate) : gate_(gate) {}
    RESULT SetGate(ULONG open, ULONG settleMs) override {
        calls.push_back(open);
        gate_.Set(open != 0);
        return result;
    }
    std::vector<ULONG> calls;
    RESULT result = RES_OK;

private:
    sim::I2cGate& gate_;
};

// A decoder chip table whose gate control opens and closes a sim gate.
struct FakeDecoderChip {
    DecoderChipOps ops{};
    sim::I2cGate* gate = nullptr;
    int gateTablesOut = 0;
    std::vector<ULONG> sets;
    bool failGetGate = false;

    explicit FakeDecoderChip(sim::I2cGate& g) : gate(&g) {
        ops.State = this;
        ops.GetGateControl = [](DecoderChipOps* t, DecoderGateControl** out) -> RESULT {
            auto* self = static_cast<FakeDecoderChip*>(t->State);
            if (self->failGetGate) return RES_NOT_SUPPORTED;
            auto* table = static_cast<DecoderGateControl*>(AllocZeroed(sizeof(DecoderGateControl)));
            table->Context = self;
            table->Set = [](DecoderGateControl* g, ULONG open) -> RESULT {
                auto* chip = static_cast<FakeDecoderChip*>(g->Context);
                chip->sets.push_back(open);
                chip->gate->Set(open != 0);
                return RES_OK;
            };
            table->Release = [](DecoderGateControl* g) -> RESULT {
                FreeMemory(g);
                return RES_OK;
            };
            ++self->gateTablesOut;
            *out = table;
            return RES_OK;
        };
        ops.ReleaseGateControl = [](DecoderChipOps* t, DecoderGateControl* g) -> RESULT {
            auto* self = static_cast<FakeDecoderChip*>(t->State);
            --self->gateTablesOut;
            return g->Release(g);
        };
    }
};

// A register bus over bytes in memory: the sub-address (0 to 4 bytes,
// little-endian) is the offset. Reads past the end fail, as a NAKing chip.
class MemoryBus : public CBusInterface {
public:
    explicit MemoryBus(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    RESULT Write(PCVOID, ULONG, PCVOID, ULONG, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG length,
                ULONG) override {
        ++readCount;
        if (failReads) return RES_BUS_FAILURE;
        uint64_t offset = 0;
        std::memcpy(&offset, subAddress, subAddressLength);
        if (offset + length > bytes.size()) return RES_BUS_FAILURE;
        std::memcpy(data, bytes.data() + offset, length);
        return RES_OK;
    }
    RESULT SetPowerState(ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT SetBusLock(CBusGate*) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }

    std::vector<uint8_t> bytes;
    bool failReads = false;
    int readCount = 0;
};

} // namespace ocq::test
