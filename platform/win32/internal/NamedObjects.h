// Resets of the machine-wide state that SimInstall starts afresh: named
// objects and atoms, the process token's privileges, broadcasts, device
// notifications and the record of window calls.
#pragma once

namespace ocq::win32 {

void ResetNamedObjects();
void ResetPrivileges();
void ResetApplicationRecords();

} // namespace ocq::win32
