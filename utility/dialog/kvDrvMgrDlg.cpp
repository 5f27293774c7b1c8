/*
 * Runs the dialog that installs or uninstalls the driver package. OnInitDialog opens the package's
 * page and reads its configuration; after that the buttons start a worker thread through
 * StartSequence, and the worker reports through the status list and the progress bar. The worker
 * holds a plain pointer to the dialog, so the dialog must outlive it: SetBusy disables the exit
 * button during a sequence, and OnOK and OnCancel do nothing until OnExit has set m_closeAllowed.
 * SetBasePath must be called before the dialog opens, since both the page and the configuration
 * are found from that folder.
 */
#include "utility/dialog/kvDrvMgrDlg.h"

#include "platform/win32/crt.h"

#include "utility/log/TraceLog.h"
#include "utility/os/OsVersion.h"
#include "utility/package/ExtractDlg.h"
#include "utility/res/resource.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Locks navigation five seconds after the dialog opened.
constexpr UINT_PTR kNavigationLockTimer = 100;
constexpr UINT kNavigationLockMs = 5000;

// The end of the bar for each sequence, also used to fill it when a package is refused.
// InstallThread steps six times in its own body and UninstallThread four, so reaching the end also
// depends on the methods they call.
constexpr int kInstallProgressEnd = 9;
constexpr int kUninstallProgressEnd = 7;

} // namespace

BEGIN_MESSAGE_MAP(CkvDrvMgrDlg, CDHtmlDialog)
    ON_BN_CLICKED(IDC_INSTALL, OnInstall)
    ON_BN_CLICKED(IDC_UNINSTALL, OnUninstall)
    ON_BN_CLICKED(IDC_EXIT, OnExit)
    ON_WM_TIMER()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CkvDrvMgrDlg, CDHtmlDialog)
    ON_EVENT(CkvDrvMgrDlg, AFX_IDC_BROWSER, DISPID_BEFORENAVIGATE2, OnBeforeNavigate2,
             VTS_DISPATCH VTS_PVARIANT VTS_PVARIANT VTS_PVARIANT VTS_PVARIANT VTS_PVARIANT VTS_PBOOL)
END_EVENTSINK_MAP()

CkvDrvMgrDlg::CkvDrvMgrDlg(CWnd* parent)
    : CDHtmlDialog(IDD_KVDRVMGR_DIALOG, IDR_HTML_KVDRVMGR_DIALOG, parent) {
    CWinApp* app = AfxGetApp();
    // Without a CWinApp object the icon is loaded straight from the module's resources.
    m_hIcon = app ? app->LoadIcon(IDR_MAINFRAME)
                  : ::LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

CkvDrvMgrDlg::~CkvDrvMgrDlg() {
    // The same condition under which OnInitDialog opens the log.
    if (m_config.LogMode) TraceLog_Close();
}

void CkvDrvMgrDlg::SetBasePath(const std::u16string& folder) { m_config.BaseFolder = folder; }

BOOL CkvDrvMgrDlg::OnInitDialog() {
    CDHtmlDialog::OnInitDialog();
    EnsureOsVersion();
    // Must be set before PackageDriverFolder and ReadConfig, which both choose the driver folder
    // by it. A 32-bit process runs under WOW64 exactly when Windows is 64-bit.
    m_is64Bit = IsWow64() ? TRUE : FALSE;
    const std::u16string page = PackageDriverFolder() + u"main.htm";
    m_statusList.ResetContent();
    // Not offered to other windows as a browser, and files dropped on the
    // page do not navigate it.
    m_pBrowserApp->put_RegisterAsBrowser(VARIANT_FALSE);
    m_pBrowserApp->put_RegisterAsDropTarget(VARIANT_FALSE);
    // Started while navigation is still unlocked. Once the timer has fired, OnBeforeNavigate2
    // would cancel even this page.
    Navigate(page.c_str());
    SetTimer(kNavigationLockTimer, kNavigationLockMs);

    // On failure the method returns before the log is opened and before device events are
    // registered, so OnExit finds no notification handle to release.
    if (!ReadConfig(&m_config, m_is64Bit)) {
        // Closing silently would leave the user guessing: say that the
        // package is unusable, then close.
        ShowPackageErrorBox(m_hWnd, PKG_CONFIG_REFUSED);
        OnExit();
        return TRUE;
    }
    AddStatusLine(LoadText(IDS_WELCOME, m_config.Title.c_str()).c_str());
    if (m_config.LogMode) OpenTraceLog(m_hWnd);
    SetWindowText(m_config.Title.c_str());
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    RegisterForDeviceEvents();
    return TRUE;
}

void CkvDrvMgrDlg::OnTimer(UINT_PTR id) {
    if (id == kNavigationLockTimer) {
        // A window timer repeats until it is killed, and the lock needs to be set only once.
        KillTimer(kNavigationLockTimer);
        m_navigationLocked = TRUE;
    }
    CDHtmlDialog::OnTimer(id);
}

void CkvDrvMgrDlg::OnBeforeNavigate2(LPDISPATCH browser, VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                     VARIANT_BOOL* cancel) {
    // A variant that holds no string, or a null one, is treated as an empty address.
    const std::u16string urlText = url && url->vt == VT_BSTR && url->bstrVal ? url->bstrVal : u"";
    CDHtmlDialog::OnBeforeNavigate(browser, urlText.c_str());
    // Set after the base class has seen the navigation, so its handler runs for cancelled ones
    // too.
    if (m_navigationLocked && cancel) *cancel = VARIANT_TRUE;
}

void CkvDrvMgrDlg::OnOK() {
    // MFC routes the Enter key here and Esc to OnCancel; without the flag either key could close
    // the dialog under a running worker.
    if (m_closeAllowed) CDHtmlDialog::OnOK();
}

void CkvDrvMgrDlg::OnCancel() {
    if (m_closeAllowed) CDHtmlDialog::OnCancel();
}

void CkvDrvMgrDlg::OnExit() {
    // Must come before OnOK, which would otherwise ignore the call.
    m_closeAllowed = TRUE;
    if (m_hDeviceNotify) UnregisterDeviceNotification(m_hDeviceNotify);
    // Cleared so that a second call does not release the same handle again.
    m_hDeviceNotify = nullptr;
    OnOK();
}

void CkvDrvMgrDlg::OnInstall() { StartSequence(kInstallProgressEnd, &CkvDrvMgrDlg::InstallThread); }

void CkvDrvMgrDlg::OnUninstall() { StartSequence(kUninstallProgressEnd, &CkvDrvMgrDlg::UninstallThread); }

void CkvDrvMgrDlg::StartSequence(int last, AFX_THREADPROC worker) {
    m_progress.SetRange(0, short(last));
    // Reset before the worker starts, because StepProgress counts on from this value on the
    // worker's thread.
    m_progressStep = 0;
    m_progress.SetPos(0);
    m_statusList.ResetContent();
    // Disabled before the worker starts, so that a second click cannot start
    // a second sequence.
    SetBusy(TRUE);
    // A worker that cannot start would leave every button disabled, the exit
    // button too, and the window cannot be closed otherwise: the buttons come
    // back, so that the user can try again or leave.
    if (!AfxBeginThread(worker, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr)) SetBusy(FALSE);
}

// Runs on the worker thread. Its control calls are sent as messages to the thread that owns the
// window and wait for it, so the dialog's thread must never block waiting for this worker.
UINT CkvDrvMgrDlg::InstallThread(LPVOID parameter) {
    auto* dialog = static_cast<CkvDrvMgrDlg*>(parameter);
    dialog->SetBusy(TRUE);
    dialog->AddStatusLine(dialog->LoadText(IDS_INSTALLING).c_str());
    dialog->StepProgress();
    std::u16string installedVersion;
    // This check has to stay ahead of PerformDPUninst: a refused package then returns before any
    // removal step has run.
    if (!dialog->PerformDrvVerVerification(&installedVersion)) {
        dialog->AddStatusLine(dialog->LoadText(IDS_INSTALLED_DRIVER_FOUND, installedVersion.c_str()).c_str());
        dialog->AddStatusLine(dialog->LoadText(IDS_OLDER_THAN_INSTALLED_INSTALL).c_str());
        dialog->AddStatusLine(dialog->LoadText(IDS_CANNOT_INSTALL).c_str());
        dialog->m_progress.SetPos(kInstallProgressEnd);
        dialog->SetBusy(FALSE);
        return 0;
    }
    dialog->StepProgress();
    dialog->PerformDPUninst();
    dialog->StepProgress();
    dialog->PerformUninstCleanUp();
    dialog->StepProgress();
    // By now the uninstall and clean-up steps have run, and a failure here does not undo them. The
    // bar stays where it stopped instead of jumping to the end.
    if (!dialog->PerformDPInst()) {
        // Without the installer there is nothing to check: say so rather
        // than report a finished install.
        ShowPackageErrorBox(dialog->m_hWnd, PKG_INSTALLER_NOT_STARTED);
        dialog->SetBusy(FALSE);
        return 0;
    }
    dialog->StepProgress();
    dialog->AddStatusLine(dialog->LoadText(IDS_INSTALL_FINISHED).c_str());
    dialog->PerformInstallCheck();
    dialog->StepProgress();
    dialog->SetBusy(FALSE);
    // The thread's exit code: 1 for a sequence that ran to its end, 0 for one that stopped early.
    return 1;
}

// Takes the same path as InstallThread up to the clean-up and ends there. The version check
// applies here too, so an older package does not remove a newer driver.
UINT CkvDrvMgrDlg::UninstallThread(LPVOID parameter) {
    auto* dialog = static_cast<CkvDrvMgrDlg*>(parameter);
    dialog->SetBusy(TRUE);
    dialog->AddStatusLine(dialog->LoadText(IDS_UNINSTALLING).c_str());
    dialog->StepProgress();
    std::u16string installedVersion;
    if (!dialog->PerformDrvVerVerification(&installedVersion)) {
        dialog->AddStatusLine(dialog->LoadText(IDS_INSTALLED_DRIVER_FOUND, installedVersion.c_str()).c_str());
        dialog->AddStatusLine(dialog->LoadText(IDS_OLDER_THAN_INSTALLED_UNINSTALL).c_str());
        dialog->AddStatusLine(dialog->LoadText(IDS_CANNOT_UNINSTALL).c_str());
        dialog->m_progress.SetPos(kUninstallProgressEnd);
        dialog->SetBusy(FALSE);
        return 0;
    }
    dialog->StepProgress();
    dialog->PerformDPUninst();
    dialog->StepProgress();
    dialog->PerformUninstCleanUp();
    dialog->StepProgress();
    dialog->AddStatusLine(dialog->LoadText(IDS_UNINSTALLED, dialog->m_config.Product.c_str()).c_str());
    dialog->SetBusy(FALSE);
    return 1;
}

bool CkvDrvMgrDlg::RegisterForDeviceEvents() {
    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    // The class GUID can stay zero, because DEVICE_NOTIFY_ALL_INTERFACE_CLASSES makes Windows
    // ignore it.
    std::memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    m_hDeviceNotify = RegisterDeviceNotificationW(m_hWnd, &filter,
                                                  DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    // Not fatal: OnInitDialog ignores the result, and the null handle tells OnExit that there is
    // nothing to unregister.
    if (!m_hDeviceNotify) {
        std::printf("RegisterDeviceNotification failed: %d\n", int(GetLastError()));
        return false;
    }
    return true;
}

// Called from the base class's OnInitDialog, so the control members can be used only after that
// call.
void CkvDrvMgrDlg::DoDataExchange(CDataExchange* dx) {
    CDHtmlDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_INSTALL, m_installButton);
    DDX_Control(dx, IDC_UNINSTALL, m_uninstallButton);
    DDX_Control(dx, IDC_EXIT, m_exitButton);
    DDX_Control(dx, IDC_PROGRESS, m_progress);
    DDX_Control(dx, IDC_STATUS_LIST, m_statusList);
}

void CkvDrvMgrDlg::AddStatusLine(const WCHAR* text) {
    const int index = m_statusList.AddString(text);
    // AddString returns a negative value on failure. Selecting the new line scrolls it into view.
    if (index >= 0) m_statusList.SetCurSel(index);
}

// The counter has no lock; it relies on the disabled buttons to keep a second worker from running.
void CkvDrvMgrDlg::StepProgress() { m_progress.SetPos(++m_progressStep); }

void CkvDrvMgrDlg::SetBusy(BOOL busy) {
    const BOOL enable = busy ? FALSE : TRUE;
    m_installButton.EnableWindow(enable);
    m_uninstallButton.EnableWindow(enable);
    m_exitButton.EnableWindow(enable);
}

std::u16string CkvDrvMgrDlg::PackageDriverFolder() const {
    // Must name the folder that ReadConfig uses, or the page and the settings would come from
    // different packages.
    return m_config.BaseFolder + DriverFolderName(m_is64Bit) + u"\\";
}

std::u16string CkvDrvMgrDlg::LoadText(UINT id, const WCHAR* arg) const {
    // Zeroed, so an id that cannot be loaded gives an empty text.
    WCHAR format[512] = {};
    LoadStringW(AfxGetResourceHandle(), id, format, 512);
    // Without an argument the text is not formatted, so a percent sign in it stays as it is.
    if (!arg) return format;
    // The argument (a product name of at most 999 characters) is data, never
    // part of the format.
    std::u16string text(2048, u'\0');
    // _TRUNCATE cuts an overlong result to 2047 characters instead of treating it as an error.
    _snwprintf_s(text.data(), text.size(), _TRUNCATE, format, arg);
    // The string still has its full 2048 characters, padded with zeros; this cuts it at the
    // terminator so that its length matches the text.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}
