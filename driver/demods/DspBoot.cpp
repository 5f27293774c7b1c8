/*
 * Rewrites a chip's boot EEPROM through the chip's repeater, and holds the repeater counting and
 * code-rate coding used alongside. The rewrite checks the image before it touches the chip, then
 * runs the chip's own steps through a callback table while the probe and page writes go straight
 * to the bus. The repeater must be open for both bus steps.
 */
#include "driver/demods/DspBoot.h"

#include "driver/demods/FirmwareImages.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"

RESULT BootEeprom_Probe(CSerialBus* bus) {
    if (!bus) return RES_NULL_ARG;
    const UCHAR address[2] = {0x00, 0x00};
    UCHAR data[BOOT_EEPROM_PROBE_BYTES] = {};
    return bus->WriteRead(BOOT_EEPROM_ADDRESS, address, sizeof(address), data, sizeof(data));
}

RESULT BootEeprom_WritePages(CSerialBus* bus, COsDelay* delay, const UCHAR* image, ULONG size) {
    if (!bus || !delay || !image) return RES_NULL_ARG;
    UCHAR page[2 + BOOT_EEPROM_PAGE_SIZE];
    for (ULONG offset = 0; offset < size; offset += BOOT_EEPROM_PAGE_SIZE) {
        // The last page may be short: an image of 25102 bytes takes 392 full pages and a final one
        // of 14 bytes.
        const ULONG count = size - offset < BOOT_EEPROM_PAGE_SIZE ? size - offset : BOOT_EEPROM_PAGE_SIZE;
        // The address goes high byte first: offset 25088 (0x6200) is sent as 0x62, 0x00. Two bytes
        // reach offsets up to 65535.
        page[0] = (UCHAR)(offset >> 8);
        page[1] = (UCHAR)offset;
        RtlCopyMemory(page + 2, image + offset, count);
        const RESULT result = bus->Write(BOOT_EEPROM_ADDRESS, page, 2 + count);
        if (result != RES_OK) return result;
        // The EEPROM needs this time to program the page before it accepts the next write.
        delay->SleepMs(BOOT_EEPROM_PAGE_MS);
    }
    return RES_OK;
}

namespace {
constexpr ULONG REPEATER_CLOSE_KHZ = 400;
} // namespace

RESULT BootEeprom_Rewrite(CSerialBus* bus, COsDelay* delay, ULONG imageId, ULONG writeKhz,
                          const BootEepromRewriteOps* ops, PVOID chip, ULONG* eepromPresent,
                          BootEepromRewrite* rewrite) {
    // Cleared before any check, so the caller reads a defined outcome after an early return too.
    if (rewrite) *rewrite = {false, 0};
    if (!bus || !delay || !ops || !eepromPresent) return RES_NULL_ARG;
    const RESULT check = Firmware_CheckImage(imageId);
    if (check != RES_OK) return check;
    const FirmwareImage* image = Firmware_GetImage(imageId);

    RESULT result = ops->PrepareWrite(chip);
    if (result != RES_OK) return result;
    ops->SetRepeater(chip, true, writeKhz);
    *eepromPresent = BootEeprom_Probe(bus) == RES_OK ? 1 : 0;
    // An EEPROM that does not answer is no error: the result stays RES_OK and *eepromPresent is 0.
    if (*eepromPresent) {
        result = BootEeprom_WritePages(bus, delay, image->Data, image->Size);
        if (result == RES_OK) {
            if (rewrite) rewrite->PagesWritten = true;
            ULONG running = 0;
            result = ops->Boot(chip, &running);
            if (rewrite) rewrite->Booted = running;
            if (result == RES_OK && running) ops->ReadVersion(chip);
        }
    }
    // Write and boot failures also come through here, and the result of closing does not replace
    // theirs.
    ops->SetRepeater(chip, false, REPEATER_CLOSE_KHZ);
    return result;
}

// An opening at 100 kHz turns a control byte of 0x41 into 0x83: old speed bits cleared, open bit
// and speed code 2 set. A nested opening keeps the first one's speed, and closing leaves the speed
// bits in place.
bool CountedRepeater_Apply(UCHAR* count, UCHAR* control, bool open, ULONG speedKhz) {
    if (open) {
        if (*count > 0) {
            ++*count;
            return false;
        }
        UCHAR speed;
        switch (speedKhz) {
        case 50: speed = 3; break;
        case 100: speed = 2; break;
        case 200: speed = 1; break;
        default: speed = 0; break;
        }
        *control = (UCHAR)((*control & ~COUNTED_REPEATER_SPEED_MASK) | COUNTED_REPEATER_OPEN | (speed << 6));
        *count = 1;
        return true;
    }
    if (*count == 0) return false;
    if (--*count > 0) return false;
    *control = (UCHAR)(*control & ~COUNTED_REPEATER_OPEN);
    return true;
}

// The failure value is negative because 0 is itself a valid code.
LONG DspDemod_CodeRateBits(ULONG bdaRate) {
    switch (bdaRate) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 6: return 3;
    case 8: return 4;
    default: return -1;
    }
}

ULONG DspDemod_CodeRateFromBits(UCHAR bits) {
    static const ULONG rates[5] = {1, 2, 3, 6, 8};
    return bits < 5 ? rates[bits] : 0;
}
