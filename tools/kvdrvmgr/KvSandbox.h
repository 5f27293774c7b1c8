// The folder kvdrvmgr lays its simulated Windows out in, and the card's
// drivers installed in it.
//
// --keep DIR names a folder kept after the run. A new or empty folder is laid
// out afresh; a folder an earlier run kept is used again as that run left it
// (its drive C:, with the driver the earlier run installed), so that a second
// run meets the earlier driver; any other folder that holds something is
// refused, and so is a symbolic link: the run writes and deletes files in it.
#pragma once

#include <string>
#include <vector>

namespace ocq::tools {

struct KvSandbox {
    std::string folder;
    bool temporary = false; // made for this run and removed after it
    bool reused = false;    // a folder an earlier run kept
};

// Makes or checks the sandbox folder: a temporary one when `keep` is empty.
// False with a one-line message when the folder cannot be used.
bool OpenSandbox(const std::string& keep, KvSandbox* sandbox, std::string* error);

// The card's driver as the simulated Windows has it installed: an INF of
// the INF folder (oemNN.inf) whose models name the card, with its DriverVer.
struct KvInstalledDriver {
    std::u16string inf;     // C:\Windows\INF\oemNN.inf
    std::string driverVer;  // as the INF gives it ("" when it has none)
};

// Every installed INF of the card's driver, by name; the simulated Windows
// must be installed.
std::vector<KvInstalledDriver> InstalledCardDrivers();

} // namespace ocq::tools
