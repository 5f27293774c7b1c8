// Basic kernel types of the Windows kernel stand-in.
//
// Windows is LLP64 with 16-bit wide characters; Linux is LP64 with a 32-bit
// wchar_t. ULONG/LONG are therefore pinned to 32 bits and WCHAR is char16_t
// (wide literals are written u"..."). Sizes that driver code relies on are
// checked by static_assert at the end of this header.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
typedef uint8_t UCHAR, *PUCHAR;
typedef uint8_t BYTE, *PBYTE;
// Same underlying type as UCHAR and BYTE, so overloads cannot tell them apart. It can hold 0 to
// 255, so test it for non-zero instead of comparing it with TRUE.
typedef uint8_t BOOLEAN, *PBOOLEAN;
typedef char CHAR, *PCHAR;
typedef const char* PCSTR;
typedef char16_t WCHAR, *PWCHAR, *PWSTR;
typedef const char16_t* PCWSTR;
typedef uint16_t USHORT, *PUSHORT;
typedef int16_t SHORT, *PSHORT;
typedef uint32_t ULONG, *PULONG;
typedef int32_t LONG, *PLONG;
typedef uint32_t DWORD, *PDWORD;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint64_t ULONGLONG, *PULONGLONG;
typedef int64_t LONGLONG, *PLONGLONG;
typedef uint64_t ULONG64, *PULONG64;
typedef int64_t LONG64, *PLONG64;
// Wide enough for a pointer on x64. A pointer cast to ULONG instead would lose its upper 32 bits.
typedef uint64_t ULONG_PTR, *PULONG_PTR;
typedef int64_t LONG_PTR, *PLONG_PTR;
typedef uint64_t SIZE_T, *PSIZE_T;
typedef uint64_t KAFFINITY;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
// Signed on purpose: codes with the top bit set become negative, which is what NT_SUCCESS tests.
typedef LONG NTSTATUS;
typedef UCHAR KIRQL, *PKIRQL;
typedef CHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef ULONG ACCESS_MASK;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define IN
#define OUT
#define OPTIONAL
#define NTAPI
#define NTKERNELAPI
#define FASTCALL

// The cast matters: as an unsigned value 0xC0000001 would pass the >= 0 test, but as a LONG it is
// -1073741823 and fails. Warnings (0x8...) fail too, while positive codes such as STATUS_TIMEOUT
// count as success.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)

// The views share the same 8 bytes. LowPart comes first, which matches QuadPart only on a
// little-endian machine. HighPart carries the sign: QuadPart = -1 reads as LowPart 0xFFFFFFFF and
// HighPart -1.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    // The unnamed copy lets code write t.LowPart as well as t.u.LowPart. Unnamed structs are a
    // compiler extension in C++.
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        // Unsigned, unlike in LARGE_INTEGER, so a set top bit means a large value and not a
        // negative one.
        ULONG HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

// Link embedded in the structure it chains. Lists are circular: an empty head points to itself
// both ways, so insertion and removal need no null checks. CONTAINING_RECORD leads from a link
// back to its owner.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _UNICODE_STRING {
    // Counts bytes, not characters: u"abc" has Length 6. Sixteen bits limit a string to 32767
    // characters, and code must not rely on a terminator after them.
    USHORT Length;        // in bytes, without a terminator
    USHORT MaximumLength; // in bytes
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes without padding.
typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// Expands to the operator above, so it works on GUID objects or references, not on pointers to
// them.
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualGUIDAligned(a, b) ((a) == (b))

// Processor modes.
#define KernelMode ((KPROCESSOR_MODE)0)
#define UserMode ((KPROCESSOR_MODE)1)

// Interrupt request levels.
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define HIGH_LEVEL 31

// The result is a signed LONG, whereas offsetof itself yields an unsigned size_t.
#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// The PCHAR cast makes the subtraction count bytes: a field at offset 8 found at 0x1008 gives an
// owner at 0x1000. The address must point to that very field inside a real object of the type, as
// nothing checks it.
#define CONTAINING_RECORD(address, type, field) \
    ((type*)((PCHAR)(address) - offsetof(type, field)))
// Works on true arrays only. For a pointer it would divide the pointer's size by the element's
// size and give a wrong count.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define RTL_NUMBER_OF(a) ARRAYSIZE(a)
#define UNREFERENCED_PARAMETER(P) ((void)(P))

// Status codes used by the stand-ins and the driver.
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
// Equal to STATUS_SUCCESS. A wait for any of several objects adds the index of the object that
// ended it, so the third object gives 2.
#define STATUS_WAIT_0 ((NTSTATUS)0x00000000L)
#define STATUS_WAIT_1 ((NTSTATUS)0x00000001L)
#define STATUS_WAIT_63 ((NTSTATUS)0x0000003FL)
#define STATUS_ABANDONED_WAIT_0 ((NTSTATUS)0x00000080L)
#define STATUS_USER_APC ((NTSTATUS)0x000000C0L)
#define STATUS_KERNEL_APC ((NTSTATUS)0x00000100L)
#define STATUS_ALERTED ((NTSTATUS)0x00000101L)
// Positive, so NT_SUCCESS accepts it. Code that waits with a timeout has to compare with this
// value explicitly.
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
// Also a success code by NT_SUCCESS. The dispatcher uses it as the wait status of a thread whose
// wait nobody has satisfied yet.
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_REPARSE ((NTSTATUS)0x00000104L)
#define STATUS_MORE_ENTRIES ((NTSTATUS)0x00000105L)
// Has the top bit set, so NT_SUCCESS rejects it although it is a warning and not an error code.
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_NO_MORE_FILES ((NTSTATUS)0x80000006L)
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001AL)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003L)
#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)
#define STATUS_ACCESS_VIOLATION ((NTSTATUS)0xC0000005L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_NO_SUCH_FILE ((NTSTATUS)0xC000000FL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_END_OF_FILE ((NTSTATUS)0xC0000011L)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#define STATUS_IO_DEVICE_ERROR ((NTSTATUS)0xC0000185L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_INVALID_PARAMETER_1 ((NTSTATUS)0xC00000EFL)
#define STATUS_INVALID_PARAMETER_2 ((NTSTATUS)0xC00000F0L)
#define STATUS_INVALID_PARAMETER_3 ((NTSTATUS)0xC00000F1L)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_DEVICE_REMOVED ((NTSTATUS)0xC00002B6L)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_INVALID_BUFFER_SIZE ((NTSTATUS)0xC0000206L)
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)
#define STATUS_NO_MATCH ((NTSTATUS)0xC0000272L)
#define STATUS_PROPSET_NOT_FOUND ((NTSTATUS)0xC0000230L)
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)

static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4, "LLP64 ULONG/LONG are 32-bit");
static_assert(sizeof(WCHAR) == 2, "WCHAR is 16-bit");
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER layout");
// 2 + 2 bytes of lengths, 4 of padding and an 8-byte pointer. A 32-bit build stops here.
static_assert(sizeof(UNICODE_STRING) == 16, "UNICODE_STRING x64 layout");
static_assert(sizeof(LIST_ENTRY) == 16, "LIST_ENTRY x64 layout");
static_assert(sizeof(GUID) == 16, "GUID layout");

// Objects declared here and defined by the area that owns them, so that any
// header may pass pointers to them.
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;
typedef struct _MDL MDL, *PMDL;
typedef struct _KTHREAD KTHREAD, *PKTHREAD, *PRKTHREAD;
// Same structure as KTHREAD, so the two pointer types mix without a cast. The same holds for
// EPROCESS and KPROCESS below.
typedef struct _KTHREAD ETHREAD, *PETHREAD;
typedef struct _KPROCESS KPROCESS, *PKPROCESS, *PRKPROCESS;
typedef struct _KPROCESS EPROCESS, *PEPROCESS;
typedef struct _OBJECT_TYPE OBJECT_TYPE, *POBJECT_TYPE;
