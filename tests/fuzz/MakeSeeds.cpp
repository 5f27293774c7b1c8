// Writes a seed corpus of builder-made board images for the image fuzzer:
// a few sound boards at several marker offsets, as EEPROM images and as
// registry blobs.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fuzz/SeedBoards.h"

using ocq::sim::BoardImageBuilder;
using namespace ocq::fuzz;

namespace {

void Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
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
    const BoardImageBuilder boards[] = {DecoderBoard(), CrossbarBoard()};
    int n = 0;
    for (const auto& b : boards) {
        for (size_t offset : {0u, 17u, 250u}) Write(dir, "eeprom" + std::to_string(n++), b.Image(offset, 512));
        Write(dir, "blob" + std::to_string(n++), b.RegistryBlob());
    }
    return 0;
}
