#include "driver/demods/DspBoot.h"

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
        const ULONG count = size - offset < BOOT_EEPROM_PAGE_SIZE ? size - offset : BOOT_EEPROM_PAGE_SIZE;
        page[0] = (UCHAR)(offset >> 8);
        page[1] = (UCHAR)offset;
        RtlCopyMemory(page + 2, image + offset, count);
        const RESULT result = bus->Write(BOOT_EEPROM_ADDRESS, page, 2 + count);
        if (result != RES_OK) return result;
        delay->SleepMs(BOOT_EEPROM_PAGE_MS);
    }
    return RES_OK;
}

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
