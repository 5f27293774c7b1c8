/*
 * Flattens the transmitters of a terrestrial scene, or of a dish's sky, into the carrier lists
 * that board profiles report, with frequencies in kHz.
 */
#include "sim/board/BoardProfile.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/SatelliteDish.h"

namespace ocq::sim {

std::vector<BoardCarrier> DigitalCarriers(const RfScene& scene) {
    std::vector<BoardCarrier> carriers;
    for (const Transmitter& t : scene.Transmitters()) {
        if (t.standard == RfStandard::AnalogTv || t.standard == RfStandard::FmRadio) continue;
        // A nonzero downlink frequency wins over the scene frequency, which is otherwise cut down
        // to whole kHz: 473,142,857 Hz gives 473,142.
        carriers.push_back({t.standard, t.downlinkKhz ? t.downlinkKhz : t.frequencyHz / 1000, t.modulation,
                            t.symbolRateKsps, 0});
    }
    return carriers;
}

std::vector<BoardCarrier> DigitalCarriers(const SatelliteDish& dish) {
    std::vector<BoardCarrier> carriers;
    for (const SkyTransmitter& t : dish.Sky())
        carriers.push_back({RfStandard::DvbS, t.frequencyKhz, t.modulation ? t.modulation : kModQpsk,
                            t.symbolRateKsps, t.polarisation});
    return carriers;
}

} // namespace ocq::sim
