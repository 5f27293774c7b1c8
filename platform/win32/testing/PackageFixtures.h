// The test packages the build makes (scripts/make-package-fixtures.sh), for
// the tests of the cabinet, trust and package-check code.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The folder of the test packages (the build gives it).
extern const char* const OcqPackageFixtures;

namespace ocq::win32 {

inline std::string PackageFixturePath(const std::string& name) {
    return std::string(OcqPackageFixtures) + "/" + name;
}

// The file's bytes; empty when it is missing.
inline std::string ReadPackageFixture(const std::string& name) {
    std::ifstream in(PackageFixturePath(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace ocq::win32
