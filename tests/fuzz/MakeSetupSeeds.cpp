// Writes the seed corpus of the board set-up fuzzer: a selector byte (0 the
// 5631, 1 the 550x) and a registry blob, for each board profile's own layout
// on its own card and the seed boards on both cards.
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/board/BoardProfiles.h"
#include "tests/fuzz/SeedBoards.h"

using ocq::sim::BoardImageBuilder;

namespace {

void Write(const std::string& dir, const std::string& name, uint8_t selector, const BoardImageBuilder& board) {
    std::vector<uint8_t> bytes{selector};
    const std::vector<uint8_t> blob = board.RegistryBlob();
    bytes.insert(bytes.end(), blob.begin(), blob.end());
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    Write(dir, "card5631", 0, ocq::sim::MakeBoardProfile("5631")->Layout());
    Write(dir, "card550x", 1, ocq::sim::MakeBoardProfile("550x")->Layout());
    for (uint8_t selector : {0, 1}) {
        Write(dir, "decoders" + std::to_string(selector), selector, ocq::fuzz::DecoderBoard());
        Write(dir, "crossbar" + std::to_string(selector), selector, ocq::fuzz::CrossbarBoard());
    }
    return 0;
}
