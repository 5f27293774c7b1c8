// WinTrust of the simulated install (test hooks): the machine's trusted
// roots, the programmable fake that can stand in for the OpenSSL back end,
// and what the tests observe of the calls.
#pragma once

#include "platform/win32/testing/SimulatedWindows.h"

#include <functional>
#include <string>

namespace ocq::win32 {

// Adds a certificate (PEM or DER) to the install's trusted roots; false when
// it cannot be decoded. SimInstall starts with none.
bool SimAddTrustedRoot(const std::string& certificate);
void SimClearTrustedRoots();

// The fake answers every verify with its result and hands out its signer
// certificate (PEM or DER; empty: a state without signers).
struct SimTrustFake {
    LONG result = 0;
    std::string signerCertificate;
};
void SimUseTrustFake(const SimTrustFake& fake);
// Back to the OpenSSL back end (SimInstall's choice).
void SimUseOpenSslTrust();

// Verifications asked for (any state action but close) since SimInstall.
size_t SimTrustVerifyCount();
// Called at the start of each verification with the file's path, on the
// caller's thread (null removes it).
void SimSetTrustObserver(std::function<void(const std::u16string& path)> observer);
// Trust states handed out and not yet closed.
size_t SimTrustStateCount();

// Blocks of LocalAlloc not yet freed.
size_t SimLocalAllocCount();

} // namespace ocq::win32
