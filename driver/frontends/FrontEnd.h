// The front end: the one object per capture path that stands for the path's
// tuning hardware (tuner chip, analog IF demodulator, digital demodulators).
// The rest of the driver talks to a path's tuning hardware only through this
// interface.
//
// Results are the driver's small codes: 0 done, 9 a request record too short
// or an argument out of range, 17 not set up, 19 not supported (operation,
// kind, parameter, standard, frequency or video standard), 20 a chip or
// service did not come up, 21 busy beyond the waiting limit, 24 a setting
// could not be read or written back, 31 bus failure, 40 null argument or
// missing chip object, 62 no demodulator for the standard or unknown kind.
// Every operation of a front end that is not set up answers RES_NOT_INITIALIZED without
// touching hardware.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/frame/Stubs.h"
#include "driver/tuning/TuningTypes.h"

class CFrontEnd : public CPoolObject {
public:
    ~CFrontEnd() override = default;

    // The standards this front end serves; fixed once construction is over.
    virtual TunerStandardMask GetSupportedStandards() = 0;
    // The standard bit of the last tune or scan.
    virtual RESULT GetCurrentStandard(ULONG* standard) {
        UNREFERENCED_PARAMETER(standard);
        return StubNotSupported();
    }
    // Brings the chips to a working state; called by the front end itself.
    virtual RESULT Initialize() = 0;
    // State 0 on, 1 to 3 standby; part mask FE_PART_ANALOG, FE_PART_DIGITAL
    // or FE_PART_ALL.
    virtual RESULT SetPowerState(ULONG state, ULONG partMask) = 0;
    // Tunes the request of one standard; size is the request's size in bytes.
    virtual RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) = 0;
    // Searches upwards between the request's start and end for the next
    // analog station; returns 0 at once when *stop becomes non-zero.
    virtual RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                              ULONG* stop) {
        UNREFERENCED_PARAMETER(request);
        UNREFERENCED_PARAMETER(size);
        UNREFERENCED_PARAMETER(standard);
        UNREFERENCED_PARAMETER(stop);
        return StubNotSupported();
    }
    // Forgets the remembered analog position.
    virtual RESULT ResetTuningState(ULONG standard) {
        UNREFERENCED_PARAMETER(standard);
        return StubNotSupported();
    }
    virtual RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) = 0;
    // Fills a FrontEndCaps (28), the scan probe (16) or FrontEndScanCaps (32).
    virtual RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) = 0;
    virtual RESULT GetParameter(ULONG id, PVOID out, ULONG size) = 0;
    virtual RESULT SetParameter(ULONG id, PVOID data, ULONG size) = 0;
    // Antenna or LNB supply: mode 1 on, 2 off.
    virtual RESULT SetAntennaPower(ULONG mode, ULONG standard) {
        UNREFERENCED_PARAMETER(mode);
        UNREFERENCED_PARAMETER(standard);
        return StubReturnZero();
    }
    // The bridge transport-stream port of a standard; 19 or an out value of 0
    // means the path's default port.
    virtual RESULT GetTsPort(ULONG standards, ULONG* out, ULONG standard) {
        UNREFERENCED_PARAMETER(standards);
        UNREFERENCED_PARAMETER(out);
        UNREFERENCED_PARAMETER(standard);
        return StubNotSupported();
    }

protected:
    CFrontEnd() = default;
};
