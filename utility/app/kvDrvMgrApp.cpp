/*
 * Runs the utility's whole life inside InitInstance as two modal dialogs in turn: the extraction
 * dialog yields a result code and a temporary folder, and the main dialog works on that folder
 * only when the code is PKG_OK.
 */
#include "utility/app/kvDrvMgrApp.h"

#include "platform/win32/commctrl.h"
#include "platform/win32/windows.h"
#include "utility/dialog/kvDrvMgrDlg.h"
#include "utility/os/OsVersion.h"
#include "utility/package/ExtractDlg.h"
#include "utility/res/Resources.h"

const WCHAR kInstanceName[] = u"{3FBF2B73-97A6-4617-AD3C-C0DB21CA2116}";

BOOL CkvDrvMgrApp::InitInstance() {
    LinkUtilityResources();
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    if (!CheckSingleInstance(kInstanceName)) return FALSE;
    AfxEnableControlContainer(); // the main dialog hosts the WebBrowser control
    LoadWow64RedirectionFunctions();

    CExtractDlg extract(nullptr);
    extract.DoModal();
    const DWORD code = extract.GetResultCode();
    if (code != PKG_OK) {
        ShowPackageErrorBox(GetFocus(), code);
    } else {
        CkvDrvMgrDlg dialog(nullptr);
        // OnAnotherInstance brings the window behind this pointer to the front, so it is set for
        // just as long as the dialog runs.
        m_pMainWnd = &dialog;
        dialog.SetBasePath(extract.GetTempFolder());
        dialog.DoModal();
        m_pMainWnd = nullptr; // the dialog ends here
    }
    // Both branches come here, so a failed package check cleans up too.
    extract.RemoveTempFolder();
    return FALSE;
}
