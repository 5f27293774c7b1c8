// One group of registers of the 5631's TRVX channel decoder block (see
// TrvxDecoder5631.h): 32-bit registers by their bridge address. Registers a
// group does not model otherwise are plain storage that reads back what was
// written (0 before). The decoder calls Read and Write under its own lock,
// one access at a time.
#pragma once

#include <cstdint>
#include <map>

#include "sim/rf/RfScene.h"

namespace ocq::sim {

class TrvxRegisterGroup5631 {
public:
    virtual ~TrvxRegisterGroup5631() = default;

    // Bus side (under the decoder's lock).
    virtual uint32_t Read(uint32_t address) { return Value(address); }
    virtual void Write(uint32_t address, uint32_t value) { values_[address] = value; }

    // Stored value, without side effects (tests and sibling groups).
    uint32_t Value(uint32_t address) const {
        auto it = values_.find(address);
        return it == values_.end() ? 0 : it->second;
    }
    void SetValue(uint32_t address, uint32_t value) { values_[address] = value; }

private:
    std::map<uint32_t, uint32_t> values_;
};

// What the decoder's cores receive: the scene and the satellite or
// terrestrial tuner output in front of the decoder (not owned; null while
// unbound).
struct TrvxRfInput5631 {
    const RfScene* scene = nullptr;
    const RfTunerOutput* tuner = nullptr;
    // What the DVB-S core sees instead, on a board whose satellite path has
    // its own tuner and dish (none: the input above).
    const RfScene* satelliteScene = nullptr;
    const RfTunerOutput* satelliteTuner = nullptr;
};

} // namespace ocq::sim
