// The MFC stand-in: what a dialog program gets from <afxwin.h> and
// <afxcmn.h>.
#pragma once

#include "platform/win32/afx/app.h"
#include "platform/win32/afx/controls.h"
#include "platform/win32/afx/dialog.h"
#include "platform/win32/afx/wnd.h"
#include "platform/win32/windows.h"
