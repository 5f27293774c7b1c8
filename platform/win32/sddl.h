// Security descriptors of the Win32 stand-in, written in the security
// descriptor definition language (advapi32's ConvertStringSecurity...).
//
// The subset the simulated install enforces: a DACL ("D:" with the flags P
// and AI) of allow (A) and deny (D) entries with the inheritance flags OI, CI,
// IO and NP, the rights FA, FR, FW, FX, GA, GR, GW, GX, SD or a hexadecimal
// mask, for SY, BA, BU, AU, WD or IU; an owner ("O:") and group ("G:") of
// those are accepted and not kept. A folder created with such a descriptor
// (CreateDirectoryW's SECURITY_ATTRIBUTES) passes its inheritable entries to
// everything created inside; files and folders without one anywhere above
// them are open to every user.
#pragma once

#include "platform/win32/localmem.h"
#include "platform/win32/types.h"

#define SDDL_REVISION_1 1
typedef PVOID PSECURITY_DESCRIPTOR;

// The 32-bit program's SECURITY_ATTRIBUTES is 12 bytes; CreateDirectoryW
// refuses other sizes (ERROR_INVALID_PARAMETER).
#define SECURITY_ATTRIBUTES_SIZE 12

// The descriptor in memory from LocalAlloc (free it with LocalFree), and its
// size; FALSE with ERROR_INVALID_PARAMETER for text outside the subset or a
// revision other than 1.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size);
