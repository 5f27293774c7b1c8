// How an entry of either satellite demodulator library takes its chip, and
// the entries the two libraries have alike. Internal to the libraries.
//
// An entry claims its chip for the whole call: a second entry on the same
// chip meanwhile returns 0 without touching the chip, so that the libraries
// need no lock of their own and several cards can share a library.
#pragma once

#include "platform/nt.h"
#include "driver/demods/satdemod/SatDemodLink.h"

// Claims a chip's busy word for one entry: not held when the word is
// missing or another entry holds it.
class SatDemodEntryGuard {
public:
    explicit SatDemodEntryGuard(LONG volatile* busy);
    ~SatDemodEntryGuard();
    SatDemodEntryGuard(const SatDemodEntryGuard&) = delete;
    SatDemodEntryGuard& operator=(const SatDemodEntryGuard&) = delete;
    bool Held() const { return busy_ != nullptr; }

private:
    LONG volatile* busy_;
};

// One entry's claim on the chip of a callback record (either library's;
// both carry State->Busy) and, while held, the library's view of the chip
// (Bind). Not held, and the entry returns 0, when the record or its chip
// state is missing or another entry holds the chip.
template <typename Handle, typename Chip, Chip (*Bind)(Handle*)>
struct SatDemodClaim {
    explicit SatDemodClaim(Handle* handle) : guard(handle && handle->State ? &handle->State->Busy : nullptr) {
        if (guard.Held()) chip = Bind(handle);
    }
    bool Held() const { return guard.Held(); }

    SatDemodEntryGuard guard;   // taken first: the view is bound only under it
    Chip chip{};
};

// The entries both libraries have alike (a register field read or write,
// one mailbox command, an image download, the error-counter set-up and
// read), over the library's callback record: each claims the chip for the
// call. Bind gives the library's view of the chip (a Chip carries the
// link); Download is the library's own download with its checksum run;
// the counter entries take the library's opcode.
template <typename Handle, typename Chip, Chip (*Bind)(Handle*), bool (*Download)(Chip&, const SatDemodImage&)>
struct SatDemodRawEntries {
    using Claim = SatDemodClaim<Handle, Chip, Bind>;

    static ULONG ReadRegister(Handle* handle, const SatDemodField& field, ULONG* out) {
        Claim claim(handle);
        return claim.Held() ? SatDemod_ReadField(claim.chip.link, field, out) : 0;
    }
    static ULONG WriteField(Handle* handle, const SatDemodField& field, LONG readModifyWrite, UCHAR accessMode,
                            ULONG value) {
        Claim claim(handle);
        return claim.Held() ? SatDemod_WriteField(claim.chip.link, field, readModifyWrite == 1, accessMode, value) : 0;
    }
    static ULONG Command(Handle* handle, SatDemodCommand* command) {
        Claim claim(handle);
        return claim.Held() ? SatDemod_Command(claim.chip.link, command) : 0;
    }
    static ULONG DownloadFirmware(Handle* handle, const SatDemodImage* image) {
        if (!image) return 0;
        Claim claim(handle);
        return claim.Held() && Download(claim.chip, *image) ? 1 : 0;
    }
    static ULONG ConfigureErrorCounter(Handle* handle, UCHAR opcode, UCHAR first, UCHAR second, UCHAR third) {
        Claim claim(handle);
        const UCHAR args[3] = {first, second, third};
        return claim.Held() ? SatDemod_SendCommand(claim.chip.link, opcode, args, sizeof(args)) : 0;
    }
    static ULONG ReadErrorCounters(Handle* handle, UCHAR opcode, UCHAR path, UCHAR mode, ULONG* first,
                                   ULONG* second) {
        if (!first || !second) return 0;
        Claim claim(handle);
        return claim.Held() ? SatDemod_ReadErrorCounters(claim.chip.link, opcode, path, mode, first, second) : 0;
    }
};
