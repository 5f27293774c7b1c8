// The utility's trace log: one process-wide text file, each entry stamped
// with its level and the local time, filtered by level.
#pragma once

#include "platform/win32/windows.h"

enum TraceLevel : int {
    LOG_ERROR = 0,
    LOG_WARNING = 1,
    LOG_INFO = 2,
    LOG_DEBUG = 3,
};

// The log file's name in the user's documents folder.
extern const WCHAR kTraceLogFileName[];

// Opens (creates) the log at path and writes the start entry; on failure
// shows the notice "Failed to open LOG file" and answers false.
bool TraceLog_Open(const WCHAR* path);
// Writes the finish entry and closes the log (nothing when it is closed).
void TraceLog_Close();
// Writes an entry when the level, taken as unsigned, is not above the
// threshold and the log is open. format is printf style (%s wide).
void TraceLog_Write(int level, const WCHAR* format, ...);
// Writes an entry of level LOG_INFO whenever the log is open.
void TraceLog_Info(const WCHAR* format, ...);
// The highest level written: LOG_INFO at program start.
void TraceLog_SetThreshold(int level);
bool TraceLog_IsOpen();

// The install and uninstall operations' entries (level LOG_INFO), by the
// package's [Setting] Log: brief ones are written only when it is 1,
// detailed ones only when it is 2. Any other non-zero mode keeps the log to
// its start, finish and always-written entries.
void TraceLog_Brief(int logMode, const WCHAR* format, ...);
void TraceLog_Detailed(int logMode, const WCHAR* format, ...);

// Places the log in the user's documents folder (owner: the main dialog's
// window), deletes the previous run's log and opens a new one with the
// threshold at LOG_DEBUG. The main dialog calls it when its configuration
// asks for a log.
void OpenTraceLog(HWND owner);
