// Open files of the simulated install, shared by kernel32 handles, the
// run-time library's descriptors and its streams.
#pragma once

#include "platform/win32/internal/Handles.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/types.h"

#include <memory>
#include <string>

namespace ocq::win32 {

class OpenFile : public HandleObject {
public:
    ~OpenFile() override; // closes the host descriptor and leaves the share table
    int hostFd = -1;
    std::string host;
    DWORD access = 0; // GENERIC_READ / GENERIC_WRITE / DELETE
    DWORD share = 0;
    bool append = false;
    bool isDir = false;
};

// Opens (or creates) a file as CreateFileW does; 0 or a Win32 error.
// newAttributes are those a created file gets (with FILE_ATTRIBUTE_ARCHIVE).
// alreadyExisted tells CREATE_ALWAYS / OPEN_ALWAYS callers what they found.
DWORD OpenSimFile(const WCHAR* path, DWORD access, DWORD share, DWORD disposition,
                  DWORD newAttributes, bool allowDirectory, std::shared_ptr<OpenFile>* out,
                  bool* alreadyExisted);

// Attributes as GetFileAttributesW reports them, of a resolved host path.
DWORD AttributesOf(const std::string& host, bool isDir);
FileMeta MetaOf(const std::string& host, bool isDir);
void SetMeta(const std::string& host, const FileMeta& meta);
void ForgetMeta(const std::string& host);
void TouchWrite(const std::string& host);

// Descriptors and streams of the run-time library still open (for the count).
size_t CrtOpenCount();
void CloseAllCrt();

} // namespace ocq::win32
