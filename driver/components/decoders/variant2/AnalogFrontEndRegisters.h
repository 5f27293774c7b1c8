// The analog front end's registers (block addresses 0x000 to 0xFFC of the
// variant-2 decoder block) and the fields its operations touch.
#pragma once

#include "driver/components/decoders/variant2/DecoderBlock2.h"

enum : ULONG {
    FRONT_END_CONTROL = 0x00,       // bits 0, 1 connection sequence; bit 4 reset pulse
    FRONT_END_CHANNEL0 = 0x04,      // per-measurement-channel settings, channels 0..3
    FRONT_END_CHANNEL1 = 0x08,
    FRONT_END_CHANNEL2 = 0x0C,
    FRONT_END_CHANNEL3 = 0x10,
    FRONT_END_ADC_COMMON = 0x14,    // bits 28..30 common ADC enable
    FRONT_END_ADC_POWER01 = 0x20,         // bit 16 ADC 0 power-down, bit 0 ADC 1 power-down
    FRONT_END_ADC_POWER2 = 0x24,          // bit 16 ADC 2 power-down
    FRONT_END_MUX = 0x28,
    FRONT_END_INPUT_SELECT = 0x40,
    FRONT_END_DETECTOR = 0x44,      // bit 4 level detector input; bits 12..19 output mask
    FRONT_END_CLAMP = 0x48,
    FRONT_END_LEVEL0 = 0x4C,
    FRONT_END_LEVEL1 = 0x50,
    FRONT_END_LEVEL2 = 0x54,
    FRONT_END_LEVEL3 = 0x58,
    FRONT_END_CONFIGURATION = 0x5C, // configuration of measurement channels 3, 2, 1, 0
    FRONT_END_GAIN = 0x60,          // gain corrections
    FRONT_END_BIAS0 = 0x64,
    FRONT_END_BIAS1 = 0x68,
    FRONT_END_FILTER0 = 0x70,
    FRONT_END_FILTER1 = 0x74,
    FRONT_END_CALIBRATION = 0x34,   // calibration control; bit 12 measurement phase
    FRONT_END_READING0 = 0xC0,      // read-only: readings of channels 0..3, phases in 0..9 / 16..25
    FRONT_END_READING1 = 0xC4,
    FRONT_END_READING2 = 0xC8,
    FRONT_END_READING3 = 0xCC,
    FRONT_END_SIGNAL_LEVEL = 0xD8,  // read-only: level detector, bits 0..9
    FRONT_END_IDENTIFICATION = 0xFFC, // read-only; read once at the end of initialisation
};

// The bridge's PCIe core identification (outside the block): the value that
// selects connection table revision 0.
constexpr ULONG BRIDGE_PCIE_CORE_IDENTIFICATION = 0x140054;
constexpr ULONG BRIDGE_PCIE_CORE_REVISION0 = 0x20070926;

constexpr RegisterFieldDescriptor kFrontEndSequenceRun = Block2Field(FRONT_END_CONTROL, 0, 1);
constexpr RegisterFieldDescriptor kFrontEndSequenceDone = Block2Field(FRONT_END_CONTROL, 1, 1);
constexpr RegisterFieldDescriptor kFrontEndReset = Block2Field(FRONT_END_CONTROL, 4, 1);
constexpr RegisterFieldDescriptor kFrontEndAdcEnable = Block2Field(FRONT_END_ADC_COMMON, 28, 3);
constexpr RegisterFieldDescriptor kFrontEndAdc0Down = Block2Field(FRONT_END_ADC_POWER01, 16, 1);
constexpr RegisterFieldDescriptor kFrontEndAdc1Down = Block2Field(FRONT_END_ADC_POWER01, 0, 1);
constexpr RegisterFieldDescriptor kFrontEndAdc2Down = Block2Field(FRONT_END_ADC_POWER2, 16, 1);
constexpr RegisterFieldDescriptor kFrontEndCalibrationGain = Block2Field(FRONT_END_ADC_POWER01, 24, 3);
constexpr RegisterFieldDescriptor kFrontEndCalibrationOffset = Block2Field(FRONT_END_ADC_POWER01, 8, 3);
constexpr RegisterFieldDescriptor kFrontEndCalibrationWord = Block2Register(FRONT_END_CALIBRATION);
constexpr RegisterFieldDescriptor kFrontEndPhase = Block2Field(FRONT_END_CALIBRATION, 12, 1);
constexpr RegisterFieldDescriptor kFrontEndPhaseHold = Block2Field(FRONT_END_CALIBRATION, 13, 1);
constexpr RegisterFieldDescriptor kFrontEndCalibrationLevelA = Block2Field(FRONT_END_CALIBRATION, 16, 6);
constexpr RegisterFieldDescriptor kFrontEndCalibrationLevelB = Block2Field(FRONT_END_CALIBRATION, 24, 6);
constexpr RegisterFieldDescriptor kFrontEndDetectorWord = Block2Register(FRONT_END_DETECTOR);
constexpr RegisterFieldDescriptor kFrontEndDetectorInput = Block2Field(FRONT_END_DETECTOR, 4, 1);
constexpr RegisterFieldDescriptor kFrontEndOutputMask = Block2Field(FRONT_END_DETECTOR, 12, 8);
constexpr RegisterFieldDescriptor kFrontEndClampBit8 = Block2Field(FRONT_END_CLAMP, 8, 1);
constexpr RegisterFieldDescriptor kFrontEndClampBit9 = Block2Field(FRONT_END_CLAMP, 9, 1);
constexpr RegisterFieldDescriptor kFrontEndSignalLevel = Block2Field(FRONT_END_SIGNAL_LEVEL, 0, 10, BLOCK2_RO);
constexpr RegisterFieldDescriptor kFrontEndIdentification = Block2Register(FRONT_END_IDENTIFICATION, BLOCK2_RO);
constexpr RegisterFieldDescriptor kBridgePcieCoreIdentification = {BRIDGE_PCIE_CORE_IDENTIFICATION, 0, 32,
                                                                   BLOCK2_RO};

// The gain-correction fields of 0x60.
constexpr RegisterFieldDescriptor kFrontEndGainLow = Block2Field(FRONT_END_GAIN, 0, 7);
constexpr RegisterFieldDescriptor kFrontEndGainMiddle = Block2Field(FRONT_END_GAIN, 8, 7);
constexpr RegisterFieldDescriptor kFrontEndGainHigh = Block2Field(FRONT_END_GAIN, 16, 7);

// Per measurement channel k (0..3): its settings register, its reading
// register and the position of its configuration field in 0x5C.
inline ULONG FrontEnd_ChannelRegister(ULONG k) { return FRONT_END_CHANNEL0 + 4 * k; }
inline ULONG FrontEnd_ReadingRegister(ULONG k) { return FRONT_END_READING0 + 4 * k; }
inline UCHAR FrontEnd_ConfigurationShift(ULONG k) { return (UCHAR)(12 - 4 * k); }
