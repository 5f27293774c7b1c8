// Common controls of the Win32 stand-in: the progress bar.
#pragma once

#include "platform/win32/user.h"

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_PROGRESS_CLASS 0x00000020
// FALSE unless the record's size is 8.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

#define PROGRESS_CLASSW u"msctls_progress32"
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
#define PBS_MARQUEE 0x08

#define PBM_SETRANGE (WM_USER + 1)   // lParam: low word min, high word max; answers the old range
#define PBM_SETPOS (WM_USER + 2)     // answers the old position
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)     // past the maximum the position starts again at the minimum
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)   // wParam TRUE: the minimum, else the maximum
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETMARQUEE (WM_USER + 10) // wParam on/off, lParam ms per step (0: 30 ms)

typedef struct {
    int iLow;
    int iHigh;
} PBRANGE, *PPBRANGE;
