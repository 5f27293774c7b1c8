// The values with which broadcast parameters travel between the driver and
// the models: the BDA enumerations of modulation, code rate, guard interval,
// transmission mode and spectral inversion, and the KS analog video standard
// bits. Models and scenes use these names instead of bare numbers; the
// values are the platform's published ones.
#pragma once

#include <cstdint>

namespace ocq::sim {

// BDA ModulationType.
enum : uint32_t {
    kModNotSet = 0,   // stands for "not defined" and "not set" alike
    kMod16Qam = 1,
    kMod32Qam = 2,
    kMod64Qam = 3,
    kMod128Qam = 7,
    kMod256Qam = 11,
    kModQpsk = 20,
    kModBpsk = 21,
    kModDqpsk = 22,   // the ISDB-T layers' differential QPSK (BDA's OQPSK slot)
    kMod8Vsb = 23,
    kMod8Psk = 27,
};

// BDA BinaryConvolutionCodeRate.
enum : uint32_t {
    kRate1_2 = 1,
    kRate2_3 = 2,
    kRate3_4 = 3,
    kRate3_5 = 4,
    kRate4_5 = 5,
    kRate5_6 = 6,
    kRate5_11 = 7,
    kRate7_8 = 8,
    kRate1_4 = 9,
    kRate1_3 = 10,
    kRate2_5 = 11,
    kRate6_7 = 12,
    kRate8_9 = 13,
    kRate9_10 = 14,
};

// BDA GuardInterval.
enum : uint32_t {
    kGuard1_32 = 1,
    kGuard1_16 = 2,
    kGuard1_8 = 3,
    kGuard1_4 = 4,
};

// BDA TransmissionMode.
enum : uint32_t {
    kMode2K = 1,
    kMode8K = 2,
    kMode4K = 3,
};

// BDA SpectralInversion.
enum : uint32_t {
    kInversionAutomatic = 1,
    kInversionNormal = 2,
    kInversionInverted = 3,
};

// KS analog video standard bits.
enum : uint32_t {
    kVideoNtscM = 0x1,
    kVideoNtscMJ = 0x2,
    kVideoNtsc433 = 0x4,
    kVideoPalB = 0x10,
    kVideoPalD = 0x20,
    kVideoPalG = 0x40,
    kVideoPalH = 0x80,
    kVideoPalI = 0x100,
    kVideoPalM = 0x200,
    kVideoPalN = 0x400,
    kVideoPal60 = 0x800,
    kVideoSecamB = 0x1000,
    kVideoSecamD = 0x2000,
    kVideoSecamG = 0x4000,
    kVideoSecamH = 0x8000,
    kVideoSecamK = 0x10000,
    kVideoSecamK1 = 0x20000,
    kVideoSecamL = 0x40000,
    kVideoSecamL1 = 0x80000,
    kVideoPalNCombo = 0x100000,
};

} // namespace ocq::sim
