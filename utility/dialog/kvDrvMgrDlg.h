// The utility's main window, with the install and uninstall operations that
// its sequences run on their worker thread.
#pragma once

#include "platform/win32/afxdhtml.h"
#include "platform/win32/dbt.h"
#include "utility/config/PackageConfig.h"

#include <string>
#include <vector>

class CkvDrvMgrDlg : public CDHtmlDialog {
public:
    explicit CkvDrvMgrDlg(CWnd* parent = nullptr);
    // Closes the log when the configuration asked for one.
    ~CkvDrvMgrDlg() override;

    // The unpacked package's folder (with a trailing backslash).
    void SetBasePath(const std::u16string& folder);

    // The sequences, run on their worker thread with the dialog as parameter.
    // The install answers 1 when it ran to its end, 0 when it was refused or
    // the installer did not start; the uninstall 1 or 0 (refused).
    static UINT InstallThread(LPVOID dialog);
    static UINT UninstallThread(LPVOID dialog);
    // Registers the window for device-interface events; false when the
    // system refused (the reason goes to the standard output).
    bool RegisterForDeviceEvents();

    // Status and progress. Callable from the worker thread: the controls are
    // reached through their window messages, which the dialog's thread runs.
    // AddStatusLine appends a line and scrolls it into view.
    void AddStatusLine(const WCHAR* text);
    void StepProgress();
    // Disables the install, uninstall and exit buttons (any non-zero flag) or
    // enables them again.
    void SetBusy(BOOL busy);

    // --- the install side ----------------------------------------------------
    // Runs a command line hidden and waits for it to end; false when it could
    // not be started. The exit code is not looked at.
    bool RunCommand(const std::u16string& commandLine);
    // True when the INF's [Strings] section names one of the package's
    // devices (DeviceTags / DeviceDescs).
    bool IsPackageInf(const WCHAR* infPath);
    // False when the driver installed on the system is newer than the
    // package's; its version text then goes to *installedVersion.
    bool PerformDrvVerVerification(std::u16string* installedVersion);
    // True when a device whose first hardware id contains the fragment (letters
    // compared without regard to case) exists (present only, or all). Unless
    // presentOnly, every such device is removed.
    bool FindAndRemoveTheDevice(const std::u16string& fragment, bool presentOnly);
    // Runs the package installer (again from "DriverXP" on Windows XP); false
    // when a run could not be started.
    bool PerformDPInst();
    // Rescans, waits 30 s and looks for the device, asking the user to connect
    // it until it is found or the user cancels; reports the outcome as a
    // status line.
    bool PerformInstallCheck();

    // --- the uninstall side --------------------------------------------------
    // Uninstalls every INF of the package's "Uninst\Ver*" folders.
    bool PerformDPUninst();
    // Removes the devices, the package's INF files and the configured
    // component and driver files; false when the INF folder gave nothing.
    bool PerformUninstCleanUp();
    void DeleteInfAndPnf(const std::u16string& infPath);
    void DeleteComponentFiles(const std::u16string& systemFolder);
    void DeleteDriverFiles(const std::u16string& driversFolder);

    HICON m_hIcon = nullptr;
    PackageConfig m_config;
    BOOL m_is64Bit = FALSE; // the utility runs under WOW64
    // OK and Cancel end the dialog only once the exit button allowed it.
    BOOL m_closeAllowed = FALSE;
    // Set five seconds after the dialog opened: from then on the page cannot
    // navigate anywhere.
    BOOL m_navigationLocked = FALSE;
    int m_progressStep = 0;
    CButton m_installButton;
    CButton m_uninstallButton;
    CButton m_exitButton;
    CListBox m_statusList;
    CProgressCtrl m_progress;
    HDEVNOTIFY m_hDeviceNotify = nullptr;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    // Enter and Esc come here: they end the dialog only after OnExit.
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnInstall();
    afx_msg void OnUninstall();
    afx_msg void OnExit();
    void OnBeforeNavigate2(LPDISPATCH browser, VARIANT* url, VARIANT* flags, VARIANT* targetFrameName,
                           VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel);

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    struct FileListMessages;

    // Starts a sequence: the bar's range 0 to last, the counter and the bar
    // at 0, the list emptied, the buttons disabled, the worker started.
    void StartSequence(int last, AFX_THREADPROC worker);

    // BaseFolder + the driver folder of this system + a backslash.
    std::u16string PackageDriverFolder() const;
    // A string of the string table, its "%s" filled with arg when given.
    std::u16string LoadText(UINT id, const WCHAR* arg = nullptr) const;
    void DeleteListedFiles(const std::vector<std::u16string>& names, const std::u16string& folder,
                           const FileListMessages& messages);
};
