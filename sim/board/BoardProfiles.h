// The named board profiles: one factory per card, looked up by name. The
// simulator tool offers them by these names and tests build their cards
// through the same table.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "sim/board/BoardProfile.h"

namespace ocq::sim {

struct BoardProfileEntry {
    const char* name;
    const char* summary;
    std::unique_ptr<BoardProfile> (*create)();
};

// Every profile, the default first.
std::span<const BoardProfileEntry> BoardProfiles();
// The name of the profile used when none is chosen.
const char* DefaultBoardProfileName();
// The entry of a name (exact match), or null.
const BoardProfileEntry* FindBoardProfile(std::string_view name);
// A new card of the named profile, or null for an unknown name.
std::unique_ptr<BoardProfile> MakeBoardProfile(std::string_view name);

} // namespace ocq::sim
