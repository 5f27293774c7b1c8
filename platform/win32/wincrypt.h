// Certificates of the Win32 stand-in (crypt32): the certificate context that
// the trust provider hands out, and its names as strings.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

typedef void* HCERTSTORE;
struct _CERT_INFO;
typedef struct _CERT_INFO* PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded; // DER
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo; // not decoded by the stand-in (null)
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// CertGetNameStringW types.
#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2           // pvTypePara: DWORD* string type and flags
#define CERT_NAME_ATTR_TYPE 3          // pvTypePara: the attribute's OID (char*)
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_ISSUER_FLAG 0x1

// String types of an RDN name (CertNameToStr).
#define CERT_SIMPLE_NAME_STR 1 // values only
#define CERT_OID_NAME_STR 2    // "2.5.4.3=value"
#define CERT_X500_NAME_STR 3   // "CN=value"
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"

// The certificate's subject (or issuer, with CERT_NAME_ISSUER_FLAG) as text.
// The X.500 form lists the relative names in the order the certificate
// encodes them, "CN=a, O=b, C=JP", the values of one relative name joined
// by " + ", and quotes a value that holds , + = " < > # ; or a line break, or
// starts or ends with a space (a quote inside doubled). Answers the
// characters written with the terminator (a short buffer gets as much as
// fits), or the size needed when the buffer is null or its size 0; 1 (an
// empty string) when there is no such name.
DWORD CertGetNameStringW(PCCERT_CONTEXT certContext, DWORD type, DWORD flags, void* typePara,
                         LPWSTR nameString, DWORD nameStringSize);
