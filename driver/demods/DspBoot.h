// What the demodulators that run a DSP program (RQD4080, RQD4060) do alike:
// their DVB-T code-rate coding, the boot EEPROM on the chip's secondary bus, reached through the chip's
// repeater at 0xA2 and written in 64-byte pages, and the counted repeater
// itself (an opening count, so that nested users share one opening, and a
// bus-speed field).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CSerialBus;
class COsDelay;

constexpr UCHAR BOOT_EEPROM_ADDRESS = 0xA2;
constexpr ULONG BOOT_EEPROM_PAGE_SIZE = 64;
constexpr LONG BOOT_EEPROM_PAGE_MS = 20;
constexpr ULONG BOOT_EEPROM_PROBE_BYTES = 3;

// The outcome of a boot-EEPROM rewrite beside its result: whether every
// page was written, and whether the chip then ran the program it booted.
struct BootEepromRewrite {
    bool PagesWritten;
    ULONG Booted;
};

// The probe: a read of three bytes from EEPROM address 0; the bus result.
RESULT BootEeprom_Probe(CSerialBus* bus);

// The chip's own steps around a boot-EEPROM rewrite, called with the chip.
struct BootEepromRewriteOps {
    // Readies the chip for the EEPROM write, before its repeater opens.
    RESULT (*PrepareWrite)(PVOID chip);
    // Opens or closes the chip's repeater to the EEPROM at a bus speed.
    RESULT (*SetRepeater)(PVOID chip, bool open, ULONG speedKhz);
    // Boots the chip from its EEPROM; running: whether the DSP then runs.
    RESULT (*Boot)(PVOID chip, ULONG* running);
    // Reads the running program's version into the chip's record.
    void (*ReadVersion)(PVOID chip);
};

// Rewrites the boot EEPROM with a built-in image: the image is checked
// first (nothing reaches the chip unless it is whole); the chip readies
// itself, its repeater opens at writeKhz, the EEPROM is probed (the outcome
// goes to *eepromPresent) and, when it answers, written page by page, the
// chip boots from it and, when the DSP runs, its version is read. The
// repeater closes at 400 kHz in every case. `rewrite` (may be null) tells
// whether every page was written and whether the chip booted.
RESULT BootEeprom_Rewrite(CSerialBus* bus, COsDelay* delay, ULONG imageId, ULONG writeKhz,
                          const BootEepromRewriteOps* ops, PVOID chip, ULONG* eepromPresent,
                          BootEepromRewrite* rewrite);

// Writes an image from EEPROM address 0 in pages of 64 bytes, each one
// write of {address high byte, address low byte, data}, with 20 ms after
// each page; the first failure ends it and is returned.
RESULT BootEeprom_WritePages(CSerialBus* bus, COsDelay* delay, const UCHAR* image, ULONG size);

// A counted repeater: applies an opening or a closing to the count and to
// the chip's control byte (bit 1 open; bits 6-7 the speed: 50 kHz 3, 100 kHz
// 2, 200 kHz 1, any other 0). The first opening opens it, further openings
// only count; the closing that brings the count to 0 closes it; a closing
// at 0 does nothing. True when the control byte must be written.
bool CountedRepeater_Apply(UCHAR* count, UCHAR* control, bool open, ULONG speedKhz);

constexpr UCHAR COUNTED_REPEATER_OPEN = 0x02;
constexpr UCHAR COUNTED_REPEATER_SPEED_MASK = 0xC0;
constexpr LONG COUNTED_REPEATER_SETTLE_MS = 20;

// The DVB-T code rates in the chips' 3-bit register coding: BDA code rates
// 1/2, 2/3, 3/4, 5/6 and 7/8 (1, 2, 3, 6, 8) are codes 0 to 4. Another rate
// gives -1; another code gives 0 (not set).
LONG DspDemod_CodeRateBits(ULONG bdaRate);
ULONG DspDemod_CodeRateFromBits(UCHAR bits);
