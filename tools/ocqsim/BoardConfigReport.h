// Where the card's board configuration came from: each image source the
// driver tried, what it gave, and, when an image was refused, why and what
// the card fell back to.
#pragma once

#include <ostream>
#include <string>

class CDeviceObject;

namespace ocq::tools {

// Prints the section; returns false when the card has no sound board
// configuration, with a one-line account of it in *failure.
bool PrintBoardConfiguration(std::ostream& out, const CDeviceObject& device, std::string* failure);

} // namespace ocq::tools
