// What tests and benchmarks of a modelled 5631 card without a decoder chip
// put around the bridge model: the chip's PCIe core block (BAR0 + 0x140000)
// as plain storage, in place of the model's, whose identification selects
// the other revision of the chip; and the decoder chip's side of the
// bridge's clock manager, which grants every request.
#pragma once

#include <cstdint>
#include <map>

#include "driver/frame/board/Interface3Adapter.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::bridge_test {

class PcieCoreStorage : public sim::RegisterBlock {
public:
    static constexpr uint32_t kOffset = 0x140000;

    PcieCoreStorage() : sim::RegisterBlock("pcie-core") {}
    uint32_t Read32(uint32_t offset) override { return values_[offset]; }
    void Write32(uint32_t offset, uint32_t value) override { values_[offset] = value; }

    // Puts this storage in place of the model's PCIe core block.
    void MapInto(sim::Bridge5631& model) {
        model.Bar0().Unmap(kOffset);
        model.Bar0().Map(kOffset, *this);
    }

private:
    std::map<uint32_t, uint32_t> values_;
};

class GrantingClockCallback : public CInterface3Adapter {
public:
    GrantingClockCallback() : CInterface3Adapter(nullptr) {}
    RESULT Enable(ULONG, ULONG) override { return RES_OK; }
    RESULT Release(ULONG, ULONG) override { return RES_OK; }
    RESULT Request(ULONG, ULONG, ULONG) override { return RES_OK; }
    RESULT Configure(ULONG, ULONG, ULONG, UCHAR) override { return RES_OK; }
};

} // namespace ocq::bridge_test
