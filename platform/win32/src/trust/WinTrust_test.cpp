// WinTrust of the simulated install: the OpenSSL back end on the test
// packages (the results agree with `osslsigncode verify`, which the build's
// fixture script runs on the same files), states and helpers, the signer's
// name as crypt32 formats it, and the programmable fake.
#include "platform/win32/fileapi.h"
#include "platform/win32/localmem.h"
#include "platform/win32/testing/PackageFixtures.h"
#include "platform/win32/testing/SimFixture.h"
#include "platform/win32/testing/SimTrust.h"
#include "platform/win32/wintime.h"
#include "platform/win32/wintrust.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace ocq::win32 {
namespace {

// Not const, because WinVerifyTrust takes a plain GUID pointer.
GUID g_verifyV2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;

class Win32Trust : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // The packages' chains have to end at this root. ASSERT stops the test here, since without
        // it each good package would fail as untrusted.
        ASSERT_TRUE(SimAddTrustedRoot(ReadPackageFixture("root.pem")));
    }
    void TearDown() override {
        // Catches a test that verified with WTD_STATEACTION_VERIFY and did not call CloseState. It
        // is checked before the base class tears down.
        EXPECT_EQ(SimTrustStateCount(), 0u);
        SimFixture::TearDown();
    }

    // Verifies C:\pkg\data.dat holding the fixture; keeps the state in state_.
    LONG Verify(const std::string& fixture, HANDLE file = nullptr, DWORD action = WTD_STATEACTION_VERIFY) {
        // An empty fixture name leaves the file as the test prepared it, which the tests of
        // handles, sharing and missing files need.
        if (!fixture.empty()) SimWriteFile(u"C:\\pkg\\data.dat", ReadPackageFixture(fixture));
        WINTRUST_FILE_INFO info{WINTRUST_FILE_INFO_SIZE, u"C:\\pkg\\data.dat", file, nullptr};
        // Starts from zero each time, so a state handle from an earlier call cannot be mistaken
        // for a new one. A state still open at this point would be lost to CloseState.
        data_ = WINTRUST_DATA{};
        data_.cbStruct = WINTRUST_DATA_SIZE;
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &info;
        data_.dwStateAction = action;
        const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &g_verifyV2, &data_);
        // info ends with this function, so the pointer to it is dropped. Closing later works
        // without it.
        data_.pFile = nullptr;
        return result;
    }
    void CloseState() {
        // Reuses the structure that Verify filled, because it holds the handle of the state to
        // close.
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        EXPECT_EQ(WinVerifyTrust(nullptr, &g_verifyV2, &data_), 0);
        EXPECT_EQ(data_.hWVTStateData, nullptr);
    }
    // The signer's subject of the open state, by the helpers.
    std::u16string Signer(DWORD strType = CERT_X500_NAME_STR) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (!cert) return u"<none>";
        // The first call only asks for the size, which includes the terminator, and the second
        // fills the text. The last character is then dropped, so that the comparison does not see
        // the zero.
        const DWORD size = CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &strType, nullptr, 0);
        std::u16string text(size, u'\0');
        EXPECT_EQ(CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &strType, text.data(), size), size);
        text.pop_back();
        return text;
    }

    // Carries the state handle from Verify to Signer and CloseState.
    WINTRUST_DATA data_{};
};

// Covers the verdicts from good to unsigned in one table. A package whose signature parses names
// its signer even when the result is an error, because the certificates are collected before the
// digest and the chain are checked; an unsigned one has none.
TEST_F(Win32Trust, VerifiesTheTestPackagesAsOsslsigncodeDoes) {
    const struct {
        const char* fixture;
        LONG result;
        const char16_t* signer;
    } cases[] = {
        {"good.dat", 0, u"C=JP, O=OCQel Devices, CN=OCQel Devices"},
        {"other.dat", 0, u"C=JP, O=Other Works, CN=Other Works"},
        {"ltd.dat", 0, u"C=JP, O=OCQel Devices Ltd, CN=OCQel Devices Ltd"},
        {"twocn.dat", 0, u"C=JP, CN=OCQel Devices, CN=Someone Else"},
        {"escape.dat", 0, u"C=JP, O=OCQel Devices, CN=OCQel Devices"},
        {"unsigned.dat", TRUST_E_NOSIGNATURE, u"<none>"},
        {"truncated.dat", TRUST_E_NOSIGNATURE, u"<none>"},
        {"altered.dat", TRUST_E_BAD_DIGEST, u"C=JP, O=OCQel Devices, CN=OCQel Devices"},
        {"untrusted.dat", CERT_E_UNTRUSTEDROOT, u"C=JP, O=OCQel Devices, CN=OCQel Devices"},
        {"expired.dat", CERT_E_EXPIRED, u"C=JP, O=OCQel Devices, CN=OCQel Devices"},
        {"tree.cab", TRUST_E_NOSIGNATURE, u"<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Verify(c.fixture), c.result) << c.fixture;
        // An ASSERT, since the helpers and the close below need the handle.
        ASSERT_NE(data_.hWVTStateData, nullptr) << "a verify leaves a state even when it fails";
        EXPECT_EQ(Signer(), c.signer) << c.fixture;
        CloseState();
    }
    // One count for each row: the close calls go through WinVerifyTrust too but are not counted.
    EXPECT_EQ(SimTrustVerifyCount(), std::size(cases));
    // The verifier opened each file by its path and must have let go of it.
    EXPECT_EQ(SimOpenHandleCount(), 0u);
}

TEST_F(Win32Trust, ChecksAtTheInstallsClockWithItsOwnRoots) {
    // The same package that fails as expired in the table passes here, which shows that the dates
    // are held against the simulated clock and not the host's.
    SimSetLocalTime(2004, 6, 1, 12, 0, 0);
    EXPECT_EQ(Verify("expired.dat", nullptr, WTD_STATEACTION_IGNORE), 0) << "valid in 2004";
    SimSetLocalTime(2050, 6, 1, 12, 0, 0);
    EXPECT_EQ(Verify("good.dat", nullptr, WTD_STATEACTION_IGNORE), CERT_E_EXPIRED);
    // Back to a date at which the package is valid, so the next failure can only come from the
    // missing root and not from expiry.
    SimSetLocalTime(2010, 6, 1, 12, 0, 0);
    SimClearTrustedRoots();
    EXPECT_EQ(Verify("good.dat", nullptr, WTD_STATEACTION_IGNORE), CERT_E_UNTRUSTEDROOT);
    // Text that is neither PEM nor DER is refused and adds nothing.
    EXPECT_FALSE(SimAddTrustedRoot("not a certificate"));
    EXPECT_EQ(data_.hWVTStateData, nullptr) << "no state without WTD_STATEACTION_VERIFY";
}

TEST_F(Win32Trust, ReadsThroughTheCallersHandleAndRefusesBadRequests) {
    SimWriteFile(u"C:\\pkg\\data.dat", ReadPackageFixture("good.dat"));
    // Read access with read sharing, so the verifier could also open the path. Passing the handle
    // exercises the other branch of ReadSubject.
    HANDLE file = CreateFileW(u"C:\\pkg\\data.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The path alone cannot be opened while the file is held without write
    // sharing... (the verifier opens for reading only, which it may).
    EXPECT_EQ(Verify("", file), 0);
    // The state holds its own copies of the certificates and does not need the file, so the order
    // of these two calls is free.
    CloseState();
    CloseHandle(file);
    // Held for writing without any sharing, which serves two checks: the handle itself lacks read
    // access, and the path cannot be opened beside it.
    HANDLE writeOnly = CreateFileW(u"C:\\pkg\\data.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(Verify("", writeOnly, WTD_STATEACTION_IGNORE), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Verify("", nullptr, WTD_STATEACTION_IGNORE), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION))
        << "the path is opened sharing reads only, and a writer holds it";
    CloseHandle(writeOnly);
    // At 25 bytes the text is shorter than the 36 of a cabinet's fixed header, so the length check
    // already refuses it. The result differs from that of an unsigned cabinet.
    SimWriteFile(u"C:\\pkg\\data.dat", "plain text, not a cabinet");
    EXPECT_EQ(Verify("", nullptr, WTD_STATEACTION_IGNORE), TRUST_E_SUBJECT_FORM_UNKNOWN);
    DeleteFileW(u"C:\\pkg\\data.dat");
    EXPECT_EQ(Verify("", nullptr, WTD_STATEACTION_IGNORE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // Built by hand, because the helper above always fills in correct sizes and the right action.
    // Each request below is wrong in one respect.
    WINTRUST_FILE_INFO info{WINTRUST_FILE_INFO_SIZE, u"C:\\pkg\\data.dat", nullptr, nullptr};
    WINTRUST_DATA data{};
    data.cbStruct = WINTRUST_DATA_SIZE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    GUID other = g_verifyV2;
    // One changed bit is enough to make it another action. The action is checked before the data,
    // so the wrong id decides the result.
    other.Data1 ^= 1;
    EXPECT_EQ(WinVerifyTrust(nullptr, &other, &data), TRUST_E_PROVIDER_UNKNOWN);
    data.cbStruct = sizeof(WINTRUST_DATA);
    EXPECT_EQ(WinVerifyTrust(nullptr, &g_verifyV2, &data), E_INVALIDARG) << "the 64-bit host's size";
    // Put right again, so that the following failure comes from the file record's size alone.
    data.cbStruct = WINTRUST_DATA_SIZE;
    info.cbStruct = sizeof(info);
    EXPECT_EQ(WinVerifyTrust(nullptr, &g_verifyV2, &data), E_INVALIDARG);
    // An address that was never a state. The helper compares it without reading it, so the call
    // returns null and does not crash.
    EXPECT_EQ(WTHelperProvDataFromStateData(reinterpret_cast<HANDLE>(0x1234)), nullptr);
}

TEST_F(Win32Trust, TheFakeAnswersWhatItIsGiven) {
    // An empty certificate gives a verdict without a signer, while the result is passed on as it
    // is. The file must still exist, since it is read before the fake is asked.
    SimUseTrustFake({TRUST_E_PROVIDER_UNKNOWN, ""});
    EXPECT_EQ(Verify("unsigned.dat"), TRUST_E_PROVIDER_UNKNOWN);
    EXPECT_EQ(Signer(), u"<none>");
    CloseState();
    // The fake accepts PEM, and the package is unsigned, so both the success and the signer can
    // only come from the fake.
    SimUseTrustFake({0, ReadPackageFixture("root.pem")});
    EXPECT_EQ(Verify("unsigned.dat"), 0);
    EXPECT_EQ(Signer(), u"C=JP, O=OCQel Test, CN=OCQel Test Root CA");
    CloseState();
    // The same package fails again once OpenSSL decides.
    SimUseOpenSslTrust();
    EXPECT_EQ(Verify("unsigned.dat", nullptr, WTD_STATEACTION_IGNORE), TRUST_E_NOSIGNATURE);
}

// A certificate made here, for the name formats.
std::string MakeCertificate(const std::vector<std::tuple<const char*, const char*, int>>& entries) {
    // Builds a self-signed certificate from triples of field, value and set. A set of 0 starts a
    // new relative name and -1 joins the previous one; the position -1 appends, so the entries
    // keep the order given.
    X509* cert = X509_new();
    X509_NAME* name = X509_get_subject_name(cert);
    for (const auto& [field, value, set] : entries)
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                   -1, set);
    // The encoded version counts from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the name, the dates and the key set above.
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    // i2d_X509 allocates the buffer when given a null pointer, and it is released after the copy.
    const int n = i2d_X509(cert, &der);
    std::string out(reinterpret_cast<char*>(der), size_t(n));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
}

TEST(Win32CertNames, FormatsNamesAsCrypt32) {
    // Each entry exercises one rule: a comma that forces quotes, two units in one relative name,
    // spaces at the ends with an inner quote, and a repeated common name outside ASCII.
    std::string der = MakeCertificate({{"C", "JP", 0},
                                       {"O", "Acme, Inc.", 0},
                                       {"OU", "Tools", 0},
                                       {"OU", "Drivers", -1}, // one relative name with the previous
                                       {"CN", " Quote\"d ", 0},
                                       {"CN", "日本語", 0}});
    CERT_CONTEXT context{X509_ASN_ENCODING, reinterpret_cast<BYTE*>(der.data()), DWORD(der.size()), nullptr, nullptr};
    auto name = [&](DWORD type, void* para) {
        WCHAR buffer[200];
        CertGetNameStringW(&context, type, 0, para, buffer, 200);
        return std::u16string(buffer);
    };
    // Variables and not constants, because the RDN type takes the address of its format flags.
    DWORD x500 = CERT_X500_NAME_STR, reversed = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
          simple = CERT_SIMPLE_NAME_STR, oid = CERT_OID_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG;
    // The comma puts Acme, Inc. in quotes, the shared set joins the units with a plus, and the
    // inner quote of the first common name is doubled.
    const std::u16string expected = u"C=JP, O=\"Acme, Inc.\", OU=Tools + OU=Drivers, CN=\" Quote\"\"d \", CN=日本語";
    EXPECT_EQ(name(CERT_NAME_RDN_TYPE, &x500), expected);
    EXPECT_EQ(name(CERT_NAME_RDN_TYPE, &reversed),
              u"CN=日本語, CN=\" Quote\"\"d \", OU=Drivers + OU=Tools, O=\"Acme, Inc.\", C=JP");
    // The simple form drops the keys but keeps separators and quotes.
    EXPECT_EQ(name(CERT_NAME_RDN_TYPE, &simple), u"JP, \"Acme, Inc.\", Tools + Drivers, \" Quote\"\"d \", 日本語");
    // Compared by its first 24 characters, which reach into the second value and so cover the
    // dotted keys, the semicolon and the opening quote.
    EXPECT_EQ(name(CERT_NAME_RDN_TYPE, &oid).substr(0, 24), u"2.5.4.6=JP; 2.5.4.10=\"Ac");
    // Of the two common names the first is returned, and the attribute form adds no quotes
    // although the value has spaces at its ends.
    EXPECT_EQ(name(CERT_NAME_ATTR_TYPE, const_cast<char*>(szOID_COMMON_NAME)), u" Quote\"d ");
    EXPECT_EQ(name(CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr), u" Quote\"d ");
    EXPECT_EQ(name(CERT_NAME_EMAIL_TYPE, nullptr), u"");
    // Sizes: the terminator counts; a short buffer gets what fits.
    EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_RDN_TYPE, 0, &x500, nullptr, 0), expected.size() + 1);
    WCHAR shortBuffer[5];
    // Room for 4 characters and the terminator, so the text is cut after the first attribute and
    // the result counts the zero.
    EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_RDN_TYPE, 0, &x500, shortBuffer, 5), 5u);
    EXPECT_EQ(std::u16string(shortBuffer), u"C=JP");
    // No certificate gives an empty text, whose size is the terminator alone.
    EXPECT_EQ(CertGetNameStringW(nullptr, CERT_NAME_RDN_TYPE, 0, &x500, nullptr, 0), 1u);

    HLOCAL block = LocalAlloc(LPTR, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<char*>(block)[63], 0);
    EXPECT_EQ(SimLocalAllocCount(), 1u);
    EXPECT_EQ(LocalFree(block), nullptr);
    // The address of a stack variable was not handed out by LocalAlloc, so it comes back unchanged
    // as the sign of failure and is not passed to free.
    int local = 0;
    EXPECT_EQ(LocalFree(&local), &local) << "not a local block";
    EXPECT_EQ(SimLocalAllocCount(), 0u);
}

} // namespace
} // namespace ocq::win32
