/*
 * Maps profile names to simulated cards through one constant table, each row holding a name, a
 * summary and a plain function that builds the card. Look-ups scan the table from the top, and
 * building a card by name goes through the same look-up, so both accept exactly the same names.
 * The table lives as long as the program, so entries and spans handed out stay valid. The cards
 * are not shared: each build makes a new one that the caller owns.
 */
#include "sim/board/BoardProfiles.h"

#include "sim/board/Board550x.h"
#include "sim/board/Board550xDualMpeg.h"
#include "sim/board/Board550xHybrid.h"
#include "sim/board/Board550xDvbs.h"
#include "sim/board/Board550xIsdbt.h"
#include "sim/board/Board550xRqt2131.h"
#include "sim/board/Board550xRqt6021.h"
#include "sim/board/Board5631.h"
#include "sim/board/Board5631Atsc.h"
#include "sim/board/Board5631Dvbs2.h"
#include "sim/board/Board5631Multi.h"
#include "sim/board/Board5631Sat.h"
#include "sim/board/BoardDemods.h"
#include "sim/board/Board550xHdmi.h"

namespace ocq::sim {

namespace {

// The table stores bare function pointers without arguments, so each card type gets a small
// function that also turns the concrete pointer into one to the base class.
std::unique_ptr<BoardProfile> Make5631() { return std::make_unique<Board5631>(); }
std::unique_ptr<BoardProfile> Make5631Atsc() { return std::make_unique<Board5631Atsc>(); }
std::unique_ptr<BoardProfile> Make5631Dvbs2() { return std::make_unique<Board5631Dvbs2>(); }
std::unique_ptr<BoardProfile> Make5631Multi() { return std::make_unique<Board5631Multi>(); }
std::unique_ptr<BoardProfile> Make5631Sat() { return std::make_unique<Board5631Sat>(); }
std::unique_ptr<BoardProfile> Make550x() { return std::make_unique<Board550x>(); }
// Same class as the plain 550x; the default ids are spelled out only because the variant number is
// the second constructor argument.
std::unique_ptr<BoardProfile> Make550xV3() { return std::make_unique<Board550x>(Bridge550x::DefaultIds(), 3); }
std::unique_ptr<BoardProfile> Make550xIsdbt() { return std::make_unique<Board550xIsdbt>(); }
std::unique_ptr<BoardProfile> Make550xRqt6021() { return std::make_unique<Board550xRqt6021>(); }
std::unique_ptr<BoardProfile> Make550xRqt2131() { return std::make_unique<Board550xRqt2131>(); }
std::unique_ptr<BoardProfile> Make550xHybrid() { return std::make_unique<Board550xHybrid>(); }
std::unique_ptr<BoardProfile> Make550xDualMpeg() { return std::make_unique<Board550xDualMpeg>(); }
std::unique_ptr<BoardProfile> Make550xDvbs() { return std::make_unique<Board550xDvbs>(); }
std::unique_ptr<BoardProfile> MakeDemods() { return std::make_unique<BoardDemods>(); }
// The receiver is a template parameter because a table row's function pointer cannot carry an
// argument. Each instantiation is a separate function with its receiver fixed.
template <Board550xHdmi::Receiver R>
std::unique_ptr<BoardProfile> Make550xHdmi() {
    return std::make_unique<Board550xHdmi>(R);
}

// Row 0 is the default profile, so a new row must not go in front of it. Names must be unique,
// since a look-up stops at the first match, and each summary must equal the card's Description().
// The profile test checks all of this against its own list of names, which has to grow with the
// table.
const BoardProfileEntry kProfiles[] = {
    {"5631", Board5631::kName, &Make5631},
    {"550x", Board550x::kName, &Make550x},
    {"550x-v3", Board550x::kNameVariant3, &Make550xV3},
    {"550x-isdbt", Board550xIsdbt::kName, &Make550xIsdbt},
    {"demods", BoardDemods::kName, &MakeDemods},
    {"550x-hdmi", Board550xHdmi::kRqh7611Name, &Make550xHdmi<Board550xHdmi::Receiver::Rqh7611>},
    {"550x-hdmi-m1", Board550xHdmi::kRqh7790Name, &Make550xHdmi<Board550xHdmi::Receiver::Rqh7790>},
    {"550x-hdmi-m2", Board550xHdmi::kModel2Name, &Make550xHdmi<Board550xHdmi::Receiver::Model2>},
    {"550x-hdmi-m4", Board550xHdmi::kModel4Name, &Make550xHdmi<Board550xHdmi::Receiver::Model4>},
    {"550x-rqt6021", Board550xRqt6021::kName, &Make550xRqt6021},
    {"550x-rqt2131", Board550xRqt2131::kName, &Make550xRqt2131},
    {"550x-dual-mpeg", Board550xDualMpeg::kName, &Make550xDualMpeg},
    {"550x-hybrid", Board550xHybrid::kName, &Make550xHybrid},
    {"5631-atsc", Board5631Atsc::kName, &Make5631Atsc},
    {"550x-dvbs", Board550xDvbs::kName, &Make550xDvbs},
    {"5631-dvbs2", Board5631Dvbs2::kName, &Make5631Dvbs2},
    {"5631-multi", Board5631Multi::kName, &Make5631Multi},
    {"5631-sat", Board5631Sat::kName, &Make5631Sat},
};

} // namespace

std::span<const BoardProfileEntry> BoardProfiles() { return kProfiles; }

const char* DefaultBoardProfileName() { return kProfiles[0].name; }

// Compares the whole name, case and spaces included: "550X" and "5631 " find nothing. The returned
// pointer refers to the table row itself and must not be freed.
const BoardProfileEntry* FindBoardProfile(std::string_view name) {
    for (const BoardProfileEntry& entry : kProfiles)
        if (name == entry.name) return &entry;
    return nullptr;
}

std::unique_ptr<BoardProfile> MakeBoardProfile(std::string_view name) {
    const BoardProfileEntry* entry = FindBoardProfile(name);
    return entry ? entry->create() : nullptr;
}

} // namespace ocq::sim
