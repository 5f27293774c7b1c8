// The package check and extraction dialog: shown before the main window, it
// checks that "data.dat" beside the program is the publisher's signed
// package and unpacks it into a new temporary folder, then closes and
// leaves a result code. The same object removes the folder at the end.
#pragma once

#include "platform/win32/afxwin.h"

#include <string>

// Result codes, shown to the user in hexadecimal.
enum PackageResult : DWORD {
    PKG_OK = 0,                 // verified and extracted
    PKG_NOT_RUN = 0x99,         // the check never ran
    PKG_NO_SIGNATURE = 0x101,   // no signature
    PKG_WRONG_SIGNER = 0x102,   // trusted, but not signed by the publisher
    PKG_BAD_DIGEST = 0x103,     // altered after signing
    PKG_NO_PROVIDER = 0x104,    // no trust provider for the file
    PKG_UNTRUSTED = 0x199,      // any other verification failure
    PKG_MISSING = 0x201,        // no "data.dat" beside the program
    PKG_EXTRACT_FAILED = 0x202, // the extraction failed
    PKG_CONFIG_REFUSED = 0x203, // the unpacked configuration could not be read or was refused
    PKG_INSTALLER_NOT_STARTED = 0x204, // the package installer could not be started
};

// The publisher's registered name: the signer's certificate must carry it
// as its one common name.
extern const WCHAR kExpectedPublisherName[];

class CExtractDlg : public CDialog {
    DECLARE_DYNAMIC(CExtractDlg)

public:
    explicit CExtractDlg(CWnd* parent = nullptr);
    ~CExtractDlg() override;

    DWORD GetResultCode() const { return m_resultCode; }
    std::u16string GetTempFolder() const { return m_tempFolder; }
    // Removes the temporary folder with everything in it, when this run made
    // it; answers whether the folder itself went.
    bool RemoveTempFolder();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    afx_msg void OnTimer(UINT_PTR id);
    DECLARE_MESSAGE_MAP()

private:
    void CheckPackageSigner();
    bool ExtractPackage();

    std::u16string m_tempFolder;  // with a trailing backslash
    std::u16string m_packagePath;
    CProgressCtrl m_progress;
    DWORD m_resultCode = PKG_NOT_RUN;
    // data.dat, held open denying writes and deletes from the check to the end
    // of the extraction, so that what is unpacked is what was verified.
    HANDLE m_package = INVALID_HANDLE_VALUE;
    bool m_createdTempFolder = false;
};

// The box that tells the user the package cannot be used: string 147 with
// the code in hexadecimal, caption 148, MB_OK, owned by owner.
void ShowPackageErrorBox(HWND owner, DWORD code);

// Removes a folder and everything in it (read-only files too); answers
// whether the folder itself was removed.
bool RemoveFolderTree(const std::u16string& path);
bool IsDotEntry(const WCHAR* name);
// Whether an X.500 subject ("C=JP, O=x, CN=y") has exactly one common name
// and it equals name.
bool SubjectCommonNameIs(const std::u16string& subject, const std::u16string& name);
