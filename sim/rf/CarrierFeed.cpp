/*
 * Turns the carrier a demodulator is locked to into transport-stream bytes, a service name and a
 * bit rate. Each Produce or BitRate call asks the carrier_ routine afresh, so a change of lock
 * takes effect at the next call with no notification. TransportBitRate is the gate as well as the
 * rate: a carrier it rates at 0 delivers nothing. Produce then picks the stream through StreamOf,
 * which builds it on first use and keeps it in streams_ under mutex_.
 */
#include "sim/rf/CarrierFeed.h"

#include "sim/rf/BroadcastValues.h"

#include <algorithm>
#include <cstdint>

namespace ocq::sim {

namespace {

constexpr double kReedSolomon = 188.0 / 204.0;

// A modulation without a case here, kModNotSet included, takes the caller's fallback, so each
// standard brings its own usual value: 6 bits for DVB-T and DVB-C, 2 for DVB-S and the ISDB-T
// layers.
unsigned BitsPerSymbol(uint32_t modulation, unsigned fallback) {
    switch (modulation) {
    case kModBpsk: return 1;
    case kModQpsk:
    case kModDqpsk: return 2;
    case kMod8Psk: return 3;
    case kMod16Qam: return 4;
    case kMod32Qam: return 5;
    case kMod64Qam: return 6;
    case kMod128Qam: return 7;
    case kMod256Qam: return 8;
    default: return fallback;
    }
}

double CodeRate(uint32_t rate, double fallback) {
    switch (rate) {
    case kRate1_2: return 1.0 / 2;
    case kRate2_3: return 2.0 / 3;
    case kRate3_4: return 3.0 / 4;
    case kRate3_5: return 3.0 / 5;
    case kRate4_5: return 4.0 / 5;
    case kRate5_6: return 5.0 / 6;
    case kRate5_11: return 5.0 / 11;
    case kRate7_8: return 7.0 / 8;
    default: return fallback;
    }
}

// The share is the guard's length relative to the useful symbol, so callers divide by 1 plus it: a
// guard of 1/4 stretches the symbol to 1.25 times its useful length.
double GuardShare(uint32_t guard, double fallback) {
    switch (guard) {
    case kGuard1_32: return 1.0 / 32;
    case kGuard1_16: return 1.0 / 16;
    case kGuard1_8: return 1.0 / 8;
    case kGuard1_4: return 1.0 / 4;
    default: return fallback;
    }
}

// ISDB-T: 96 data carriers per segment per 252 us of useful symbol (in
// every mode), 6 MHz channels.
double IsdbtRate(const Transmitter& t) {
    // Layers add up, and those with no segments are skipped. One QPSK segment at rate 1/2 and
    // guard 1/8 gives 96 / 252e-6 * 2 * 1/2 * 188/204 / 1.125, about 312 kbit/s.
    double rate = 0;
    const double guard = GuardShare(t.guardInterval, 1.0 / 8);
    for (const IsdbtLayer& layer : t.isdbtLayers) {
        if (!layer.segments) continue;
        rate += layer.segments * 96 / 252e-6 * BitsPerSymbol(layer.modulation, 2) * CodeRate(layer.codeRate, 1.0 / 2) *
                kReedSolomon / (1 + guard);
    }
    // A sum of 0 means no layer has segments; the rate is then that of 13 segments of 64QAM at 3/4
    // with guard 1/8, about 18.26 Mbit/s, whatever guard interval the transmitter names.
    return rate ? rate : 13 * 96 / 252e-6 * 6 * 3.0 / 4 * kReedSolomon / (1 + 1.0 / 8);
}

} // namespace

uint64_t TransportBitRate(const Transmitter& t) {
    double rate = 0;
    switch (t.standard) {
    case RfStandard::Atsc8Vsb: rate = 19'392'658; break;
    case RfStandard::Qam: rate = t.modulation == kMod64Qam ? 26'970'350 : 38'810'700; break;
    case RfStandard::DvbT: {
        // 6,048 data carriers per 896 us of useful symbol in 8 MHz (in 2K
        // and 8K alike), scaled with the bandwidth.
        const double bandwidth = t.bandwidthMhz ? t.bandwidthMhz : 8;
        // With everything unset this is 6.75 million carriers per second * 6 bits * 2/3 * 188/204
        // / 1.25, about 19.91 Mbit/s; guard 1/32 raises it to 24.13.
        rate = 6048 / 896e-6 * bandwidth / 8 * BitsPerSymbol(t.modulation, 6) * CodeRate(t.codeRate, 2.0 / 3) *
               kReedSolomon / (1 + GuardShare(t.guardInterval, 1.0 / 4));
        break;
    }
    case RfStandard::DvbC:
        rate = (t.symbolRateKsps ? t.symbolRateKsps : 6900) * 1000.0 * BitsPerSymbol(t.modulation, 6) * kReedSolomon;
        break;
    case RfStandard::DvbS:
        rate = (t.symbolRateKsps ? t.symbolRateKsps : 27500) * 1000.0 * BitsPerSymbol(t.modulation, 2) *
               CodeRate(t.codeRate, 3.0 / 4) * kReedSolomon;
        break;
    case RfStandard::IsdbT: rate = IsdbtRate(t); break;
    case RfStandard::DmbTh: rate = 21'658'000; break;
    case RfStandard::AnalogTv:
    case RfStandard::FmRadio: rate = 0; break;
    }
    // The cast drops the fraction of a bit. The result 0 is what Produce takes as "no transport
    // stream".
    return (uint64_t)rate;
}

std::string CarrierName(const Transmitter& t) {
    const char* standard = "";
    switch (t.standard) {
    case RfStandard::Atsc8Vsb: standard = "ATSC"; break;
    case RfStandard::Qam: standard = "QAM"; break;
    case RfStandard::DvbT: standard = "DVB-T"; break;
    case RfStandard::DvbC: standard = "DVB-C"; break;
    case RfStandard::DvbS: standard = t.modulation == kMod8Psk ? "DVB-S2" : "DVB-S"; break;
    case RfStandard::IsdbT: standard = "ISDB-T"; break;
    case RfStandard::DmbTh: standard = "DMB-TH"; break;
    case RfStandard::AnalogTv: standard = "analog TV"; break;
    case RfStandard::FmRadio: standard = "FM"; break;
    }
    // A satellite carrier is named by its frequency in the sky, whatever
    // band the LNB puts it in.
    if (t.downlinkKhz) return CarrierServiceName(standard, t.downlinkKhz * 1000ull);
    return CarrierServiceName(standard, t.frequencyHz);
}

// The caller holds mutex_, since the lookup may insert into streams_. The key is in kHz for a
// satellite carrier and in Hz otherwise. Name, ids and rate are handed over when the stream is
// first built; later calls with the same standard and frequency get that same stream.
CarrierStream& CarrierFeed::StreamOf(const Transmitter& carrier) {
    const uint32_t key = carrier.downlinkKhz ? carrier.downlinkKhz : carrier.frequencyHz;
    std::unique_ptr<CarrierStream>& stream = streams_[{carrier.standard, key}];
    if (!stream) {
        // The carrier's frequency in MHz names its transport stream and its
        // one service.
        const uint32_t mhz = carrier.downlinkKhz ? (carrier.downlinkKhz + 500) / 1000 : (carrier.frequencyHz + 500'000) / 1'000'000;
        // Adding half a unit rounds to the nearest MHz, so 473,142,857 Hz gives 473, and the lower
        // bound keeps the id from being 0.
        const uint16_t id = (uint16_t)std::max<uint32_t>(mhz, 1);
        stream = std::make_unique<CarrierStream>(TsProgramme::BuildProgramme(),
                                                 CarrierIdentity{CarrierName(carrier), id, id},
                                                 TransportBitRate(carrier));
    }
    return *stream;
}

bool CarrierFeed::Produce(size_t bytes, std::vector<uint8_t>& out) {
    const std::optional<Transmitter> carrier = carrier_();
    // The carrier is fetched before mutex_ is taken, so the model's routine runs without the
    // feed's lock. On failure the output vector is left untouched.
    if (!carrier || !TransportBitRate(*carrier)) return false;
    std::lock_guard lock(mutex_);
    StreamOf(*carrier).Produce(bytes, out);
    return true;
}

uint64_t CarrierFeed::BitRate() const {
    const std::optional<Transmitter> carrier = carrier_();
    return carrier ? TransportBitRate(*carrier) : 0;
}

} // namespace ocq::sim
