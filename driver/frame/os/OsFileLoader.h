// Reads the start of a file into a caller's buffer.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class COsFileLoader : public CPoolObject {
public:
    COsFileLoader() = default;
    ~COsFileLoader() override = default;

    // RES_INVALID_ARG for a null path or buffer, a length outside 1 to 500000, or a call
    // above PASSIVE_LEVEL. Opens the existing file (read, shared for reading,
    // synchronous), reads up to length bytes from its start and closes it.
    // A failing name conversion, open, read or close returns that NTSTATUS
    // unchanged (cast to the result type); 0 on success. The byte count read
    // is not reported.
    virtual RESULT ReadWholeFile(PCSTR path, PVOID buffer, ULONG length);
};

constexpr ULONG OS_FILE_MAX_READ = 500000;
