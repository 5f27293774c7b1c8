// The default joined write of a serial bus (see BusInterface.h).
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/PoolMemory.h"

// Joins prefix and data so that the device sees one Write: a 2-byte prefix and 3 data bytes go out
// as 5 bytes, with the data starting at index 2.
RESULT CSerialBus::WriteWithPrefix(UCHAR deviceAddress, const UCHAR* prefix, ULONG prefixLength,
                                   const UCHAR* data, ULONG length) {
    // A null pointer is accepted only with a zero length.
    if ((!prefix && prefixLength) || (!data && length)) return RES_INVALID_ARG;
    const ULONG total = prefixLength + length;
    UCHAR onStack[SERIAL_BUS_JOINED_WRITE_MAX];
    UCHAR* joined = onStack;
    // Short writes avoid the pool; only a longer total allocates.
    if (total > sizeof(onStack)) {
        joined = static_cast<UCHAR*>(AllocZeroed(total));
        if (!joined) return RES_NO_MEMORY;
    }
    for (ULONG i = 0; i < prefixLength; ++i) joined[i] = prefix[i];
    for (ULONG i = 0; i < length; ++i) joined[prefixLength + i] = data[i];
    const RESULT result = Write(deviceAddress, total ? joined : nullptr, total);
    if (joined != onStack) FreeMemory(joined);
    return result;
}
