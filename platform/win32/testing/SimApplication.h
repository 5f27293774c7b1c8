// What a program did with the machine outside its own windows (test and tool
// hooks): the show, restore and foreground calls on windows, system
// broadcasts, global atoms, device notifications, named objects, and the
// framework's worker threads. SimInstall forgets all of it.
#pragma once

#include "platform/win32/types.h"

#include <string>
#include <vector>

namespace ocq::win32 {

// ShowWindow, BringWindowToTop and SetForegroundWindow, in call order.
struct SimWindowCall {
    std::u16string call; // u"ShowWindow", u"BringWindowToTop", u"SetForegroundWindow"
    HWND window;
    int argument;        // ShowWindow's command, else 0
    DWORD threadId;
};
std::vector<SimWindowCall> SimWindowCalls();
void SimClearWindowCalls();

struct SimBroadcast {
    DWORD flags;
    DWORD recipients; // as asked
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    size_t windowsReached;
};
std::vector<SimBroadcast> SimBroadcasts();

// Names of the atoms in the global atom table.
std::vector<std::u16string> SimGlobalAtoms();

// Device notification registrations not yet unregistered; a non-zero error
// makes every RegisterDeviceNotificationW fail with it.
size_t SimDeviceNotificationCount();
void SimFailDeviceNotifications(DWORD error);

// An existing named object of this name refuses to be opened
// (ERROR_ACCESS_DENIED), as one made by another user's session would.
void SimDenyNamedObject(const std::u16string& name);

// While set, AfxBeginThread starts nothing and answers null (as when the
// system cannot create a thread).
void SimFailAfxThreadStarts(bool fail);

// Waits (a platform wait) until every thread started by AfxBeginThread has
// ended; answers how many were waited for.
size_t SimWaitForAfxThreads();

} // namespace ocq::win32
