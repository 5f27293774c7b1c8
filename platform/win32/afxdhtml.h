// The MFC stand-in's HTML dialog: what a program gets from <afxdhtml.h>.
#pragma once

#include "platform/win32/afx/dhtml.h"
#include "platform/win32/afxwin.h"
