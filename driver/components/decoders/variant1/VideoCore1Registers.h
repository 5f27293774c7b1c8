// Registers of the variant-1 chip's video decoding core: 8-bit registers at
// 16-bit addresses, each field named with its register, shift and width.
// Read-only fields carry flags 0x81, write-only ones 0x41.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/RegisterField.h"

// Gives the core's code one shared map of addresses and bit fields. Each descriptor pairs an
// address from the first enum with a shift, a width and access flags, and callers hand it to
// VideoCore1_ReadField or VideoCore1_WriteField instead of masking bytes themselves. Many
// descriptors share a register, so writing one field has to keep its neighbours' bits. The two
// enums at the end are for status bytes read whole, where one sample has to answer several
// questions.
enum : ULONG {
    CORE1_REG_FIELD_RATE_LOW = 0x0056,  // formatter values set by the field-rate query
    CORE1_REG_FIELD_RATE_HIGH = 0x0057,
    CORE1_REG_NOISE_HIGH = 0x0074,
    CORE1_REG_NOISE_LOW = 0x0075,
    CORE1_REG_STATUS_FIELDS = 0x007D,
    CORE1_REG_CONFIG = 0x0090,
    CORE1_REG_DETECTION = 0x0091,
    CORE1_REG_INPUT = 0x0098,
    CORE1_REG_CONTROL_99 = 0x0099,
    CORE1_REG_BRIGHTNESS = 0x009C,
    CORE1_REG_CONTRAST = 0x009D,
    CORE1_REG_SATURATION = 0x00A0,
    CORE1_REG_HUE = 0x00A1,
    CORE1_REG_FORCED_STANDARD = 0x00A2,
    CORE1_REG_FILTER = 0x00A4,
    CORE1_REG_PATH = 0x00A9,
    CORE1_REG_DETECTION_MODE = 0x00B0,
    CORE1_REG_CONTROL_B1 = 0x00B1,
    CORE1_REG_SIGNAL_STATUS = 0x00CC,
    CORE1_REG_STANDARD_STATUS = 0x00CE,
    CORE1_REG_LOCK_STATUS = 0x00CF,
    CORE1_REG_TIMING_HIGH = 0x00E0,   // high bits of timing pairs A and B
    CORE1_REG_TIMING_B_LOW = 0x00E1,
    CORE1_REG_TIMING_A_LOW = 0x00E2,
    CORE1_REG_LOCK_CONTROL = 0x00E6,
    CORE1_REG_LOCK_MODE = 0x00E7,
    CORE1_REG_COMPONENT_STANDARD = 0x00EB,
    CORE1_REG_MODE_STATUS = 0x00EC,   // status while a lock mode is active
    CORE1_REG_TIMING_OVERRIDE = 0x00ED,
    CORE1_REG_CONTROL_101 = 0x0101,
    CORE1_REG_CONTROL_102 = 0x0102,
    CORE1_REG_CONTROL_103 = 0x0103,
    CORE1_REG_OUTPUT_MUX = 0x0104,
    CORE1_REG_PEAKING = 0x0105,
    CORE1_REG_BRIGHTNESS2 = 0x0109,
    CORE1_REG_CONTRAST2 = 0x010A,
    CORE1_REG_SATURATION2 = 0x010B,
};

// All three values have bit 0x01 set. Bit 0x80 marks a read-only field and bit 0x40 a write-only
// one, so a field with neither can be read and written.
constexpr UCHAR CORE1_RW = 0x01, CORE1_RO = 0x81, CORE1_WO = 0x41;

constexpr RegisterFieldDescriptor kCore1FieldRateLow = {CORE1_REG_FIELD_RATE_LOW, 0, 4, CORE1_WO};
// This field sits in the upper half of its register while its partner sits in the lower half of
// 0x56. A value of 8 therefore appears on the chip as 0x80, but 12 in the low field appears as 12.
constexpr RegisterFieldDescriptor kCore1FieldRateHigh = {CORE1_REG_FIELD_RATE_HIGH, 4, 4, CORE1_WO};
constexpr RegisterFieldDescriptor kCore1NoiseHigh = {CORE1_REG_NOISE_HIGH, 0, 4, CORE1_RO};
// Takes bits 7..2, so the two lowest bits of the register never reach the caller.
constexpr RegisterFieldDescriptor kCore1NoiseLow = {CORE1_REG_NOISE_LOW, 2, 6, CORE1_RO};
constexpr RegisterFieldDescriptor kCore1StatusFieldA = {CORE1_REG_STATUS_FIELDS, 5, 3, CORE1_RO};
constexpr RegisterFieldDescriptor kCore1StatusFieldB = {CORE1_REG_STATUS_FIELDS, 2, 3, CORE1_RO};
constexpr RegisterFieldDescriptor kCore1ConfigSelect = {CORE1_REG_CONFIG, 6, 2, CORE1_RW};
// Shares its register with the select field in bits 7..6. Select 1 with low value 11 gives 0x40 +
// 0x0B = 0x4B.
constexpr RegisterFieldDescriptor kCore1ConfigLow = {CORE1_REG_CONFIG, 0, 4, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1AutoDetection = {CORE1_REG_DETECTION, 7, 1, CORE1_RW};
// Forcing a standard writes this bit alone and leaves the automatic detection bit above it as it
// was.
constexpr RegisterFieldDescriptor kCore1LineFamily = {CORE1_REG_DETECTION, 6, 1, CORE1_RW};
// Register 0x98 holds four separately written fields: bit 7, bit 6, bit 4 and the sharpness code
// in bits 3..0. Writing one is a read followed by a write, so two threads writing different fields
// here must not interleave.
constexpr RegisterFieldDescriptor kCore1YcInput = {CORE1_REG_INPUT, 7, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1InputBit6 = {CORE1_REG_INPUT, 6, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1InputClass2 = {CORE1_REG_INPUT, 4, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Sharpness = {CORE1_REG_INPUT, 0, 4, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Control99 = {CORE1_REG_CONTROL_99, 0, 8, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Brightness = {CORE1_REG_BRIGHTNESS, 0, 8, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Contrast = {CORE1_REG_CONTRAST, 0, 8, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Saturation = {CORE1_REG_SATURATION, 0, 8, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Hue = {CORE1_REG_HUE, 0, 8, CORE1_RW};
// Bits 6..4, directly above the class bit. Value 2 with the class bit set gives 0x20 + 0x08 =
// 0x28.
constexpr RegisterFieldDescriptor kCore1ForcedStandard = {CORE1_REG_FORCED_STANDARD, 4, 3, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1StandardClass1 = {CORE1_REG_FORCED_STANDARD, 3, 1, CORE1_RW};
// Sits just above the three mode bits, so the filter on with mode 6 reads 0x0E.
constexpr RegisterFieldDescriptor kCore1YcFilter = {CORE1_REG_FILTER, 3, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1FilterMode = {CORE1_REG_FILTER, 0, 3, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1PathClass = {CORE1_REG_PATH, 7, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1CompositePath = {CORE1_REG_PATH, 6, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1DetectionMode = {CORE1_REG_DETECTION_MODE, 0, 2, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1ControlB1 = {CORE1_REG_CONTROL_B1, 4, 4, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1SignalStatus = {CORE1_REG_SIGNAL_STATUS, 0, 3, CORE1_RO};
constexpr RegisterFieldDescriptor kCore1StandardStatus = {CORE1_REG_STANDARD_STATUS, 0, 8, CORE1_RO};
// Overlaps the two lowest bits of the whole-byte descriptor above. Code that also needs the field
// rate or the standard value reads the whole byte, so that all parts come from the same moment.
constexpr RegisterFieldDescriptor kCore1DetectionStatus = {CORE1_REG_STANDARD_STATUS, 0, 2, CORE1_RO};
constexpr RegisterFieldDescriptor kCore1LockStatus = {CORE1_REG_LOCK_STATUS, 0, 3, CORE1_RO};
// Each timing value is 10 bits split over two registers: two high bits here and eight low bits in
// its own register. For example 0x2A5 splits into 2 and 0xA5. A and B share this register at bits
// 1..0 and 5..4.
constexpr RegisterFieldDescriptor kCore1TimingAHigh = {CORE1_REG_TIMING_HIGH, 0, 2, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1TimingBHigh = {CORE1_REG_TIMING_HIGH, 4, 2, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1TimingBLow = {CORE1_REG_TIMING_B_LOW, 0, 8, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1TimingALow = {CORE1_REG_TIMING_A_LOW, 0, 8, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1LockControl7 = {CORE1_REG_LOCK_CONTROL, 7, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1LockControl5 = {CORE1_REG_LOCK_CONTROL, 5, 1, CORE1_RW};
// Kept opposite to the active bit in the next register. VideoCore1_SetLockMode writes both, so
// change them together.
constexpr RegisterFieldDescriptor kCore1LockModeOff = {CORE1_REG_LOCK_CONTROL, 2, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1LockModeActive = {CORE1_REG_LOCK_MODE, 0, 1, CORE1_RW};
// Holds the lock mode minus one, so mode 2 is stored as index 1.
constexpr RegisterFieldDescriptor kCore1LockModeIndex = {CORE1_REG_LOCK_MODE, 4, 2, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1LockModeWide = {CORE1_REG_LOCK_MODE, 1, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1ComponentStandard = {CORE1_REG_COMPONENT_STANDARD, 3, 3, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1ModeStatus = {CORE1_REG_MODE_STATUS, 0, 8, CORE1_RO};
constexpr RegisterFieldDescriptor kCore1TimingOverride = {CORE1_REG_TIMING_OVERRIDE, 0, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Control101 = {CORE1_REG_CONTROL_101, 0, 3, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Control102Low = {CORE1_REG_CONTROL_102, 0, 6, CORE1_RW};
// The upper two bits of the register: 3 here and 1 in the low field give 0xC1.
constexpr RegisterFieldDescriptor kCore1Control102High = {CORE1_REG_CONTROL_102, 6, 2, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Control103 = {CORE1_REG_CONTROL_103, 5, 1, CORE1_RW};
// Changed separately from the lower field, so an update of both passes through a mixed value on
// the chip.
constexpr RegisterFieldDescriptor kCore1MuxUpper = {CORE1_REG_OUTPUT_MUX, 4, 3, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1MuxLower = {CORE1_REG_OUTPUT_MUX, 0, 3, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1PeakingLevel = {CORE1_REG_PEAKING, 4, 2, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1PeakingBit = {CORE1_REG_PEAKING, 3, 1, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Brightness2 = {CORE1_REG_BRIGHTNESS2, 0, 8, CORE1_RW};
// Seven bits, so the range is 0..127, unlike the 8-bit contrast at 0x9D. The saturation below has
// the same limit.
constexpr RegisterFieldDescriptor kCore1Contrast2 = {CORE1_REG_CONTRAST2, 0, 7, CORE1_RW};
constexpr RegisterFieldDescriptor kCore1Saturation2 = {CORE1_REG_SATURATION2, 0, 7, CORE1_RW};

// Bits of the mode status register 0x00EC.
enum : ULONG {
    // These bits can be set together, so the order of testing matters: the lock query looks at the
    // locked bit before the present bit.
    CORE1_MODE_STATUS_LOCKED = 0x01,
    CORE1_MODE_STATUS_SIGNAL = 0x02,
    CORE1_MODE_STATUS_SIXTY_FIELDS = 0x20,
    CORE1_MODE_STATUS_PRESENT = 0x40,
};
// Fields of the standard status register 0x00CE.
enum : ULONG {
    // Example: 0x2D has the field-rate flag set, standard value 3 in bits 4..2 and detection
    // status 1 in bits 1..0.
    CORE1_STANDARD_SIXTY_FIELDS = 0x20, // the field-rate flag F
    CORE1_STANDARD_VALUE_SHIFT = 2,     // bits 4..2: the detected standard value
    CORE1_STANDARD_VALUE_MASK = 0x07,
    CORE1_DETECTION_MASK = 0x03,        // bits 1..0: detection status
};
