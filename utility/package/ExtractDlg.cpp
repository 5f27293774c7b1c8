// The package check and extraction dialog.
#include "utility/package/ExtractDlg.h"

#include "platform/win32/crt.h"
#include "platform/win32/sddl.h"
#include "platform/win32/wintrust.h"
#include "utility/cabinet/CabinetExtract.h"
#include "utility/res/resource.h"

const WCHAR kExpectedPublisherName[] = u"OCQel Devices";

namespace {

constexpr UINT_PTR kCheckTimer = 1000;
constexpr DWORD kTempPathSize = 1024;
const WCHAR kPackageName[] = u"data.dat";
const WCHAR kTempFolderPrefix[] = u"kvTempInst";
// The unpacked folder: the elevated program later reads its configuration and
// runs the package's tools from it, so only SYSTEM and administrators may
// change what it holds; users may read it.
const WCHAR kTempFolderSecurity[] = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

DWORD ResultOfTrust(LONG trust) {
    switch (trust) {
    case TRUST_E_NOSIGNATURE: return PKG_NO_SIGNATURE;
    case TRUST_E_BAD_DIGEST: return PKG_BAD_DIGEST;
    case TRUST_E_PROVIDER_UNKNOWN: return PKG_NO_PROVIDER;
    default: return PKG_UNTRUSTED;
    }
}

// A set package ends the extraction: only the verified file is unpacked.
void StopAtNextCabinet(const Cabinet::CabinetInfo&, int, void* user) {
    // The cast relies on ExtractPackage passing the extractor itself as the last argument of
    // ExtractCabinet.
    static_cast<Cabinet::CExtract*>(user)->Cancel();
}

} // namespace

void ShowPackageErrorBox(HWND owner, DWORD code) {
    WCHAR format[512] = {};
    LoadStringW(AfxGetResourceHandle(), IDS_EXTRACT_FAILED, format, 512);
    WCHAR caption[128] = {};
    LoadStringW(AfxGetResourceHandle(), IDS_ERROR_CAPTION, caption, 128);
    WCHAR text[600] = {};
    // The code is the only argument, so the resource string may hold at most one conversion, and
    // it must take an unsigned int. Text that does not fit is cut at 599 characters.
    _snwprintf_s(text, 600, _TRUNCATE, format, unsigned(code));
    MessageBoxW(owner, text, caption, MB_OK);
}

// Matches exactly "." and "..", which a folder listing contains. Without this test
// RemoveFolderTree would descend into the folder itself and its parent.
bool IsDotEntry(const WCHAR* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Deletes depth first and answers whether the folder itself went. A child that cannot be removed
// ends the loop, and RemoveDirectoryW then fails on the non-empty folder, so the failure passes up
// through each level.
bool RemoveFolderTree(const std::u16string& path) {
    std::u16string folder = path;
    if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (IsDotEntry(entry.cFileName)) continue;
            const std::u16string child = folder + u"\\" + entry.cFileName;
            bool removed;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removed = RemoveFolderTree(child);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) _wchmod(child.c_str(), _S_IWRITE);
                removed = DeleteFileW(child.c_str()) != FALSE;
            }
            if (!removed) break;
        } while (FindNextFileW(find, &entry));
        // The search handle must be closed before RemoveDirectoryW, because an open one keeps the
        // folder in use.
        FindClose(find);
    }
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}

// Splits the subject into key and value pairs and accepts it only when it has exactly one CN and
// that value equals name in full, case included. Two CN entries fail even if one matches. In O="A,
// CN=B" the quoted text belongs to the value of O, so no CN is counted.
bool SubjectCommonNameIs(const std::u16string& subject, const std::u16string& name) {
    // Relative names are separated by ", " and the values of one by " + ";
    // a quoted value may hold either, and a doubled quote stands for one.
    int commonNames = 0;
    bool matched = false;
    size_t i = 0;
    while (i <= subject.size()) {
        const size_t equals = subject.find(u'=', i);
        if (equals == std::u16string::npos) break;
        const std::u16string key = subject.substr(i, equals - i);
        std::u16string value;
        size_t j = equals + 1;
        if (j < subject.size() && subject[j] == u'"') {
            for (++j; j < subject.size(); ++j) {
                if (subject[j] == u'"') {
                    // Inside quotes, two quote characters add one to the value; a single one ends
                    // it.
                    if (j + 1 < subject.size() && subject[j + 1] == u'"') {
                        value += u'"';
                        ++j;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += subject[j];
            }
        } else {
            while (j < subject.size() && subject.compare(j, 2, u", ") != 0 && subject.compare(j, 3, u" + ") != 0)
                value += subject[j++];
        }
        if (key == u"CN") {
            ++commonNames;
            matched = value == name;
        }
        if (j >= subject.size()) break;
        // Steps over the separator so that the next key starts exactly at i. In "CN=A + OU=B" the
        // value ends at index 4, and adding 3 gives 7, the "O" of OU.
        i = j + (subject.compare(j, 3, u" + ") == 0 ? 3 : 2);
    }
    return commonNames == 1 && matched;
}

IMPLEMENT_DYNAMIC(CExtractDlg, CDialog)

BEGIN_MESSAGE_MAP(CExtractDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CExtractDlg::CExtractDlg(CWnd* parent) : CDialog(IDD_EXTRACT_DIALOG, parent) {}

CExtractDlg::~CExtractDlg() {
    // OnTimer closes the handle and resets it, so this closes only one that is still held.
    if (m_package != INVALID_HANDLE_VALUE) CloseHandle(m_package);
}

void CExtractDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_EXTRACT_PROGRESS, m_progress);
}

BOOL CExtractDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    WCHAR temp[kTempPathSize];
    const DWORD length = GetTempPathW(kTempPathSize, temp);
    // GetTempPathW answers 0 on failure and the required size when the buffer is too small.
    if (length == 0 || length > kTempPathSize) return TRUE; // no check: Esc leaves PKG_NOT_RUN

    WCHAR program[MAX_PATH] = {};
    WCHAR drive[_MAX_DRIVE] = {}, dir[_MAX_DIR] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // The package is looked for beside the program, whatever the current directory is.
    _wsplitpath_s(program, drive, _MAX_DRIVE, dir, _MAX_DIR, nullptr, 0, nullptr, 0);
    m_packagePath = std::u16string(drive) + dir + kPackageName;

    WCHAR tick[16];
    // The tick count makes the folder name differ between runs. As an int it turns negative past
    // 2147483647: 3000000000 gives "-1294967296", which still fits the 16 characters.
    swprintf_s(tick, 16, u"%d", int(GetTickCount()));
    m_tempFolder = std::u16string(temp) + kTempFolderPrefix + tick + u"\\";

    m_progress.ModifyStyle(0, PBS_MARQUEE);
    m_progress.SetMarquee(TRUE, 50);
    // The work starts from a timer so that the dialog can appear first; OnTimer then does the
    // check and the extraction in one go.
    SetTimer(kCheckTimer, 1000);
    return TRUE;
}

void CExtractDlg::OnTimer(UINT_PTR id) {
    if (id == kCheckTimer) {
        // Stopped before the work begins, so that a later tick cannot start a second run.
        KillTimer(kCheckTimer);
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(m_packagePath.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            m_resultCode = PKG_MISSING;
        } else {
            FindClose(find);
            // One state of the file for the check and the extraction.
            m_package = CreateFileW(m_packagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_package == INVALID_HANDLE_VALUE) {
                m_resultCode = PKG_UNTRUSTED;
            } else {
                // The handle shares reading only, so nobody can write to, rename or delete the
                // package while it is open. The check and the extraction must both finish before
                // CloseHandle, or the unpacked file might not be the one verified.
                CheckPackageSigner();
                if (m_resultCode == PKG_OK) m_resultCode = ExtractPackage() ? PKG_OK : PKG_EXTRACT_FAILED;
                CloseHandle(m_package);
                m_package = INVALID_HANDLE_VALUE;
            }
        }
        // Ends the dialog with the same value on every outcome; the result is in m_resultCode.
        EndDialog(-1);
    }
    CDialog::OnTimer(id);
}

// Verifies the file's signature first and then the signer's name, and leaves the outcome in
// m_resultCode. PKG_OK is set in one place only, after both have passed.
void CExtractDlg::CheckPackageSigner() {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = WINTRUST_FILE_INFO_SIZE;
    file.pcwszFilePath = m_packagePath.c_str();
    file.hFile = m_package;
    WINTRUST_DATA data{};
    data.cbStruct = WINTRUST_DATA_SIZE;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE; // offline installs
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // Keeps the verification state alive after the call, because the signer's certificate is read
    // from it below.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (trust != 0) {
        m_resultCode = ResultOfTrust(trust);
    } else {
        // Set before the lookups so that a failure in any of them leaves the package untrusted.
        m_resultCode = PKG_UNTRUSTED;
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        // Index 0 is the signing certificate itself, not one of the authorities above it.
        CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (cert) {
            DWORD nameType = CERT_X500_NAME_STR;
            // The first call only measures. The size counts characters, terminator included, hence
            // the multiplication by sizeof(WCHAR) for the allocation.
            const DWORD size = CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &nameType, nullptr, 0);
            auto* subject = size ? static_cast<WCHAR*>(LocalAlloc(LPTR, size * sizeof(WCHAR))) : nullptr;
            if (subject && CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &nameType, subject, size)) {
                // The one common name must be the publisher's: a subject that
                // merely contains "CN=<publisher>" (such as "CN=<publisher>
                // Ltd") is someone else's.
                m_resultCode = SubjectCommonNameIs(subject, kExpectedPublisherName) ? PKG_OK : PKG_WRONG_SIGNER;
            }
            LocalFree(subject);
        }
    }
    // The state is released even when verification failed. The provider, signer and certificate
    // pointers belong to it and must not be used afterwards.
    if (data.hWVTStateData) {
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
}

bool CExtractDlg::ExtractPackage() {
    // The folder is made new by this run, protected; one that exists already
    // (planted, or left over) is neither used nor removed.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kTempFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES security{SECURITY_ATTRIBUTES_SIZE, descriptor, FALSE};
    // CreateDirectoryW fails when the folder exists, so the flag is true only for a folder made
    // here with this security; RemoveTempFolder depends on it.
    m_createdTempFolder = CreateDirectoryW(m_tempFolder.c_str(), &security) != FALSE;
    LocalFree(descriptor);
    if (!m_createdTempFolder) return false;

    Cabinet::CExtract extractor;
    extractor.NextCabinetHook = StopAtNextCabinet;
    // An extraction that fails halfway leaves its files in place for RemoveTempFolder to delete.
    return extractor.Initialize() && extractor.ExtractCabinet(m_packagePath.c_str(), m_tempFolder.c_str(), &extractor);
}

// Answers false both when this dialog created no folder and when the removal fails, so false alone
// does not mean that files remain.
bool CExtractDlg::RemoveTempFolder() {
    if (m_tempFolder.empty() || !m_createdTempFolder) return false;
    return RemoveFolderTree(m_tempFolder);
}
