// CreateProcessW and the process and thread objects of simulated programs.
#include "platform/nt.h"
#include "platform/win32/internal/CommandLine.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Programs.h"
#include "platform/win32/internal/Security.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/user.h"

#include <fstream>
#include <sys/stat.h>

namespace ocq::win32 {

namespace {

// A process handle and its first thread's handle: both signalled when the
// program ends.
class ProcessHandleObject : public WaitableObject {
public:
    // The handles, the running thread and the tracker share the state, so closing the handles
    // early does not pull it from under the program.
    explicit ProcessHandleObject(std::shared_ptr<ProcessState> state) : state(std::move(state)) {}
    DWORD Wait(DWORD milliseconds) override {
        return state->ended.Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    std::shared_ptr<ProcessState> state;
};

// A type of its own lets GetExitCodeProcess turn a thread handle away, while waiting works as for
// the process.
class ThreadHandleObject : public ProcessHandleObject {
public:
    using ProcessHandleObject::ProcessHandleObject;
};

// Filled in by CreateProcessW and passed to the new thread as a raw pointer; once the thread
// starts, ProgramMain owns it.
struct ProgramStart {
    SimProgramRun run;
    SimProgram program;
    SimProgramSwitches switches;
    SimToken token; // the caller's: a child runs with the rights of its parent
    std::shared_ptr<ProcessState> state;
};

// The program's main thread. A simulated tool is a native program: on 64-bit
// Windows it sees System32 itself, not the 32-bit view.
void ProgramMain(PVOID context) {
    std::unique_ptr<ProgramStart> start(static_cast<ProgramStart*>(context));
    SimRunAs token(start->token);
    SetThreadRedirectionDisabled(true);
    if (start->switches.hold) WaitInHold();
    DWORD exitCode = start->program(start->run);
    // The program has done its work by now; only its result is replaced, and the journal shows the
    // forced code.
    if (start->switches.forceExitCode) exitCode = start->switches.exitCode;
    JournalEnd(start->run, exitCode);
    // The journal entry and the exit code come before the event, so a waiter that wakes finds both
    // in place.
    start->state->exitCode.store(exitCode);
    start->state->ended.Set();
}

// Ids go up in fours: the first process gets 0x1000, its thread 0x1004, the next process 0x1008.
// The atomic keeps them distinct when threads start programs at the same time.
DWORD NextId() {
    static std::atomic<DWORD> next{0x1000};
    return next.fetch_add(4);
}

// A program file as the caller sees it: 0 and its Windows path and host path,
// or the error that ends the search.
DWORD Locate(const std::u16string& name, std::u16string* windowsPath, std::string* host) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    std::u16string file = name;
    const size_t slash = file.find_last_of(u"\\/");
    // The dot is sought only after the last slash, so "C:\a.b\tool" still becomes
    // "C:\a.b\tool.exe".
    if (file.find(u'.', slash == std::u16string::npos ? 0 : slash + 1) == std::u16string::npos)
        file += u".exe";
    std::vector<std::u16string> tries;
    const bool bare = file.find_first_of(u"\\/:") == std::u16string::npos;
    if (bare) {
        // The current folder, then the system folders.
        std::u16string current, windows;
        {
            SimGuard guard(Sim().lock);
            current = Sim().currentDirectory;
            windows = Sim().options.windowsFolder;
        }
        // The current directory is joined without a separator, so it must end in a backslash.
        tries = {current + file, windows + u"\\System32\\" + file, windows + u"\\" + file};
    } else {
        tries = {file};
    }
    // When no try succeeds, the error of the last one is returned.
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const auto& path : tries) {
        WinPath win;
        if (DWORD parse = ParseWinPath(path, false, &win)) {
            error = parse;
            continue;
        }
        // The redirected copy serves only to find the host file; the path reported back is the one
        // before redirection.
        WinPath seen = win;
        ApplyRedirection(&seen);
        const HostPath found = ResolveHost(seen);
        if (!found.parentExists) {
            error = ERROR_PATH_NOT_FOUND;
            continue;
        }
        if (!found.exists) {
            error = ERROR_FILE_NOT_FOUND;
            continue;
        }
        // A folder of that name ends the search, and through CreateProcessW's loop it also keeps
        // longer candidates from being tried.
        if (found.isDir) return ERROR_ACCESS_DENIED;
        *windowsPath = win.Text();
        *host = found.host;
        return 0;
    }
    return error;
}

std::string FirstBytes(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::string bytes(256, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file shorter than 256 bytes gives just what it has, an empty or unreadable one an empty
    // string.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

} // namespace ocq::win32

using namespace ocq::win32;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
    if ((!applicationName && !commandLine) || !startupInfo || !processInformation ||
        startupInfo->cb != STARTUPINFOW_SIZE)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string line = commandLine ? commandLine : applicationName;

    // The program file: the application name, or the command line's first item.
    const std::vector<std::u16string> candidates =
        applicationName ? std::vector<std::u16string>{applicationName} : ProgramCandidates(line);
    std::u16string programPath;
    std::string host;
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const auto& candidate : candidates) {
        error = Locate(candidate, &programPath, &host);
        // Only "not found" moves on to the next, longer candidate; success and other errors stop
        // the loop. A blank line has no candidates and keeps the initial error.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) break;
    }
    if (error) return Fail(error);

    auto start = std::make_unique<ProgramStart>();
    SimProgramRun& run = start->run;
    if (!SimulatorOfProgramFile(FirstBytes(host), &run.simulator) ||
        !FindProgram(run.simulator, &start->program, &start->switches))
        return Fail(ERROR_BAD_EXE_FORMAT);
    // Refused before JournalStart, so such a start leaves no trace in the journal.
    if (start->switches.startError) return Fail(start->switches.startError);

    run.programPath = programPath;
    run.commandLine = line;
    run.argv = SplitArguments(line);
    if (currentDirectory) {
        run.currentDirectory = currentDirectory;
        if (run.currentDirectory.empty() || run.currentDirectory.back() != u'\\') run.currentDirectory += u'\\';
    } else {
        SimGuard guard(Sim().lock);
        run.currentDirectory = Sim().currentDirectory;
    }
    // Read here because this is still the caller's thread; ProgramMain applies it on the new one.
    start->token = CallerToken();
    start->state = std::make_shared<ProcessState>();
    start->state->processId = NextId();
    start->state->threadId = NextId();
    // A copy of the pointer, since the new thread may have finished and freed the start block
    // before the handles are made.
    auto state = start->state;
    const WORD show = (startupInfo->dwFlags & STARTF_USESHOWWINDOW) ? startupInfo->wShowWindow : WORD(SW_SHOWNORMAL);
    // Written before the thread exists, so the start entry precedes whatever the program journals.
    JournalStart(run, show);
    TrackProcess(state);

    HANDLE thread = nullptr;
    ProgramStart* context = start.release();
    if (!NT_SUCCESS(PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, ProgramMain, context))) {
        // The thread never took ownership, so the block is freed here. The state is already
        // tracked and is marked as ended so that nobody waits on it for good.
        delete context;
        state->exitCode.store(ERROR_NOT_ENOUGH_MEMORY);
        state->ended.Set();
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // The caller's handles wait on the shared state, so the thread's own handle is not needed.
    ZwClose(thread);

    processInformation->hProcess = InsertHandle(std::make_shared<ProcessHandleObject>(state));
    processInformation->hThread = InsertHandle(std::make_shared<ThreadHandleObject>(state));
    processInformation->dwProcessId = state->processId;
    processInformation->dwThreadId = state->threadId;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto object = LookupHandleAs<ProcessHandleObject>(process);
    // The thread type derives from the process type, so the lookup alone would accept it.
    if (!object || dynamic_cast<ThreadHandleObject*>(object.get())) return Fail(ERROR_INVALID_HANDLE);
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
    *exitCode = object->state->exitCode.load();
    return TRUE;
}
