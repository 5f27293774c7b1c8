#include "utility/dialog/kvDrvMgrDlg.h"

#include "platform/win32/crt.h"

#include "utility/os/OsVersion.h"
#include "utility/res/resource.h"

#include <string>

CkvDrvMgrDlg::CkvDrvMgrDlg(CWnd* parent) : CDialog(IDD_KVDRVMGR_DIALOG, parent) {}

void CkvDrvMgrDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_INSTALL, m_installButton);
    DDX_Control(dx, IDC_UNINSTALL, m_uninstallButton);
    DDX_Control(dx, IDC_EXIT, m_exitButton);
    DDX_Control(dx, IDC_PROGRESS, m_progress);
    DDX_Control(dx, IDC_STATUS_LIST, m_statusList);
}

void CkvDrvMgrDlg::AddStatusLine(const WCHAR* text) {
    const int index = m_statusList.AddString(text);
    if (index >= 0) m_statusList.SetCurSel(index);
}

void CkvDrvMgrDlg::StepProgress() { m_progress.SetPos(++m_progressStep); }

void CkvDrvMgrDlg::SetBusy(BOOL busy) {
    const BOOL enable = busy ? FALSE : TRUE;
    m_installButton.EnableWindow(enable);
    m_uninstallButton.EnableWindow(enable);
    m_exitButton.EnableWindow(enable);
}

std::u16string CkvDrvMgrDlg::PackageDriverFolder() const {
    return m_config.BaseFolder + DriverFolderName(m_is64Bit) + u"\\";
}

std::u16string CkvDrvMgrDlg::LoadText(UINT id, const WCHAR* arg) const {
    WCHAR format[512] = {};
    LoadStringW(AfxGetResourceHandle(), id, format, 512);
    if (!arg) return format;
    // The argument (a product name of at most 999 characters) is data, never
    // part of the format.
    std::u16string text(2048, u'\0');
    _snwprintf_s(text.data(), text.size(), _TRUNCATE, format, arg);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}
