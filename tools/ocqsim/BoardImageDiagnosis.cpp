/*
 * Puts into words why a board image from the registry was refused. The bytes are fetched first,
 * then tested from the marker inwards; the parse check starts from the parser's result code and
 * looks for the broken rule that fits it. It touches the header and the data only after the read
 * check has found nothing wrong, since that check proves the bounds. An empty answer means that
 * the bytes do not explain the refusal.
 */
#include "tools/ocqsim/BoardImageDiagnosis.h"

#include "driver/card/DeviceObject.h"
#include "driver/frame/registry/Registry.h"

#include <cstdio>
#include <cstring>

namespace ocq::tools {

namespace {

// The image header that follows the marker at the value's start.
struct Header {
    unsigned headerSize, reserved, dataLength, checksum;
};

// Checks no bounds itself: the value must already be known to hold the marker and the whole
// header. Both sizes are little-endian, so the bytes 0x08 0x00 give 8.
Header HeaderOf(const std::vector<UCHAR>& value) {
    const UCHAR* h = value.data() + EEPROM_MARKER_LENGTH;
    return {unsigned(h[0] | h[1] << 8), h[2], unsigned(h[4] | h[5] << 8), h[7]};
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

} // namespace

bool ReadRegistryBoardImage(const CDeviceObject& device, std::vector<UCHAR>* value) {
    if (!device.registry) return false;
    value->assign(BOARD_REGISTRY_BUFFER_SIZE, 0);
    ULONG size = BOARD_REGISTRY_BUFFER_SIZE;
    if (device.registry->ReadBslConfiguration("BSL_Configuration", value->data(), &size, "DeviceParameters", "") !=
        RES_OK)
        return false;
    // A reported size beyond the buffer is cut to the buffer, so that the value never grows past
    // the bytes that were fetched.
    value->resize(size < BOARD_REGISTRY_BUFFER_SIZE ? size : BOARD_REGISTRY_BUFFER_SIZE);
    return true;
}

std::string RegistryImageReadFailure(const std::vector<UCHAR>& value) {
    if (value.size() < BOARD_REGISTRY_DATA_OFFSET)
        return "the value holds " + std::to_string(value.size()) + " bytes, fewer than the " +
               std::to_string(BOARD_REGISTRY_DATA_OFFSET) + " of the START marker and the header";
    if (std::memcmp(value.data(), EEPROM_START_MARKER, EEPROM_MARKER_LENGTH) != 0)
        return "no START marker at its start";
    const Header header = HeaderOf(value);
    if (header.headerSize != BOARD_IMAGE_HEADER_SIZE)
        return "a header size of " + std::to_string(header.headerSize) + ", not " +
               std::to_string(BOARD_IMAGE_HEADER_SIZE);
    if (header.dataLength == 0) return "a data length of 0";
    const size_t room = value.size() - BOARD_REGISTRY_DATA_OFFSET;
    if (header.dataLength > room)
        return "a data length of " + std::to_string(header.dataLength) + " with " + std::to_string(room) +
               " data bytes in the value";
    return {};
}

std::string RegistryImageParseFailure(const std::vector<UCHAR>& value, RESULT result) {
    if (value.empty()) return result == RES_INVALID_ARG ? "the value is empty: no image data" : "";
    if (!RegistryImageReadFailure(value).empty() || value.size() < BOARD_REGISTRY_DATA_OFFSET) return {};
    const Header header = HeaderOf(value);
    unsigned sum = 0;
    // Stays inside the value because the read check has compared the data length with the room.
    // The low byte of the sum is what counts: 0x1FE is compared as 0xFE.
    for (size_t i = 0; i < header.dataLength; ++i) sum += value[BOARD_REGISTRY_DATA_OFFSET + i];
    if (result == RES_NOT_INITIALIZED && (sum & 0xFF) != header.checksum)
        return "checksum mismatch: the header says " + Hex2(header.checksum) + ", the data sums to " + Hex2(sum);
    if (result == RES_INVALID_ARG && header.reserved != 0)
        return "the reserved header byte is " + Hex2(header.reserved) + ", not 0";
    if (result == RES_INVALID_ARG)
        return "a settings block whose header size is not the one of its kind";
    return {};
}

} // namespace ocq::tools
