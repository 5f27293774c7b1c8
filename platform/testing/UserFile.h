// Reading a file that a user named on a command line (a registry seed, a
// package): only a regular file of at most a stated size is read. A
// directory, a device node, a pipe or a socket is refused without being read
// (a pipe or a device like /dev/zero would never end), and so is a file
// larger than the cap, also one that grows past it while it is read.
#pragma once

#include <cstdint>
#include <string>

namespace ocq::platform {

// Reads `path` (links followed) into *bytes. False with *error set to a
// message that starts with the path: "PATH: not a regular file",
// "PATH: larger than the N MB WHAT may have" (`what`, e.g. "a seed"),
// "cannot open PATH" or "PATH: cannot be read".
bool ReadUserFile(const std::string& path, uint64_t maxBytes, const char* what, std::string* bytes,
                  std::string* error);

} // namespace ocq::platform
