// WinVerifyTrust and the WTHelper calls: the file read by path or handle,
// verified by the OpenSSL back end or the tests' fake, and the states that
// hold the signer's certificates until they are closed.
#include "platform/win32/fileapi.h"
#include "platform/win32/internal/Files.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/internal/Trust.h"
#include "platform/win32/testing/SimTrust.h"
#include "platform/win32/wintrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <mutex>

namespace ocq::win32 {

namespace {

constexpr GUID kGenericVerifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;
// 512 MB. ReadSubject loads the file into memory whole and refuses larger ones before it
// allocates.
constexpr uint64_t kMaxFileSize = 512ull << 20;

// What a verification leaves for the WTHelper calls: the signer with its
// certificates, in records that point into this object.
struct TrustState {
    // The records form a chain of pointers: data to signer, signer to certs, certs to contexts,
    // contexts to these bytes. None of the vectors may grow or be copied once NewState has linked
    // them.
    std::vector<std::string> der;
    std::vector<CERT_CONTEXT> contexts;
    std::vector<CRYPT_PROVIDER_CERT> certs;
    CRYPT_PROVIDER_SGNR signer{};
    CRYPT_PROVIDER_DATA data{};
};

struct TrustSettings {
    // Guards each field below. It is not recursive, so no code that takes it again may run while
    // it is held.
    std::mutex lock;
    std::vector<std::string> roots; // DER
    bool useFake = false;
    SimTrustFake fake;
    size_t verifies = 0;
    std::function<void(const std::u16string&)> observer;
    // A list, because a state's address serves as its handle and must not move when others are
    // added or closed.
    std::list<TrustState> states;
};
TrustSettings& Settings() {
    static auto* settings = new TrustSettings;
    return *settings;
}

// Comparing raw bytes works because a GUID's fields fill its 16 bytes without padding.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The whole file, through a handle the caller opened or by its path.
LONG ReadSubject(const WINTRUST_FILE_INFO& info, std::string* bytes) {
    std::shared_ptr<OpenFile> file;
    // A usable handle takes precedence over the path. Null and INVALID_HANDLE_VALUE both mean that
    // the caller gave none.
    if (info.hFile && info.hFile != INVALID_HANDLE_VALUE) {
        file = LookupHandleAs<OpenFile>(info.hFile);
        if (!file || file->isDir) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        // The host descriptor is read directly below, so the access that the handle was opened
        // with has to be enforced here.
        if (!(file->access & GENERIC_READ)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    } else {
        if (!info.pcwszFilePath) return E_INVALIDARG;
        // Sharing reads only makes this fail with a sharing violation while somebody holds the
        // file open for writing.
        if (DWORD error = OpenSimFile(info.pcwszFilePath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0,
                                      false, &file, nullptr))
            return HRESULT_FROM_WIN32(error);
    }
    struct stat st;
    if (fstat(file->hostFd, &st) != 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    if (uint64_t(st.st_size) > kMaxFileSize) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    bytes->resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        // pread leaves the file position of a caller's handle alone. It may return less than
        // asked, hence the loop; zero before the end means the file shrank meanwhile, and counts
        // as an error because the loop would otherwise not finish.
        const ssize_t n = pread(file->hostFd, bytes->data() + done, bytes->size() - done, off_t(done));
        if (n <= 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        done += size_t(n);
    }
    return 0;
}

// Builds a state inside the list and returns its address as the handle. The certificates are
// copied in the order of the verdict, so index 0 is the signer.
HANDLE NewState(WINTRUST_DATA* wintrust, const std::vector<std::string>& certificates) {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    TrustState& state = s.states.emplace_back();
    state.der = certificates;
    // Both vectors get their final size before an element's address is taken, since later growth
    // would move the elements and leave the pointers dangling.
    state.contexts.resize(state.der.size());
    state.certs.resize(state.der.size());
    for (size_t i = 0; i < state.der.size(); ++i) {
        CERT_CONTEXT& context = state.contexts[i];
        context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        context.pbCertEncoded = reinterpret_cast<BYTE*>(state.der[i].data());
        context.cbCertEncoded = DWORD(state.der[i].size());
        CRYPT_PROVIDER_CERT& cert = state.certs[i];
        cert.cbStruct = sizeof(CRYPT_PROVIDER_CERT);
        cert.pCert = &context;
    }
    state.signer.cbStruct = sizeof(CRYPT_PROVIDER_SGNR);
    state.signer.sftVerifyAsOf = ToFileTime(NowFileTime());
    state.signer.csCertChain = DWORD(state.certs.size());
    state.signer.pasCertChain = state.certs.empty() ? nullptr : state.certs.data();
    state.data.cbStruct = sizeof(CRYPT_PROVIDER_DATA);
    state.data.pWintrustData = wintrust;
    // Without certificates there is no signer either, and the helper then returns null for signer
    // 0.
    state.data.csSigners = state.certs.empty() ? 0 : 1;
    state.data.pasSigners = state.certs.empty() ? nullptr : &state.signer;
    return reinterpret_cast<HANDLE>(&state);
}

bool CloseState(HANDLE handle) {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.states.begin(); it != s.states.end(); ++it) {
        // The handle is only compared with the addresses of open states and not dereferenced, so
        // an unknown or already closed one simply gives false.
        if (reinterpret_cast<HANDLE>(&*it) == handle) {
            s.states.erase(it);
            return true;
        }
    }
    return false;
}

// Answers from the fake if one is set, otherwise from OpenSSL with the registered roots at the
// simulated clock.
TrustVerdict Verify(const std::string& bytes) {
    std::vector<std::string> roots;
    {
        TrustSettings& s = Settings();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.useFake) {
            TrustVerdict verdict;
            verdict.result = s.fake.result;
            if (!s.fake.signerCertificate.empty()) {
                // The fake's certificate may be PEM or DER. One that does not decode is left out,
                // and the fake's result stands all the same.
                const std::string der = CertificateDer(s.fake.signerCertificate);
                if (!der.empty()) verdict.certificates.push_back(der);
            }
            return verdict;
        }
        // Copied so that the lock is released before the slow cryptographic work.
        roots = s.roots;
    }
    // File times count 100 ns steps, so ten million make one second: 25,000,000 steps past the
    // Unix epoch become 2.
    const int64_t unixTime = (NowFileTime() - kFileTimeOfUnixEpoch) / 10000000;
    return VerifySignedCabinet(bytes, roots, unixTime);
}

} // namespace

// Returns trust to its starting point. Clearing the states also ends the life of every pointer
// that the WTHelper calls gave out.
void ResetTrust() {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.roots.clear();
    s.useFake = false;
    s.fake = SimTrustFake{};
    s.verifies = 0;
    s.observer = nullptr;
    s.states.clear();
}

bool SimAddTrustedRoot(const std::string& certificate) {
    // Decoded before the lock is taken, and refused if it is no certificate, so the list holds DER
    // that has already parsed once.
    const std::string der = CertificateDer(certificate);
    if (der.empty()) return false;
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.roots.push_back(der);
    return true;
}

void SimClearTrustedRoots() {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.roots.clear();
}

void SimUseTrustFake(const SimTrustFake& fake) {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.useFake = true;
    s.fake = fake;
}

// Only the switch changes; the roots added earlier are still there and apply again.
void SimUseOpenSslTrust() {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.useFake = false;
}

// Counts requests that passed WinVerifyTrust's argument checks, including those whose file could
// not be read and those the fake answered. Closing a state does not count.
size_t SimTrustVerifyCount() {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.verifies;
}

void SimSetTrustObserver(std::function<void(const std::u16string& path)> observer) {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.observer = std::move(observer);
}

size_t SimTrustStateCount() {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.states.size();
}

} // namespace ocq::win32

using namespace ocq::win32;

LONG WinVerifyTrust(HWND, GUID* actionId, LPVOID data) {
    if (!actionId || !SameGuid(*actionId, kGenericVerifyV2)) return TRUST_E_PROVIDER_UNKNOWN;
    auto* wintrust = static_cast<WINTRUST_DATA*>(data);
    // The size is compared with a constant of its own and not with sizeof, which differs on a
    // 64-bit host.
    if (!wintrust || wintrust->cbStruct != WINTRUST_DATA_SIZE) return E_INVALIDARG;
    // Handled before the file fields are looked at, so a caller may close with pFile already null.
    // Clearing the handle makes a second close fail with E_INVALIDARG.
    if (wintrust->dwStateAction == WTD_STATEACTION_CLOSE) {
        if (!CloseState(wintrust->hWVTStateData)) return E_INVALIDARG;
        wintrust->hWVTStateData = nullptr;
        return 0;
    }
    if (wintrust->dwStateAction != WTD_STATEACTION_IGNORE && wintrust->dwStateAction != WTD_STATEACTION_VERIFY)
        return E_INVALIDARG;
    if (wintrust->dwUnionChoice != WTD_CHOICE_FILE) return TRUST_E_SUBJECT_FORM_UNKNOWN;
    const WINTRUST_FILE_INFO* file = wintrust->pFile;
    if (!file || file->cbStruct != WINTRUST_FILE_INFO_SIZE) return E_INVALIDARG;

    std::function<void(const std::u16string&)> observer;
    {
        TrustSettings& s = Settings();
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.verifies;
        observer = s.observer;
    }
    // Called from a copy after the lock is released, so an observer may use the Sim functions
    // without deadlock. It runs before the file is read, so changes it makes to the file are seen
    // by the verification.
    if (observer) observer(file->pcwszFilePath ? std::u16string(file->pcwszFilePath) : std::u16string());
    std::string bytes;
    TrustVerdict verdict;
    verdict.result = ReadSubject(*file, &bytes);
    if (verdict.result == 0) verdict = Verify(bytes);
    // A state is made even when reading or verifying failed, so a caller who asked for VERIFY must
    // close it whatever the result.
    if (wintrust->dwStateAction == WTD_STATEACTION_VERIFY)
        wintrust->hWVTStateData = NewState(wintrust, verdict.certificates);
    return verdict.result;
}

// The returned record lives inside the state and is valid until that state is closed or trust is
// reset.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData) {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    for (TrustState& state : s.states)
        if (reinterpret_cast<HANDLE>(&state) == stateData) return &state.data;
    return nullptr;
}

CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* provData, DWORD signerIndex,
                                                    BOOL counterSigner, DWORD counterSignerIndex) {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    for (TrustState& state : s.states) {
        // Finds the owning state by address, so a pointer from a closed state is compared but not
        // read.
        if (&state.data != provData) continue;
        if (signerIndex >= state.data.csSigners) return nullptr;
        CRYPT_PROVIDER_SGNR* signer = &state.data.pasSigners[signerIndex];
        if (!counterSigner) return signer;
        // NewState leaves the counter-signer count at zero, so such requests get null for its
        // states.
        return counterSignerIndex < signer->csCounterSigners ? &signer->pasCounterSigners[counterSignerIndex]
                                                             : nullptr;
    }
    return nullptr;
}

CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD certIndex) {
    TrustSettings& s = Settings();
    std::lock_guard<std::mutex> guard(s.lock);
    for (TrustState& state : s.states) {
        if (&state.signer != signer) continue;
        // The bound is the number of certificates in the verdict, with the signer at 0 and the
        // other carried ones after it.
        return certIndex < signer->csCertChain ? &signer->pasCertChain[certIndex] : nullptr;
    }
    return nullptr;
}
