// Cabinet.dll of the simulated install (test hooks).
//
// SimInstall registers Cabinet.dll with its four FDI entry points, which
// decompress with libmspack. A test can take the module away
// (SimUnregisterModule), register it with an export missing
// (SimRegisterModule with SimCabinetExports() less one), or script what a
// cabinet holds: what a cabinet maker cannot produce, such as cabinet sets and
// failures at a chosen member.
#pragma once

#include "platform/win32/fdi.h"
#include "platform/win32/testing/SimulatedWindows.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ocq::win32 {

// The exports of Cabinet.dll: "FDICreate", "FDICopy", "FDIIsCabinet",
// "FDIDestroy".
std::map<std::string, FARPROC> SimCabinetExports();

struct SimCabinetMember {
    std::string name;     // the bytes the cabinet stores
    std::string data;     // what the member extracts to
    USHORT date = 0x3C6F; // 2010-03-15
    USHORT time = 0x5000; // 10:00:00
    USHORT attribs = _A_ARCH;
    // Begins in the previous cabinet (notified as a partial file only).
    bool continuedFromPrevious = false;
    // Ends in the next cabinet: the decompressor asks for it (fdintNEXT_CABINET)
    // before the member's data is written.
    bool continuedToNext = false;
    // The decompressor fails with this error when it reaches the member's
    // data (after the copy-file notification).
    FDIERROR failWith = FDIERROR_NONE;
    // The size the cabinet declares for the member, when it is not the size
    // of its data (a damaged or hostile cabinet).
    std::optional<ULONG> declaredSize = std::nullopt;
};

struct SimCabinetScript {
    std::string nextCabinet; // empty: the last of its set
    std::string nextDisk;
    USHORT setID = 0;
    USHORT iCabinet = 0;
    std::vector<SimCabinetMember> members;
};

// From now on FDICopy of a cabinet of this file name (compared without regard
// to case) opens the file through the caller's callbacks and reads its header
// as usual (it must start with "MSCF"), then reports the script's members in
// place of what the file holds. A next cabinet is found when a script of its
// name exists (else FDIERROR_CABINET_NOT_FOUND). SimInstall clears scripts.
void SimScriptCabinet(const std::string& cabinetName, SimCabinetScript script);
void SimClearCabinetScripts();

// Decompression contexts (FDICreate) not yet destroyed.
size_t SimCabinetContextCount();

} // namespace ocq::win32
