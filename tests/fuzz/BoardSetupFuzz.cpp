// libFuzzer target of the driver's board set-up: where the image parser's
// own target stops, this one goes on into everything that consumes the
// parsed image.
//
// The input is one selector byte (bit 0: the 550x card, else the 5631) and a
// registry blob of at most 1023 bytes, fed to one of the two cards started
// once (StartedCards.h). Per input the blob goes into the chosen card's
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
#include "tests/fuzz/StartedCards.h"

using namespace ocq;
using namespace ocq::fuzz;

namespace {

constexpr const char* kName = "board set-up fuzzer";
StartedCard* cards = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cards = StartBothCards(kName);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartedCard* card = CardForInput(cards, data, size);
    if (!card) return 0;
    CDeviceObject& object = *card->object;

    const Leftovers before;
    if (object.SetUpBoard() == RES_OK) {
        object.StartBoard(KsGetDeviceForDeviceObject(card->device->TopOfStack()));
        // Only a refused main device filter releases the hardware: the
        // platform, not the image.
        if (!object.osServices) Fail(kName, "the card's hardware was released");
        if (object.boardConfig) {
            volatile unsigned sink = AskTheConfiguration(*object.boardConfig, object.paths.Count());
            (void)sink;
        }
    }
    object.ReleaseBoard();
    before.CheckNoneLeft(kName);
    return 0;
}
