#include "utility/log/TraceLog.h"

#include "platform/win32/crt.h"

#include <atomic>
#include <string>

const WCHAR kTraceLogFileName[] = u"kvDrvUtilLog.txt";

namespace {

std::atomic<FILE*> g_stream{nullptr};
std::atomic<unsigned> g_threshold{LOG_INFO};

const WCHAR* LevelText(int level) {
    switch (level) {
    case LOG_ERROR: return u"ERROR";
    case LOG_WARNING: return u"WARNING";
    case LOG_INFO: return u"INFO";
    case LOG_DEBUG: return u"DEBUG";
    default: return u"UNKNOWN";
    }
}

// The current local time as "%c" writes it (month/day/year hours:minutes:seconds).
std::u16string TimeText() {
    const __time64_t now = _time64(nullptr);
    struct tm local;
    WCHAR text[64] = {};
    if (_localtime64_s(&local, &now) == 0) wcsftime(text, 64, u"%c", &local);
    return text;
}

std::u16string FormatText(const WCHAR* format, va_list args) {
    va_list count;
    va_copy(count, args);
    const int length = _vscwprintf(format, count);
    va_end(count);
    if (length < 0) return {};
    std::u16string text(size_t(length) + 1, u'\0');
    _vsnwprintf_s(text.data(), text.size(), _TRUNCATE, format, args);
    text.resize(size_t(length));
    return text;
}

// Builds the entry and writes it as one piece. The text goes out in the ANSI
// code page, characters it cannot hold as "?", so that a name in another
// script (a user folder, a device description) does not cut the entry; the
// text-mode stream turns each line feed into CR LF.
void WriteEntry(int level, const WCHAR* format, va_list args) {
    FILE* stream = g_stream.load();
    if (!stream) return;
    std::u16string entry = LevelText(level);
    entry += u'\t';
    entry += TimeText();
    entry += u":\n";
    entry += FormatText(format, args);
    if (entry.back() != u'\n') entry += u'\n';
    const int size = WideCharToMultiByte(CP_ACP, 0, entry.c_str(), int(entry.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return;
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, entry.c_str(), int(entry.size()), bytes.data(), size, nullptr,
                        nullptr);
    fwrite(bytes.data(), 1, bytes.size(), stream); // failed writes are ignored
}

} // namespace

bool TraceLog_IsOpen() { return g_stream.load() != nullptr; }

bool TraceLog_Open(const WCHAR* path) {
    // Exclusive create: the program runs elevated and must not truncate a
    // file, or follow a link, that someone placed at the log's path after
    // the previous log was deleted.
    FILE* stream = _wfsopen(path, u"wx", _SH_DENYNO);
    if (!stream) {
        MessageBoxW(nullptr, u"Failed to open LOG file", u"Notice", MB_OK | MB_SETFOREGROUND);
        return false;
    }
    g_stream.store(stream);
    TraceLog_Info(u"\t\t*** Log Started at %s ***\n\n", TimeText().c_str());
    return true;
}

void TraceLog_Close() {
    FILE* stream = g_stream.load();
    if (!stream) return;
    TraceLog_Info(u"\n\t\t*** Log Finished at %s ***", TimeText().c_str());
    fflush(stream);
    g_stream.store(nullptr);
    fclose(stream);
}

void TraceLog_Write(int level, const WCHAR* format, ...) {
    if (unsigned(level) > g_threshold.load()) return;
    va_list args;
    va_start(args, format);
    WriteEntry(level, format, args);
    va_end(args);
}

void TraceLog_Info(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    WriteEntry(LOG_INFO, format, args);
    va_end(args);
}

void TraceLog_Brief(int logMode, const WCHAR* format, ...) {
    if (logMode != 1 || unsigned(LOG_INFO) > g_threshold.load()) return;
    va_list args;
    va_start(args, format);
    WriteEntry(LOG_INFO, format, args);
    va_end(args);
}

void TraceLog_Detailed(int logMode, const WCHAR* format, ...) {
    if (logMode != 2 || unsigned(LOG_INFO) > g_threshold.load()) return;
    va_list args;
    va_start(args, format);
    WriteEntry(LOG_INFO, format, args);
    va_end(args);
}

void TraceLog_SetThreshold(int level) { g_threshold.store(unsigned(level)); }

void OpenTraceLog(HWND owner) {
    WCHAR folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(owner, folder, CSIDL_PERSONAL, FALSE)) {
        // Without a documents folder there is nowhere to put the log: the
        // same notice as a failed open, and no log.
        MessageBoxW(nullptr, u"Failed to open LOG file", u"Notice", MB_OK | MB_SETFOREGROUND);
        TraceLog_SetThreshold(LOG_DEBUG);
        return;
    }
    std::u16string path = folder;
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += kTraceLogFileName;
    DeleteFileW(path.c_str()); // every run starts a new log
    TraceLog_Open(path.c_str());
    TraceLog_SetThreshold(LOG_DEBUG);
}
