// WinTrust of the Win32 stand-in: Authenticode verification of a signed
// cabinet, and the helpers that reach its signer's certificate.
//
// The simulated install verifies with OpenSSL: the PKCS#7 signature in the
// cabinet's reserved header area, the Authenticode digest of the cabinet
// recomputed, the signer's chain up to a root the install trusts, at the
// install's wall-clock time, without revocation checks. Tests may put a
// programmable fake in its place (platform/win32/testing/SimTrust.h).
#pragma once

#include "platform/win32/wincrypt.h"

// Results (HRESULT values) WinVerifyTrust answers besides 0 (trusted).
#define TRUST_E_PROVIDER_UNKNOWN ((LONG)0x800B0001L)
#define TRUST_E_ACTION_UNKNOWN ((LONG)0x800B0002L)
#define TRUST_E_SUBJECT_FORM_UNKNOWN ((LONG)0x800B0003L)
#define TRUST_E_NOSIGNATURE ((LONG)0x800B0100L)
#define CERT_E_EXPIRED ((LONG)0x800B0101L)
#define CERT_E_UNTRUSTEDROOT ((LONG)0x800B0109L)
#define CERT_E_CHAINING ((LONG)0x800B010AL)
#define TRUST_E_FAIL ((LONG)0x800B010BL)
#define TRUST_E_CERT_SIGNATURE ((LONG)0x80096004L)
#define TRUST_E_BAD_DIGEST ((LONG)0x80096010L)
#define NTE_BAD_SIGNATURE ((LONG)0x80090006L)
#define NTE_BAD_ALGID ((LONG)0x80090008L)
#define HRESULT_FROM_WIN32(x) ((LONG)(x) <= 0 ? (LONG)(x) : (LONG)(((x) & 0x0000FFFF) | 0x80070000))

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}: Authenticode's generic verify.
#define WINTRUST_ACTION_GENERIC_VERIFY_V2 \
    { 0x00AAC56B, 0xCD44, 0x11D0, { 0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE } }

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_UI_NOBAD 3
#define WTD_UI_NOGOOD 4

#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001

#define WTD_CHOICE_FILE 1
#define WTD_CHOICE_CATALOG 2
#define WTD_CHOICE_BLOB 3
#define WTD_CHOICE_SIGNER 4
#define WTD_CHOICE_CERT 5

#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002

// The file to verify: by path, or by an open handle (which is read from;
// the path is then only its name). The 32-bit program's record is 16 bytes.
typedef struct WINTRUST_FILE_INFO_ {
    DWORD cbStruct;
    LPCWSTR pcwszFilePath;
    HANDLE hFile; // null or INVALID_HANDLE_VALUE: open the path
    GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;
#define WINTRUST_FILE_INFO_SIZE 16

// The 32-bit program's record is 48 bytes (without the signature settings
// of later systems); other sizes are refused with E_INVALIDARG.
typedef struct _WINTRUST_DATA {
    DWORD cbStruct;
    LPVOID pPolicyCallbackData;
    LPVOID pSIPClientData;
    DWORD dwUIChoice;
    DWORD fdwRevocationChecks;
    DWORD dwUnionChoice;
    union {
        WINTRUST_FILE_INFO* pFile;
        void* pCatalog;
        void* pBlob;
        void* pSgnr;
        void* pCert;
    };
    DWORD dwStateAction;
    HANDLE hWVTStateData; // set by a verify with WTD_STATEACTION_VERIFY
    WCHAR* pwszURLReference;
    DWORD dwProvFlags;
    DWORD dwUIContext;
} WINTRUST_DATA, *PWINTRUST_DATA;
#define WINTRUST_DATA_SIZE 48

typedef struct _CRYPT_PROVIDER_CERT {
    DWORD cbStruct;
    PCCERT_CONTEXT pCert;
    BOOL fCommercial;
    BOOL fTrustedRoot;
    BOOL fSelfSigned;
    BOOL fTestCert;
    DWORD dwRevokedReason;
    DWORD dwConfidence;
    DWORD dwError;
} CRYPT_PROVIDER_CERT, *PCRYPT_PROVIDER_CERT;

typedef struct _CRYPT_PROVIDER_SGNR {
    DWORD cbStruct;
    FILETIME sftVerifyAsOf;
    DWORD csCertChain;
    CRYPT_PROVIDER_CERT* pasCertChain; // the signer's certificate first
    DWORD dwSignerType;
    void* psSigner;
    DWORD dwError;
    DWORD csCounterSigners;
    struct _CRYPT_PROVIDER_SGNR* pasCounterSigners;
    void* pChainContext;
} CRYPT_PROVIDER_SGNR, *PCRYPT_PROVIDER_SGNR;

typedef struct _CRYPT_PROVIDER_DATA {
    DWORD cbStruct;
    WINTRUST_DATA* pWintrustData;
    BOOL fOpenedFile;
    HWND hWndParent;
    GUID* pgActionID;
    DWORD dwError;
    DWORD csSigners;
    CRYPT_PROVIDER_SGNR* pasSigners;
} CRYPT_PROVIDER_DATA, *PCRYPT_PROVIDER_DATA;

// window: INVALID_HANDLE_VALUE (no user interface) or a window; the stand-in
// shows nothing either way. Answers 0 when the file is trusted, else one of
// the results above (HRESULT_FROM_WIN32 of the error when the file cannot be
// read). With WTD_STATEACTION_VERIFY the record's hWVTStateData receives the
// state (even when verification fails), which a call with
// WTD_STATEACTION_CLOSE frees.
LONG WinVerifyTrust(HWND window, GUID* actionId, LPVOID data);

// The provider data of a state; null for an unknown state.
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData);
// Null when there is no such signer (or counter-signer).
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* provData, DWORD signerIndex,
                                                    BOOL counterSigner, DWORD counterSignerIndex);
CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD certIndex);
