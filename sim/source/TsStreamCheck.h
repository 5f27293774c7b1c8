// What a captured transport stream holds, for tests and tools that check a
// capture: its packets, continuity errors, PCRs and the service names its
// SDT announces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ocq::sim {

struct TsStreamReport {
    size_t packets = 0;
    size_t syncErrors = 0;         // 188-byte slots without the sync byte
    size_t continuityErrors = 0;   // payload packets whose counter is not the last one's + 1
    size_t pcrs = 0;
    bool pcrsRise = true;          // every PCR above the one before on its PID
    size_t nullPackets = 0;
    std::vector<std::string> serviceNames;  // from the SDT (actual), each name once
    std::vector<uint16_t> transportStreamIds;  // from the PAT, each once
};

// Reads `size` bytes of whole packets (a trailing part packet is ignored).
TsStreamReport CheckTransportStream(const uint8_t* data, size_t size);

} // namespace ocq::sim
