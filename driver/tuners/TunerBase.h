// The silicon tuners' interface: the front ends hold a pointer to this part
// of a tuner driver and call it virtually. Standards are TunerStandardMask
// bits, status kinds FE_STATUS_*, part masks FE_PART_*.
//
// Besides the interface the class offers the parts of the calling contract
// that every driver shares: the dispatch of Tune by standard and request
// size around the driver's busy word, the wait of a status query for a
// running digital tune, and the analog status through the IF demodulator.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/tuning/TuningStubs.h"
#include "driver/tuning/TuningTypes.h"

class CAnalogIfDemod;
class COsDelay;

constexpr ULONG TUNER_BUSY_POLL_MS = 100;
constexpr ULONG TUNER_BUSY_POLLS = 30;

class CTunerBase {
public:
    virtual ~CTunerBase() = default;

    // Programs the chip's registers.
    virtual RESULT Initialize() = 0;
    // RES_INVALID_ARG for a wrong request size, RES_NOT_SUPPORTED for a standard the tuner does not
    // serve, RES_NULL_ARG for a null request or a driver without bus or delay.
    virtual RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) = 0;
    // Analog station search; returns 0 when *stop becomes non-zero.
    virtual RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard,
                              ULONG* stop) = 0;
    virtual RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) = 0;
    // Served by no driver: RES_NULL_ARG without an output, else RES_NOT_SUPPORTED.
    virtual RESULT GetParameter(ULONG id, PVOID out, ULONG size) {
        return StubOutParamNotSupported(id, size, out);
    }
    virtual RESULT Reserved6(ULONG first, ULONG second, PVOID out) {
        return StubOutParamNotSupported(first, second, out);
    }
    // The bound digital demodulator's status, after waiting for a running tune.
    virtual RESULT GetDigitalStatus(ULONG standard, ULONG kind, ULONG* out) = 0;
    virtual RESULT GetAnalogStatus(ULONG kind, ULONG* out) = 0;
    virtual RESULT GetAnalogQuality(ULONG kind, ULONG* out) = 0;
    virtual RESULT TuneAnalogTv(TuneRequest* request) = 0;
    virtual RESULT TuneFmRadio(TuneRequest* request) = 0;
    virtual RESULT TuneDigitalOfdm(TuneRequest* request) = 0;
    virtual RESULT TuneVsbQam(TuneRequest* request) = 0;
    // State 0 powers up (and re-tunes the remembered request), 1 to 3
    // standby, others 19; the demodulators of the named parts follow.
    virtual RESULT SetPowerState(ULONG state, ULONG partMask) = 0;
    // Makes the next register access fail with 38 (where the driver honours it).
    virtual void AbortTuning() = 0;
    virtual RESULT TuneIsdbT(TuneRequest* request) = 0;
    // The frequency reported for FE_STATUS_FREQUENCY and where the next
    // analog scan continues.
    virtual void SetScanFrequency(ULONG frequencyHz) = 0;

protected:
    CTunerBase() = default;

    // Tune's shared dispatch: checks the request size of the standard and
    // calls the standard's operation (DVB-C passes a copy holding only its
    // frequency and modulation to TuneVsbQam). The busy word is 1 around every
    // digital dispatch. 40 for a null request, RES_INVALID_ARG for a wrong size, RES_NOT_SUPPORTED for
    // another standard; otherwise the operation's result.
    RESULT DispatchTune(TuneRequest* request, ULONG size, ULONG standard, LONG volatile* busy);
    // Waits while the busy word is 1: at most 30 sleeps of 100 ms. Returns
    // whether the word was clear in the end (the caller asks anyway).
    static bool WaitWhileTuning(LONG volatile* busy, COsDelay* delay);
    // GetAnalogStatus through the IF demodulator: kinds 2, 4, 16 and unknown
    // kinds forwarded; 64 gives 2 when the carrier is locked, else 0 (result
    // 0); 128 the scan frequency. 40 without delay, demodulator or output.
    static RESULT AnalogStatus(CAnalogIfDemod* demod, COsDelay* delay, ULONG scanFrequency,
                               ULONG kind, ULONG* out);
};
