// Who the simulated program is (test hooks): the process token's user and
// elevation, against which the descriptors of files and folders are checked.
#pragma once

#include "platform/win32/testing/SimulatedWindows.h"

namespace ocq::win32 {

enum class SimToken {
    ElevatedAdministrator, // Administrators, Users, Authenticated Users, Everyone
    StandardUser,          // Users, Authenticated Users, Interactive, Everyone
    System,                // SYSTEM and Administrators
};

// The process's token; SimInstall sets the elevated administrator (the
// utility's manifest requires it).
void SimSetProcessToken(SimToken token);
SimToken SimGetProcessToken();

// While it lives, the calling thread acts as another process of that token
// (a user's program beside the utility).
class SimRunAs {
public:
    explicit SimRunAs(SimToken token);
    ~SimRunAs();
    SimRunAs(const SimRunAs&) = delete;
    SimRunAs& operator=(const SimRunAs&) = delete;

private:
    int saved_;
};

} // namespace ocq::win32
