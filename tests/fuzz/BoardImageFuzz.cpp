// libFuzzer target of the board image parser.
//
// The input is an EEPROM (or image file) image: it is read through a register
// bus over the input bytes, then parsed, and every record and block the parser
// accepted is walked so that the sanitizers see any pointer that leaves the
// image. The same bytes are also tried as a registry blob. The driver's pool
// routines are replaced by the C heap here; the parser needs nothing else of
// the platform.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/frame/board/BoardImage.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/PoolMemory.h"

PVOID AllocZeroed(SIZE_T size, ULONG) { return size ? calloc(1, size) : nullptr; }
void FreeMemory(PVOID block, ULONG) { free(block); }

namespace {

class InputBus : public CBusInterface {
public:
    InputBus(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    RESULT Write(PCVOID, ULONG, PCVOID, ULONG, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG length,
                ULONG) override {
        uint64_t offset = 0;
        if (subAddressLength > sizeof(offset)) return RES_INVALID_ARG;
        std::memcpy(&offset, subAddress, subAddressLength);
        if (offset > m_size || length > m_size - offset) return RES_BUS_FAILURE;
        std::memcpy(data, m_data + offset, length);
        return RES_OK;
    }
    RESULT SetPowerState(ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT SetBusLock(CBusGate*) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Touches every byte the parsed records point at.
unsigned Walk(const BoardImageData& image) {
    unsigned sum = 0;
    for (ULONG i = 0; i < image.RecordCount; ++i) {
        const ComponentRecord& r = image.Records[i];
        for (ULONG j = 0; j < r.BodyLength; ++j) sum += r.Body[j];
        for (ULONG j = 0; j < r.SettingsLength; ++j) sum += r.Settings[j];
    }
    for (ULONG i = 0; i < image.SettingsCount; ++i) {
        const ComponentSettingsRecord& s = image.Settings[i];
        const BoardBlockKind* kind = BoardImage_FindKind(s.Kind);
        if (!kind) abort();
        for (ULONG j = 0; j < s.View.PayloadLength; ++j) sum += s.View.Payload[j];
        if (s.Header->Entries)
            for (ULONG j = 0; j < s.Header->Bytes[1] * BOARD_CROSSBAR_ENTRY_SIZE; ++j)
                sum += s.Header->Entries[j];
        if (s.View.Body) sum += s.View.Body[0];
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputBus bus(data, size);
    BoardImageData image{};
    if (BoardImage_ReadFromBus(&image, &bus, false) == RES_OK) {
        BoardImage_Parse(&image);
        volatile unsigned sink = Walk(image);
        (void)sink;
    }
    BoardImage_Free(&image);

    BoardImageData blob{};
    if (BoardImage_ReadFromBlob(&blob, data, (ULONG)(size > BOARD_REGISTRY_BUFFER_SIZE - 1
                                                         ? BOARD_REGISTRY_BUFFER_SIZE - 1
                                                         : size)) == RES_OK) {
        BoardImage_Parse(&blob);
        volatile unsigned sink = Walk(blob);
        (void)sink;
    }
    BoardImage_Free(&blob);
    return 0;
}
