// The reception model shared by every demodulator model: what a chip behind
// a tuner receives of the scene at the frequency the tuner stands on.
//
// The carrier is the scene's transmitter of the wanted kind nearest to the
// tuned frequency within the chip's capture window and at least at the
// sensitivity level; its level is the transmitter's (no roll-off inside the
// window), the SNR is its C/N.
//
// Digital carriers: the bit error rate before error correction follows one
// curve of the C/N. Each modulation has a threshold C/N at which the BER is
// 2e-4 (QPSK and DQPSK 6 dB, 16QAM 12, 32QAM 15, 64QAM 18, 128QAM 21,
// 256QAM 24, 8VSB 15, 8PSK 11); every dB above the threshold divides the BER
// by ten, every dB below multiplies it by ten, within 1e-9 and 1e-1. Below
// threshold - 3 dB nothing locks. A carrier without a modulation locks
// whenever it is received, at the floor BER. An ISDB-T carrier without a
// carrier-wide modulation is received as well as its most robust layer.
//
// Analog carriers: a chip locks only when it is programmed with the
// standard code of the transmitter (ReceiveAnalog).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/rf/RfScene.h"

namespace ocq::sim {

struct Reception {
    static constexpr double kBerFloor = 1e-9;
    static constexpr double kBerCeiling = 1e-1;

    std::optional<Transmitter> carrier;  // none: the chip sees noise only
    int64_t offsetHz = 0;                // carrier minus tuned frequency
    int levelDbuV = 0;                   // 0 without a carrier
    double snrDb = 0.0;                  // the carrier's C/N
    double ber = kBerCeiling;            // before error correction
    bool locked = false;
};

// The C/N at which a modulation's BER is 2e-4; none for a modulation the
// curve does not know (kModNotSet among them).
std::optional<double> ThresholdCnDb(uint32_t modulation);
// The BER of a modulation at a C/N (the floor for an unknown modulation).
double BitErrorRate(uint32_t modulation, double cnDb);
// Whether a demodulator can hold lock at that C/N: not below threshold - 3 dB.
bool CanLock(uint32_t modulation, double cnDb);

// What the chip behind the tuner receives of the standard, within windowHz
// of the tuned frequency (nothing while the tuner output is null or not
// programmed).
Reception Receive(const RfScene& scene, const RfTunerOutput* tuner, RfStandard standard,
                  uint32_t windowHz, int minLevelDbuV = RfScene::kDefaultSensitivityDbuV);

// What an 8VSB/QAM demodulator holds lock to: the 8VSB carrier it receives
// (vsb), or the QAM carrier, of the one order qamModulation names (kMod64Qam,
// kMod256Qam) or of any order (kModNotSet); none while the carrier does not
// lock or is of another order.
std::optional<Reception> LockVsbQam(const RfScene& scene, const RfTunerOutput* tuner, bool vsb,
                                    uint32_t qamModulation, uint32_t windowHz);

// The standard codes of the analog IF demodulators: the modes in which a
// chip demodulates a KS analog video standard.
enum : uint8_t {
    kIfCodeNtsc = 1,     // NTSC-M, NTSC-M-J, PAL-M, PAL-N, PAL-N combination
    kIfCodeB = 2,        // PAL-B, SECAM-B
    kIfCodeGh = 4,       // PAL-G/H, SECAM-G/H
    kIfCodeI = 8,        // PAL-I
    kIfCodeDk = 16,      // PAL-D, SECAM-D/K
    kIfCodeL = 32,       // SECAM-L
    kIfCodeL1 = 64,      // SECAM-L1
    kIfCodeFm = 0x80,    // FM radio
};
constexpr uint32_t kAnalogLockWindowHz = 1000000;

// The code that demodulates a KS analog video standard bit; 0 for none.
uint8_t AnalogStandardCode(uint32_t videoStandard);

// What an analog IF demodulator programmed with a standard code receives:
// FM transmitters for kIfCodeFm, else analog TV transmitters whose video
// standard that code demodulates, within 1 MHz of the tuned frequency.
Reception ReceiveAnalog(const RfScene& scene, const RfTunerOutput* tuner, uint8_t code);

} // namespace ocq::sim
