// WinTrust inside the stand-in: the OpenSSL verification of a signed
// cabinet, and the install's trust settings.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ocq::win32 {

struct TrustVerdict {
    LONG result = 0;
    // The signer's certificate first, then the others the signature
    // carries (DER); empty when no signer could be decoded.
    std::vector<std::string> certificates;
};

// Verifies an Authenticode-signed cabinet against the trusted roots (DER) at
// the given time (seconds since 1970, UTC).
TrustVerdict VerifySignedCabinet(const std::string& file, const std::vector<std::string>& rootsDer,
                                 int64_t unixTime);

// A certificate in PEM or DER as DER; empty when it does not decode.
std::string CertificateDer(const std::string& certificate);

// Back to the install's defaults (SimInstall): no roots, the OpenSSL back end.
void ResetTrust();

} // namespace ocq::win32
