// The utility's application: InitInstance runs the whole program.
#pragma once

#include "utility/app/WinAppEx.h"

// Names the mutex that marks a running copy and the hand-over message.
extern const WCHAR kInstanceName[];

class CkvDrvMgrApp : public CWinAppEx {
public:
    CkvDrvMgrApp() = default;

    // One copy only; the package check; then the error box or the main
    // dialog on the unpacked folder; the folder removed. Always FALSE: the
    // program ends without a message loop of its own.
    BOOL InitInstance() override;
};

// The program's one application object (utility/app/theApp.cpp).
extern CkvDrvMgrApp theApp;
