// A board image file as a register bus: Read at a sub-address reads the file
// at that offset. The file is opened and closed within each call.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/buses/BusInterface.h"

constexpr ULONG EEPROM_FILE_MAX_PATH = 255;

enum : ULONG {
    EEPROM_FILE_READ = 0,  // an existing file
    EEPROM_FILE_WRITE = 1, // created, or replaced when it exists
};

class CEepromFile : public CBusInterface {
public:
    // Copies the path (cut at 255 characters) and makes a test open; the
    // status is 0 when it opened, else 10.
    CEepromFile(PCSTR path, ULONG access);
    ~CEepromFile() override;

    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags) override;
    // The sub-address (0, 1, 2 or 4 bytes, little-endian) is the file offset.
    // 17 not ready or the file will not open; 40 null pointers; 19 other
    // sub-address lengths; 32 file shorter than offset + length; 23 read
    // failure; 0 with nothing copied when the file size is 0 or unknown.
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags) override;
    RESULT SetPowerState(ULONG event) override;
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override;

    // Writes the whole file (a file opened for writing): 17 not ready, 40
    // null data, 24 write failure.
    RESULT WriteImage(PCVOID data, ULONG length);

    ULONG Status() const { return m_status; }
    PCSTR Path() const { return m_path; }

private:
    NTSTATUS Open(HANDLE* handle, ULONG disposition);

    HANDLE m_handle;
    CHAR m_path[EEPROM_FILE_MAX_PATH + 1];
    ULONG m_access;
    ULONG m_status;
};
