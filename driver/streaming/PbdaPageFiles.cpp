// The PBDA service's page files: MMI pages, assets and the diagnostics
// pages, read from the directories its settings name.
#include "driver/streaming/PbdaService.h"

#include "driver/frame/os/WideString.h"
#include "driver/frame/registry/Registry.h"

namespace {

// The directory settings: at most 99 characters. The registry refuses a
// string whose stored bytes (UTF-16 with its terminator) and one more do
// not fit the buffer, so the buffer has room for 99 stored characters; a
// longer directory is refused, never cut (a cut one names another folder).
constexpr ULONG DIRECTORY_CHARS = 99;
constexpr ULONG DIRECTORY_BUFFER = (DIRECTORY_CHARS + 1) * sizeof(WCHAR) + 1;
constexpr ULONG PATH_CHARS = 260;

const WCHAR kImagesFolder[] = u"Images\\";

// A plain file name: not empty, no separator, drive or stream colon, no "..".
bool IsPlainName(PCWSTR name) {
    if (!*name) return false;
    for (PCWSTR p = name; *p; ++p) {
        if (*p == u'\\' || *p == u'/' || *p == u':') return false;
        if (p[0] == u'.' && p[1] == u'.') return false;
    }
    return true;
}

// A plain name, or a plain name under "Images\".
bool IsSafePageName(PCWSTR name) {
    if (WideStartsWithNoCase(name, kImagesFolder)) return IsPlainName(name + WideLength(kImagesFolder));
    return IsPlainName(name);
}

} // namespace

ULONG CPbdaService::ReadPageFile(PCWSTR name, PVOID buffer, ULONG size) {
    return ReadFileOf("CNMCMLFile", name, buffer, size);
}

ULONG CPbdaService::ReadMcmlFile(PCWSTR name, PVOID buffer, ULONG size) {
    return ReadFileOf("MCMLFilePath", name, buffer, size);
}

ULONG CPbdaService::ReadFileOf(PCSTR directorySetting, PCWSTR name, PVOID buffer, ULONG size) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || !name || !m_registry || !IsSafePageName(name)) return 0;
    char directory[DIRECTORY_BUFFER] = {};
    m_registry->ReadString(directorySetting, directory, sizeof(directory), m_subkey, "");
    directory[DIRECTORY_BUFFER - 1] = 0;
    if (!directory[0] || BoundedLength(directory, DIRECTORY_CHARS) > DIRECTORY_CHARS) return 0;

    // directory + name, at most 260 characters.
    WCHAR path[PATH_CHARS + 1];
    ULONG length = 0;
    for (ULONG i = 0; directory[i]; ++i) path[length++] = (WCHAR)(UCHAR)directory[i];
    for (PCWSTR p = name; *p; ++p) {
        if (length == PATH_CHARS) return 0;
        path[length++] = *p;
    }
    path[length] = 0;

    UNICODE_STRING widePath;
    widePath.Buffer = path;
    widePath.Length = (USHORT)(length * sizeof(WCHAR));
    widePath.MaximumLength = (USHORT)(widePath.Length + sizeof(WCHAR));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &widePath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE file = nullptr;
    NTSTATUS status = ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (!NT_SUCCESS(status)) return 0;
    ULONG result = 0;
    if (!buffer) {
        FILE_STANDARD_INFORMATION info;
        RtlZeroMemory(&info, sizeof(info));
        status = ZwQueryInformationFile(file, &io, &info, sizeof(info), FileStandardInformation);
        if (NT_SUCCESS(status) && info.EndOfFile.QuadPart > 0 && info.EndOfFile.QuadPart <= PBDA_MAX_PAGE_BYTES)
            result = (ULONG)info.EndOfFile.QuadPart;
    } else if (size) {
        LARGE_INTEGER offset;
        offset.QuadPart = 0;
        status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, size, &offset, nullptr);
        if (NT_SUCCESS(status)) result = (ULONG)(io.Information < size ? io.Information : size);
    }
    ZwClose(file);
    return result;
}

PWSTR CPbdaService::LoadPage(bool mcml, PCWSTR name) {
    const ULONG size = mcml ? ReadMcmlFile(name, nullptr, 0) : ReadPageFile(name, nullptr, 0);
    if (!size) return nullptr;
    // Room for the text as whole characters and a terminator.
    const ULONG chars = size / sizeof(WCHAR);
    PWSTR text = WideAllocate(chars);
    if (!text) return nullptr;
    const ULONG bytes = chars * sizeof(WCHAR);
    const ULONG read = mcml ? ReadMcmlFile(name, text, bytes) : ReadPageFile(name, text, bytes);
    text[read / sizeof(WCHAR)] = 0;
    return text;
}
