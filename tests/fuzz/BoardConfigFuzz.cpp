// libFuzzer target of what consumes the board configuration, fast enough to
// search: the configuration read from the fuzzed registry blob and everything
// that reads it on a started card (the path records, the component directory,
// the component creators' record and settings reads, the front ends made from
// their type code, the path manager), then every look-up of the configuration
// and of the built directory and paths.
//
// The board set-up target (BoardSetupFuzz.cpp) builds the same on the card's
// real bridge, with its interrupt, the chips' I2C traffic to the models and
// the filter factories; that depth costs tens of milliseconds an input. Here
// the card's board is built by the driver's own set-up steps (AttachBridge,
// ReadBoardConfig, BuildBoard) on a stand-in bridge whose I2C buses have
// nothing on them: every chip a creator opens refuses its first transfer, so a
// creator reads its records and settings, opens its bus and must give back
// what it made when the chip does not answer. No interrupt is connected and
// no filter is made.
//
// Per input, on one of the two cards started once (StartedCards.h; the
// selector byte picks the 5631 or the 550x, whose creators differ):
// - a refused configuration builds nothing: one path, no component object;
// - a directory entry none of whose creators succeeded holds no object and no
//   table (a creator that fails gives back what it made);
// - the board's release leaves no pool block, clock thread or queued timer.
//
// Built in the fuzz build (tests/fuzz/CMakeLists.txt).
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/tests/FakeBridge.h"
#include "tests/fuzz/StartedCards.h"

using namespace ocq;
using namespace ocq::fuzz;

namespace {

constexpr const char* kName = "board configuration fuzzer";
// As many I2C buses as either bridge has.
constexpr size_t kBridgeBuses = 4;

// An I2C master with nothing on its bus: every transfer is refused as a NAK.
class EmptyI2cBus : public CSerialBus {
public:
    RESULT SetSpeed(ULONG) override { return RES_OK; }
    RESULT Write(UCHAR, const UCHAR*, ULONG) override { return RES_BUS_FAILURE; }
    RESULT WriteRead(UCHAR, const UCHAR*, ULONG, UCHAR*, ULONG) override { return RES_BUS_FAILURE; }
};

// A register window with nothing behind it: every access is refused.
class EmptyRegisterWindow : public CBusInterface {
public:
    RESULT Write(PCVOID, ULONG, PCVOID, ULONG, ULONG) override { return RES_BUS_FAILURE; }
    RESULT Read(PCVOID, ULONG, PVOID, ULONG, ULONG) override { return RES_BUS_FAILURE; }
    RESULT SetPowerState(ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT SetBusLock(CBusGate*) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }
};

StartedCard* cards = nullptr;
EmptyI2cBus* emptyBus = nullptr;
EmptyRegisterWindow* emptyWindow = nullptr;
test::FakeGpio* gpio = nullptr;

// A stand-in bridge for one board (the board's release deletes it): empty
// I2C buses, an empty register window, a GPIO block that takes every setting.
CBridgeDevice* NewStandInBridge() {
    auto* bridge = new test::FakeBridge(std::vector<CSerialBus*>(kBridgeBuses, emptyBus));
    if (!bridge) Fail(kName, "no memory for the stand-in bridge");
    bridge->gpio = gpio;
    bridge->registerBus = emptyWindow;
    return bridge;
}

// The directory and paths of a board built on a refused configuration hold
// nothing the configuration would have made.
void CheckNothingBuilt(CDeviceObject& object) {
    if (object.paths.Count() != 1) Fail(kName, "a refused configuration made paths");
    const PathRecord* path = object.paths.Get(0);
    if (path->componentMask & ~COMPONENT_BRIDGE_PATH) Fail(kName, "a refused configuration gave a path components");
    if (path->frontEnd || path->decoder.DecoderChip) Fail(kName, "a refused configuration made a path's objects");
    for (ULONG id = COMPONENT_ID_EEPROM + 1; id < object.lastComponentIndex; ++id) {
        ComponentDirectoryEntry* entry = nullptr;
        if (object.directory.Get(id, &entry) == RES_OK && entry && (entry->Object || entry->Table))
            Fail(kName, "a refused configuration made a component");
    }
}

// Every component entry whose creators all failed holds nothing; every
// look-up of the directory and the paths answers within what was built.
unsigned CheckTheBuild(CDeviceObject& object) {
    unsigned sum = 0;
    for (ULONG id = COMPONENT_ID_EEPROM + 1; id < object.lastComponentIndex; ++id) {
        ComponentDirectoryEntry* entry = nullptr;
        if (object.directory.Get(id, &entry) != RES_OK || !entry) Fail(kName, "a directory entry is missing");
        if (entry->Header.TypeMask == 0 && (entry->Object || entry->Table))
            Fail(kName, "a component none of whose creators succeeded holds an object");
    }
    for (ULONG id = 0; id < 256; ++id) {
        ComponentRecordHeader header;
        CPoolObject* component = nullptr;
        PVOID table = nullptr;
        const bool listed = object.GetComponentHeader((UCHAR)id, &header) == RES_OK;
        if (listed != (id < object.directory.Count())) Fail(kName, "a directory look-up answered beyond the directory");
        if (!listed) continue;
        if (object.GetComponent((UCHAR)id, &component) != RES_OK || object.GetComponentTable((UCHAR)id, &table) != RES_OK)
            Fail(kName, "a listed component has no entry");
        sum += header.TypeMask + header.PathIndex;
    }
    for (ULONG index = 0; index <= object.paths.Count(); ++index) {
        PathRecord* path = object.GetPath(index);
        if ((path != nullptr) != (index < object.paths.Count())) Fail(kName, "a path look-up answered beyond the paths");
        if (path) sum += path->componentMask + path->tunerStandards;
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cards = StartBothCards(kName);
    emptyBus = new EmptyI2cBus;
    emptyWindow = new EmptyRegisterWindow;
    gpio = new test::FakeGpio;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartedCard* card = CardForInput(cards, data, size);
    if (!card) return 0;
    CDeviceObject& object = *card->object;

    const Leftovers before;
    if (object.AttachBridge(NewStandInBridge()) != RES_OK) Fail(kName, "the stand-in bridge was refused");
    if (object.ReadBoardConfig() != RES_OK) Fail(kName, "no board configuration was made");
    object.BuildBoard();
    if (object.boardConfig->Status != RES_OK) {
        CheckNothingBuilt(object);
    } else {
        volatile unsigned sink = CheckTheBuild(object) +
                                 AskTheConfiguration(*object.boardConfig, object.paths.Count());
        (void)sink;
    }
    object.ReleaseBoard();
    before.CheckNoneLeft(kName);
    return 0;
}
