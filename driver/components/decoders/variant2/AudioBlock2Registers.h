// The TV-sound decoder's registers (block addresses 0x80004 to 0x80FF0 of
// the variant-2 decoder block), the fields the audio decoder touches, and
// the two bridge registers of its power-up (outside the block).
#pragma once

#include "driver/components/decoders/variant2/DecoderBlock2.h"
#include "driver/components/decoders/variant2/InterruptRegisters2.h"

enum : ULONG {
    AUDIO2_STATUS = 0x80004,          // read-only: standard code, status flags
    AUDIO2_STATUS_VALUE1 = 0x8001C,   // read-only: signed 18-bit value in bits 6..23
    AUDIO2_STATUS_VALUE2 = 0x80020,   // read-only: signed 24-bit value
    AUDIO2_STATUS_VALUE3 = 0x80028,   // read-only: bits 2..23
    AUDIO2_IDENTIFICATION = 0x80030,  // read-only: read at Open
    AUDIO2_STATUS_PAIR = 0x80034,     // read-only: two 12-bit values
    AUDIO2_SAMPLE_COUNT = 0x8003C,    // read-only: samples per 10 ms in bits 12..23
    AUDIO2_STANDARD = 0x8005C,        // forced flag, code, restart, kind, group-2 flag
    AUDIO2_OUTPUT_CLOCK = 0x80064,    // bits 0..23
    AUDIO2_SOURCE_GROUP = 0x80080,    // bits 0..3 path 0, 4..7 path 1
    AUDIO2_OUTPUT_SETTING = 0x80084,
    AUDIO2_RATE = 0x8008C,            // bits 10..11 rate mode
    AUDIO2_ROUTE01 = 0x80090,         // route fields 0 and 1 with their companions
    AUDIO2_ROUTE234 = 0x80094,        // route fields 2, 3, 4 with their companions
    AUDIO2_FILTER = 0x8009C,
    AUDIO2_EVENT_LEVEL01 = 0x800A0,   // event-level pairs of paths 0 and 1
    AUDIO2_EVENT_LEVEL2 = 0x800A4,    // event-level pair of path 2
    AUDIO2_MUTE = 0x800A8,            // bits 0..6; bit 0 the output mute
    AUDIO2_LEVEL_SETUP = 0x800B4,
    AUDIO2_VOLUME = 0x800B8,          // left bits 0..7, right bits 8..15 (signed bytes)
    AUDIO2_LEVEL_B = 0x800BC,
    AUDIO2_LEVEL_C = 0x800C0,
    AUDIO2_PROCESSING = 0x80188,      // bits 29, 30: processing held
    AUDIO2_INPUT_OPTIONS = 0x8018C,   // bits 0..2, 12..13
    AUDIO2_PILOT = 0x80190,           // read-only: pilot value bits 0..4
    AUDIO2_PILOT_COPY = 0x80194,      // bits 0..4 copied value, bit 6 enable
    AUDIO2_POWER = 0x80198,           // 7 during power-up, 0 at power-down
    AUDIO2_INPUT_SELECT = 0x801A4,    // bits 6..7 sub-select, 12..13 rate companion, 21 input 8/9
    AUDIO2_OPTION = 0x801C4,          // bit 2 from the settings
    AUDIO2_SETUP = 0x801D0,           // bits 14..15
    AUDIO2_CAPTURE_FIRST = 0x801D8,   // read-only: the words captured on event 277
    AUDIO2_CAPTURE_SECOND = 0x801DC,
    AUDIO2_POWER_DOWN = 0x801EC,      // bit 1: 1 at power-down
    AUDIO2_REVISION = 0x80FF0,        // read-only: bits 16..31 read at Open
};

// Bridge registers of the power-up: the reset state of the parts behind the
// second reset strobe, and that strobe (bits 5..7 hold the audio block).
constexpr ULONG BRIDGE_RESET_STATE2 = 0x10E154;
constexpr ULONG BRIDGE_RESET_STROBE2 = 0x10E104;
constexpr ULONG AUDIO2_RESET_BITS = 0xE0;

constexpr RegisterFieldDescriptor kAudio2StatusWord = Block2Register(AUDIO2_STATUS, BLOCK2_RO);
constexpr RegisterFieldDescriptor kAudio2ForcedFlag = Block2Field(AUDIO2_STANDARD, 0, 2);
constexpr RegisterFieldDescriptor kAudio2StandardCode = Block2Field(AUDIO2_STANDARD, 2, 5);
constexpr RegisterFieldDescriptor kAudio2Restart = Block2Field(AUDIO2_STANDARD, 7, 1);
constexpr RegisterFieldDescriptor kAudio2CodeKind = Block2Field(AUDIO2_STANDARD, 8, 1);
constexpr RegisterFieldDescriptor kAudio2GroupTwo = Block2Field(AUDIO2_STANDARD, 16, 1);
constexpr RegisterFieldDescriptor kAudio2OutputClock = Block2Field(AUDIO2_OUTPUT_CLOCK, 0, 24);
constexpr RegisterFieldDescriptor kAudio2SourceGroupWord = Block2Register(AUDIO2_SOURCE_GROUP);
constexpr RegisterFieldDescriptor kAudio2SourceGroup0 = Block2Field(AUDIO2_SOURCE_GROUP, 0, 4);
constexpr RegisterFieldDescriptor kAudio2SourceGroup1 = Block2Field(AUDIO2_SOURCE_GROUP, 4, 4);
constexpr RegisterFieldDescriptor kAudio2OutputSetting = Block2Register(AUDIO2_OUTPUT_SETTING);
constexpr RegisterFieldDescriptor kAudio2RateMode = Block2Field(AUDIO2_RATE, 10, 2);
constexpr RegisterFieldDescriptor kAudio2Route01Word = Block2Register(AUDIO2_ROUTE01);
constexpr RegisterFieldDescriptor kAudio2Route234Word = Block2Register(AUDIO2_ROUTE234);
constexpr RegisterFieldDescriptor kAudio2RouteCompanion0 = Block2Field(AUDIO2_ROUTE01, 5, 3);
constexpr RegisterFieldDescriptor kAudio2FilterWord = Block2Register(AUDIO2_FILTER);
constexpr RegisterFieldDescriptor kAudio2EventLevelWord = Block2Register(AUDIO2_EVENT_LEVEL01);
constexpr RegisterFieldDescriptor kAudio2MuteWord = Block2Register(AUDIO2_MUTE);
constexpr RegisterFieldDescriptor kAudio2LevelSetupWord = Block2Register(AUDIO2_LEVEL_SETUP);
constexpr RegisterFieldDescriptor kAudio2VolumeWord = Block2Register(AUDIO2_VOLUME);
constexpr RegisterFieldDescriptor kAudio2Hold = Block2Field(AUDIO2_PROCESSING, 29, 2);
constexpr RegisterFieldDescriptor kAudio2InputOptionHigh = Block2Field(AUDIO2_INPUT_OPTIONS, 12, 2);
constexpr RegisterFieldDescriptor kAudio2InputOptionLow = Block2Field(AUDIO2_INPUT_OPTIONS, 0, 3);
constexpr RegisterFieldDescriptor kAudio2PilotValue = Block2Field(AUDIO2_PILOT, 0, 5, BLOCK2_RO);
constexpr RegisterFieldDescriptor kAudio2PilotCopyValue = Block2Field(AUDIO2_PILOT_COPY, 0, 5);
constexpr RegisterFieldDescriptor kAudio2PilotCopyEnable = Block2Field(AUDIO2_PILOT_COPY, 6, 1);
constexpr RegisterFieldDescriptor kAudio2PowerWord = Block2Register(AUDIO2_POWER);
constexpr RegisterFieldDescriptor kAudio2SubSelect = Block2Field(AUDIO2_INPUT_SELECT, 6, 2);
constexpr RegisterFieldDescriptor kAudio2RateCompanion = Block2Field(AUDIO2_INPUT_SELECT, 12, 2);
constexpr RegisterFieldDescriptor kAudio2InputNine = Block2Field(AUDIO2_INPUT_SELECT, 21, 1);
constexpr RegisterFieldDescriptor kAudio2Option = Block2Field(AUDIO2_OPTION, 2, 1);
constexpr RegisterFieldDescriptor kAudio2Setup = Block2Field(AUDIO2_SETUP, 14, 2);
constexpr RegisterFieldDescriptor kAudio2CaptureFirst = Block2Register(AUDIO2_CAPTURE_FIRST, BLOCK2_RO);
constexpr RegisterFieldDescriptor kAudio2CaptureSecond = Block2Register(AUDIO2_CAPTURE_SECOND, BLOCK2_RO);
constexpr RegisterFieldDescriptor kAudio2PowerDown = Block2Field(AUDIO2_POWER_DOWN, 1, 1);
constexpr RegisterFieldDescriptor kAudio2Revision = Block2Field(AUDIO2_REVISION, 16, 16, BLOCK2_RO);
constexpr RegisterFieldDescriptor kAudio2Identification = Block2Register(AUDIO2_IDENTIFICATION, BLOCK2_RO);
constexpr RegisterFieldDescriptor kBridgeResetState2 = {BRIDGE_RESET_STATE2, 0, 32, BLOCK2_RO};
constexpr RegisterFieldDescriptor kBridgeResetStrobe2 = {BRIDGE_RESET_STROBE2, 0, 32, BLOCK2_RW};
