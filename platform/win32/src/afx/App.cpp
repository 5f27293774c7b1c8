// CWinThread, CWinApp and the framework's globals.
#include "platform/win32/afx/app.h"
#include "platform/win32/afx/controls.h"
#include "platform/nt.h"
#include "platform/internal/Utf.h"
#include "platform/win32/internal/CommandLine.h"
#include "platform/win32/internal/Handles.h"
#include "platform/win32/internal/Waitable.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/testing/SimApplication.h"
#include "platform/win32/libloader.h"
#include "platform/win32/resources.h"
#include "platform/win32/sysinfo.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Starts and runs the application object and its worker threads. AfxWinMain takes the object that
// registered itself on construction, fills in instance, command line and show mode, and goes
// through InitApplication, InitInstance and Run. Run pumps messages, offering each to
// AfxPreTranslateMessage before dispatch, until GetMessageW reports the quit. The application
// pointer is shared by all threads, but the thread object is thread-local, so AfxGetThread and
// AfxGetMainWnd answer for the calling thread. Workers from AfxBeginThread are listed under a lock
// until SimWaitForAfxThreads collects them.
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

namespace {

std::atomic<CWinApp*> g_app{nullptr};
// Null on a thread that neither runs a worker procedure nor made or started the application.
thread_local CWinThread* t_thread = nullptr;

// A worker's handle: signalled when the worker ends.
class WorkerHandle : public ocq::win32::WaitableObject {
public:
    DWORD Wait(DWORD milliseconds) override { return ended.Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }
    ocq::win32::Signal ended;
};

// The lock guards both the list and failStarts. Handles are shared, so an entry stays valid after
// its CWinThread has been deleted.
struct Workers {
    std::mutex lock;
    std::vector<std::shared_ptr<WorkerHandle>> running;
    bool failStarts = false;
};

Workers& W() {
    // Never freed, so it remains usable while static objects are destroyed at exit.
    static auto* workers = new Workers;
    return *workers;
}

// Belongs to WorkerMain once the thread has started; if the start fails, AfxBeginThread deletes
// it.
struct WorkerStart {
    CWinThread* thread;
    std::shared_ptr<WorkerHandle> handle;
};

void WorkerMain(PVOID context) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(context));
    CWinThread* thread = start->thread;
    t_thread = thread;
    const UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    t_thread = nullptr;
    (void)code;
    // Deleting the thread object closes its handle, but start still holds the WorkerHandle. The
    // signal comes after the deletion, so whoever it wakes finds the object already gone. Without
    // m_bAutoDelete the object is left to its holder.
    if (thread->m_bAutoDelete) delete thread;
    start->handle->ended.Set();
}

} // namespace

namespace ocq::win32 {

void SimFailAfxThreadStarts(bool fail) {
    std::lock_guard<std::mutex> guard(W().lock);
    W().failStarts = fail;
}

size_t SimWaitForAfxThreads() {
    std::vector<std::shared_ptr<WorkerHandle>> running;
    {
        std::lock_guard<std::mutex> guard(W().lock);
        // The list is taken out under the lock and waited for without it, so a worker still
        // running can itself call AfxBeginThread. Workers added after the swap are left for the
        // next call.
        running.swap(W().running);
    }
    for (auto& handle : running) handle->ended.Wait(INFINITE);
    // Counts workers that had already ended too, since entries leave the list only here.
    return running.size();
}

} // namespace ocq::win32

CWinThread::~CWinThread() {
    if (m_hThread) ::CloseHandle(m_hThread);
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD, LPSECURITY_ATTRIBUTES) {
    if (!proc) return nullptr;
    {
        std::lock_guard<std::mutex> guard(W().lock);
        if (W().failStarts) return nullptr; // as when the system has no thread to give
    }
    auto* thread = new CWinThread(proc, param);
    auto handle = std::make_shared<WorkerHandle>();
    thread->m_hThread = ocq::win32::InsertHandle(handle);
    {
        std::lock_guard<std::mutex> guard(W().lock);
        // Listed before the thread starts, so a wait cannot miss a worker that is already running.
        W().running.push_back(handle);
    }
    auto* start = new WorkerStart{thread, handle};
    HANDLE system = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&system, 0, nullptr, nullptr, nullptr, WorkerMain, start))) {
        delete start;
        // The handle is already in the list; unsignalled, it would block SimWaitForAfxThreads
        // forever.
        handle->ended.Set();
        delete thread;
        return nullptr;
    }
    // Closes only the system's handle; the thread runs on, and its end is seen through m_hThread.
    ZwClose(system);
    return thread;
}

void CCommandLineInfo::ParseParam(const WCHAR* param, BOOL flag, BOOL) {
    // The upper-case copy serves the comparison only; file and printer names are stored as typed.
    const std::u16string item = ocq::platform::Upcase(param);
    if (flag) {
        if (item == u"P") m_nShellCommand = FilePrint;
        else if (item == u"PT") m_nShellCommand = FilePrintTo;
        else if (item == u"DDE") m_nShellCommand = FileDDE;
        else if (item == u"REGISTER" || item == u"REGSERVER") m_nShellCommand = AppRegister;
        else if (item == u"UNREGISTER" || item == u"UNREGSERVER") m_nShellCommand = AppUnregister;
        else if (item == u"EMBEDDING") {
            m_bRunEmbedded = TRUE;
            m_nShellCommand = FileNothing;
        } else if (item == u"AUTOMATION") {
            m_bRunAutomated = TRUE;
            m_nShellCommand = FileNothing;
        }
        return;
    }
    // The first bare item is the file and turns FileNew into FileOpen, while a command set by an
    // earlier flag stays. "/pt a.txt lpt1" gives FilePrintTo with file a.txt and printer lpt1;
    // further items fill driver and port in that order.
    if (m_strFileName.empty()) {
        m_strFileName = param;
        if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
    } else if (m_nShellCommand == FilePrintTo) {
        if (m_strPrinterName.empty()) m_strPrinterName = param;
        else if (m_strDriverName.empty()) m_strDriverName = param;
        else if (m_strPortName.empty()) m_strPortName = param;
    }
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    // The split treats the first item as the program: put one in front.
    std::u16string line = u"program ";
    if (m_lpCmdLine) line += m_lpCmdLine;
    auto items = ocq::win32::SplitArguments(line);
    // Begins at 1 to pass over the placeholder program name. For "/p a.txt" ParseParam gets "p" as
    // a flag, then "a.txt" as the last item.
    for (size_t i = 1; i < items.size(); ++i) {
        const std::u16string& item = items[i];
        const bool flag = !item.empty() && (item[0] == u'/' || item[0] == u'-');
        info.ParseParam(flag ? item.c_str() + 1 : item.c_str(), flag, i + 1 == items.size());
    }
}

int CWinThread::Run() {
    for (;;) {
        if (!PumpMessage()) return ExitInstance();
    }
}

BOOL CWinThread::PumpMessage() {
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) return FALSE;
    // TRUE means the message was consumed, so it is neither translated nor dispatched.
    if (!AfxPreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    return CWnd::WalkPreTranslateTree(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, msg);
}

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName) {
    g_app.store(this);
    t_thread = this;
    m_hInstance = ::GetModuleHandleW(nullptr);
}

CWinApp::~CWinApp() {
    CWinApp* self = this;
    // Clears the global only if it still names this object, so a newer application object stays
    // registered.
    g_app.compare_exchange_strong(self, nullptr);
    if (t_thread == this) t_thread = nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(id)); }

CWinApp* AfxGetApp() { return g_app.load(); }

CWinThread* AfxGetThread() { return t_thread; }

CWnd* AfxGetMainWnd() {
    CWinThread* thread = AfxGetThread();
    return thread ? thread->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleW(nullptr); }
HINSTANCE AfxGetResourceHandle() { return ::GetModuleHandleW(nullptr); }

BOOL AfxPreTranslateMessage(MSG* msg) {
    // Goes through the virtual PreTranslateMessage, so an override in the application sees the
    // message first; a thread without an object walks the windows alone.
    if (CWinThread* thread = AfxGetThread()) return thread->PreTranslateMessage(msg);
    return CWnd::WalkPreTranslateTree(nullptr, msg);
}

void AfxEnableControlContainer() {}

int AfxWinMain() { return AfxWinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL); }

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    // The program's module as the start hands it over (an application object
    // made before the machine was set up took its handle too early).
    app->m_hInstance = instance ? instance : ::GetModuleHandleW(nullptr);
    // Static, so m_lpCmdLine stays valid after the call and is not null even without a command
    // line.
    static WCHAR empty[1] = {0};
    app->m_lpCmdLine = commandLine ? commandLine : empty;
    app->m_nCmdShow = showCommand;
    t_thread = app;
    app->m_nThreadID = ::GetCurrentThreadId();
    // If either step fails, the message loop is skipped and ExitInstance supplies the exit code;
    // InitInstance is not tried after a failed InitApplication.
    if (!app->InitApplication() || !app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
