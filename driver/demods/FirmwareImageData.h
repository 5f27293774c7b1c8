// The chip firmware images the driver carries: constant tables written at
// build time by the firmware builder's generator. Their sizes are those the
// chips' download protocols are made for; a generated table of another size
// does not compile. The driver reaches them only through the image table
// (FirmwareImages.h).
#pragma once

#include "platform/nt.h"

constexpr ULONG RQD4080_DSP_IMAGE_SIZE = 25099;
constexpr ULONG RQD4080_EEPROM_IMAGE_SIZE = 25102;
constexpr ULONG RQD4060_DSP_IMAGE_SIZE = 24602;
constexpr ULONG RQD4060_EEPROM_IMAGE_SIZE = 24605;
// The DMB-TH demodulator's microcode, written into the chip at every reset.
constexpr ULONG MICROCODE_DEMOD_IMAGE_SIZE = 3678;
// The TRVX decoder's two block lists: 10,266 and 971 words of 4 bytes.
constexpr ULONG TRVX_LIST_A_IMAGE_SIZE = 10266 * 4;
constexpr ULONG TRVX_LIST_B_IMAGE_SIZE = 971 * 4;
constexpr ULONG SAT_DEMOD_A_FIRMWARE_SIZE = 54487;
constexpr ULONG SAT_DEMOD_B_FIRMWARE_SIZE = 39883;

extern const UCHAR RQD4080_DSP_IMAGE[RQD4080_DSP_IMAGE_SIZE];
extern const UCHAR RQD4080_EEPROM_IMAGE[RQD4080_EEPROM_IMAGE_SIZE];
extern const UCHAR RQD4060_DSP_IMAGE[RQD4060_DSP_IMAGE_SIZE];
extern const UCHAR RQD4060_EEPROM_IMAGE[RQD4060_EEPROM_IMAGE_SIZE];
extern const UCHAR MICROCODE_DEMOD_IMAGE[MICROCODE_DEMOD_IMAGE_SIZE];
extern const UCHAR TRVX_LIST_A_IMAGE[TRVX_LIST_A_IMAGE_SIZE];
extern const UCHAR TRVX_LIST_B_IMAGE[TRVX_LIST_B_IMAGE_SIZE];
extern const UCHAR SAT_DEMOD_A_FIRMWARE[SAT_DEMOD_A_FIRMWARE_SIZE];
extern const UCHAR SAT_DEMOD_B_FIRMWARE[SAT_DEMOD_B_FIRMWARE_SIZE];
