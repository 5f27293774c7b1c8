// The Win32 stand-in: what a program gets from <windows.h> and its sisters.
#pragma once

#include "platform/win32/codepage.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/libloader.h"
#include "platform/win32/localmem.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/profile.h"
#include "platform/win32/resources.h"
#include "platform/win32/shell.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/threadlocal.h"
#include "platform/win32/types.h"
#include "platform/win32/user.h"
#include "platform/win32/winerror.h"
#include "platform/win32/wintime.h"
