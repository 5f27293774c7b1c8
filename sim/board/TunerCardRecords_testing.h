// Test helper for the 550x tuner-card profiles: checks the records that
// follow the bridge's settings record against a table, all on the tuner bus
// with their bus address as the only body byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/board/Board550xTunerCard.h"

namespace ocq::sim {

struct ExpectedTunerCardRecord {
    uint8_t id;
    uint32_t typeMask;
    uint16_t subType;
    uint8_t path;
    uint8_t address;
};

inline void ExpectTunerCardRecords(const BoardImageBuilder& layout,
                                   std::initializer_list<ExpectedTunerCardRecord> expected) {
    const auto& components = layout.Components();
    ASSERT_EQ(expected.size() + 1, components.size());
    EXPECT_EQ(Board550xTunerCard::kBridgeId, components[0].id);
    EXPECT_EQ(Board550xTunerCard::kTypeBridgeSettings, components[0].typeMask);
    size_t i = 1;
    for (const ExpectedTunerCardRecord& record : expected) {
        const BoardComponent& c = components[i++];
        SCOPED_TRACE(static_cast<int>(c.id));
        EXPECT_EQ(record.id, c.id);
        EXPECT_EQ(Board550xTunerCard::kBridgeId, c.parentId);
        EXPECT_EQ(Board550xTunerCard::kTunerBus, c.busIndex);
        EXPECT_EQ(record.typeMask, c.typeMask);
        EXPECT_EQ(record.subType, c.subType);
        EXPECT_EQ(record.path, c.path);
        EXPECT_EQ(std::vector<uint8_t>{record.address}, c.body);
    }
}

} // namespace ocq::sim
