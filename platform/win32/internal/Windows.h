// Windows of the user32 stand-in, for test hooks and the built-in controls.
#pragma once

#include "platform/win32/user.h"

#include <memory>
#include <string>
#include <vector>

namespace ocq::win32 {

struct Window {
    HWND handle = nullptr;
    HWND parent = nullptr;
    std::u16string className; // as given
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    DWORD thread = 0; // the owner thread
    WNDPROC proc = nullptr;
    DLGPROC dlgProc = nullptr;
    LONG_PTR msgResult = 0;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    std::vector<HWND> children;
    bool destroyed = false;
    // List box.
    std::vector<std::u16string> items;
    int curSel = -1;
    // Progress bar.
    int rangeMin = 0, rangeMax = 100, pos = 0, step = 10;
    bool marquee = false;
    UINT marqueeMs = 0;
    // Button.
    int check = 0;
};

// A snapshot of a window's state (empty handle when there is no such window).
Window WindowState(HWND window);
std::vector<HWND> AllWindows();

} // namespace ocq::win32
