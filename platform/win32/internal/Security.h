// Security descriptors inside the stand-in: the parsed DACL that
// ConvertStringSecurityDescriptorToSecurityDescriptorW hands out, and the
// access check of the file routines.
#pragma once

#include "platform/win32/testing/SimSecurity.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ocq::win32 {

constexpr uint32_t kDescriptorMagic = 0x53444443; // "CDDS"
constexpr int kMaxAces = 16;

enum SimTrustee : uint32_t { kSystem = 1, kAdministrators = 2, kUsers = 4, kAuthenticated = 8, kEveryone = 16, kInteractive = 32 };

struct SimAce {
    uint8_t deny;
    uint8_t flags; // OBJECT_INHERIT 1, CONTAINER_INHERIT 2, NO_PROPAGATE 4, INHERIT_ONLY 8
    uint32_t mask;
    uint32_t trustee;
};

// The self-relative form in LocalAlloc memory (a plain record).
struct SimDescriptor {
    uint32_t magic;
    uint32_t isProtected;
    uint32_t aceCount;
    SimAce aces[kMaxAces];
};

// Rights the file routines ask for.
constexpr DWORD kReadData = 0x0001;
constexpr DWORD kWriteData = 0x0002;        // FILE_ADD_FILE on a folder
constexpr DWORD kAddSubdirectory = 0x0004;
constexpr DWORD kDeleteChild = 0x0040;
constexpr DWORD kWriteAttributes = 0x0100;
constexpr DWORD kDelete = 0x00010000;

// 0 when the process (or the thread's SimRunAs) holds the rights on the
// object at the host path, else ERROR_ACCESS_DENIED.
DWORD CheckAccess(const std::string& host, bool isDir, DWORD rights);
// Deleting or renaming needs DELETE on the object or FILE_DELETE_CHILD on
// its folder.
DWORD CheckDeleteAccess(const std::string& host, bool isDir);
// The descriptor of a SECURITY_ATTRIBUTES (null: none); false for a record
// of the wrong size or a descriptor the stand-in did not make.
bool DescriptorOf(const SECURITY_ATTRIBUTES* attributes, std::shared_ptr<const SimDescriptor>* out);
// Keeps a new folder's descriptor.
void SetDescriptor(const std::string& host, std::shared_ptr<const SimDescriptor> descriptor);

// The token the calling thread acts with (its SimRunAs, else the process's):
// what a process it starts is given.
SimToken CallerToken();

// SimInstall's default: the elevated administrator.
void ResetSecurity();

} // namespace ocq::win32
