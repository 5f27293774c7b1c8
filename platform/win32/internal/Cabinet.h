// Cabinet.dll's decompressor inside the stand-in: the FDI entry points drive
// one reader per cabinet, which finds the members and produces their data.
// Readers: libmspack (real cabinets) and the scripted one of the tests.
#pragma once

#include "platform/win32/fdi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ocq::win32 {

// The caller's callbacks, as FDICreate received them.
struct FdiCallbacks {
    PFNALLOC alloc;
    PFNFREE free;
    PFNOPEN open;
    PFNREAD read;
    PFNWRITE write;
    PFNCLOSE close;
    PFNSEEK seek;
};

struct CabHeader {
    std::string nextCabinet;
    std::string nextDisk;
    std::string previousCabinet;
    std::string previousDisk;
    USHORT setID = 0;
    USHORT iCabinet = 0;
    LONG length = 0;
    USHORT folders = 0;
    bool reserve = false;
};

struct CabMember {
    std::string name; // as stored
    ULONG size = 0;
    USHORT date = 0, time = 0, attribs = 0;
    USHORT iFolder = 0;
    bool continuedFromPrevious = false;
    bool continuedToNext = false;
};

// The data of a member goes to the sink; false from the sink stops the
// extraction with FDIERROR_TARGET_FILE.
using CabSink = std::function<bool(const void* data, size_t size)>;

class CabReader {
public:
    virtual ~CabReader() = default;
    virtual const CabHeader& Header() const = 0;
    virtual const std::vector<CabMember>& Members() const = 0;
    // 0 or an FDIERROR.
    virtual int Extract(size_t member, const CabSink& sink) = 0;
    // Joins the next cabinet of the set (full path) for a member that
    // continues there; 0 or an FDIERROR.
    virtual int JoinNext(const std::string& path) = 0;
};

// Opens a cabinet through the callbacks: 0 and the reader, or an FDIERROR.
int OpenMspackReader(const FdiCallbacks& io, const std::string& path,
                     std::unique_ptr<CabReader>* out);
// The scripted reader when a script names this cabinet (null otherwise).
int OpenScriptedReader(const FdiCallbacks& io, const std::string& path, const std::string& name,
                       std::unique_ptr<CabReader>* out, bool* scripted);
// Reads a cabinet's fixed header through the callbacks (position 0): 0 or
// FDIERROR_NOT_A_CABINET / FDIERROR_UNKNOWN_CABINET_VERSION.
int ReadCabinetHeader(const FdiCallbacks& io, INT_PTR hf, FDICABINETINFO* info);

// Registers Cabinet.dll in the module table (SimInstall does) and forgets
// the scripts.
void RegisterCabinetModule();

} // namespace ocq::win32
