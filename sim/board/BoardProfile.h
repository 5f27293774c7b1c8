// What every board profile offers its users (the simulator tool, end-to-end
// tests): the card's PCI function to plug in, the records its EEPROM image
// was built from, and the chips modelled beside the bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/infrared/IrReceiverInput.h"
#include "sim/pci/PciFunction.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class DecoderChipModel;

// A chip of the board that has a model, at its place on the bridge's buses.
// A digital carrier the card's antenna or dish input receives, as an
// application tunes it: its standard, the frequency in kHz (a satellite
// carrier's frequency in the sky), and the BDA modulation, symbol rate and
// polarisation (1 H, 2 V) where the standard has them (0 otherwise).
struct BoardCarrier {
    RfStandard standard;
    uint32_t frequencyKhz;
    uint32_t modulation = 0;
    uint32_t symbolRateKsps = 0;
    uint32_t polarisation = 0;
};

// The digital carriers of a radio scene, in its order.
std::vector<BoardCarrier> DigitalCarriers(const RfScene& scene);
// The carriers of a dish's sky (DVB-S; 8PSK ones DVB-S2 for the tuner too).
std::vector<BoardCarrier> DigitalCarriers(const class SatelliteDish& dish);

struct BoardChip {
    unsigned bus;        // the bridge's I2C bus number
    uint8_t address;     // 8-bit I2C address
    std::string part;    // what the chip is
    uint64_t transfers;  // I2C write transfers the chip has received so far
};

class BoardProfile {
public:
    virtual ~BoardProfile() = default;
    // One line that says what card this is.
    virtual const char* Description() const = 0;
    // The bridge's PCI function (what the Plug and Play manager plugs in).
    virtual PciFunction& Function() = 0;
    // The records the EEPROM image was built from.
    virtual const BoardImageBuilder& Layout() const = 0;
    // The modelled chips besides the bridge and its EEPROM, with their
    // traffic so far.
    virtual std::vector<BoardChip> Chips() = 0;
    // The infrared receiver a remote control can be pointed at, or null
    // when the card has none.
    virtual IrReceiverInput* InfraredReceiver() { return nullptr; }
    // The analog video decoder whose input signal a user can set, or null
    // when the card has no modelled one.
    virtual DecoderChipModel* AnalogDecoder() { return nullptr; }
    // The digital carriers the card's tuners can find (empty for a card
    // without a digital front end).
    virtual std::vector<BoardCarrier> Carriers() { return {}; }
};

} // namespace ocq::sim
