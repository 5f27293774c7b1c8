// Which rule refused the board image of the registry value
// "BSL_Configuration": the driver answers one code for several rules (no
// START marker, a header size other than 8, a data length of 0, data past the
// value's end, ...); the report reads the value again as the driver did and
// names the rule the image broke, with its numbers.
#pragma once

#include "driver/frame/board/BoardImage.h"

#include <string>
#include <vector>

class CDeviceObject;

namespace ocq::tools {

// The value as the driver read it (at most its buffer's size); false when it
// cannot be read.
bool ReadRegistryBoardImage(const CDeviceObject& device, std::vector<UCHAR>* value);

// Why reading the image from the value gave RES_NO_IMAGE; empty when the
// value breaks none of those rules.
std::string RegistryImageReadFailure(const std::vector<UCHAR>& value);

// Why the parser refused the image the value holds (RES_INVALID_ARG,
// RES_NOT_INITIALIZED); empty when the value does not show it.
std::string RegistryImageParseFailure(const std::vector<UCHAR>& value, RESULT result);

} // namespace ocq::tools
