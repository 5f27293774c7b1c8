/*
 * Routes a tune request to the virtual operation of its standard and answers the status questions
 * that tuner drivers share. DispatchTune raises the driver's busy word before a digital operation
 * and clears it afterwards, and WaitWhileTuning polls such a word until it drops. Analog and FM
 * tunes leave the word alone, so a status query does not wait for them.
 */
#include "driver/tuners/TunerBase.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/frame/os/OsDelay.h"

namespace {

bool IsDigital(ULONG standard) {
    return standard == TUNER_STANDARD_ATSC || standard == TUNER_STANDARD_DVBC ||
           standard == TUNER_STANDARD_DVBT || standard == TUNER_STANDARD_DMBTH ||
           standard == TUNER_STANDARD_ISDBT;
}

} // namespace

RESULT CTunerBase::DispatchTune(TuneRequest* request, ULONG size, ULONG standard,
                                LONG volatile* busy) {
    if (!request) return RES_NULL_ARG;
    const ULONG expected = TuneRequestSize(standard);
    // DVB-S is refused by name, before the size is looked at, because the switch below has no case
    // for it.
    if (expected == 0 || standard == TUNER_STANDARD_DVBS) return RES_NOT_SUPPORTED;
    if (size != expected) return RES_INVALID_ARG;

    const bool digital = IsDigital(standard);
    // Raised only after the checks, so a refused request never disturbs the word.
    if (digital && busy) InterlockedExchange(busy, 1);
    RESULT result;
    switch (standard) {
    case TUNER_STANDARD_ATSC:
        result = TuneVsbQam(request);
        break;
    case TUNER_STANDARD_DVBC: {
        // TuneVsbQam gets cable requests in the Atsc layout; the zeroing keeps stack contents out
        // of the remaining fields.
        TuneRequest copy;
        RtlZeroMemory(&copy, sizeof(copy));
        copy.Atsc.Frequency = request->Cable.Frequency;
        copy.Atsc.Modulation = request->Cable.Modulation;
        result = TuneVsbQam(&copy);
        break;
    }
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_DMBTH:
        result = TuneDigitalOfdm(request);
        break;
    case TUNER_STANDARD_ISDBT:
        result = TuneIsdbT(request);
        break;
    case TUNER_STANDARD_FM:
        result = TuneFmRadio(request);
        break;
    default:
        result = TuneAnalogTv(request);
        break;
    }
    if (digital && busy) InterlockedExchange(busy, 0);
    return result;
}

bool CTunerBase::WaitWhileTuning(LONG volatile* busy, COsDelay* delay) {
    if (!busy) return true;
    // The word is read before the limit is tested, so one cleared during the thirtieth sleep still
    // gives true.
    for (ULONG polls = 0; ReadAcquire(busy) == 1; ++polls) {
        if (polls >= TUNER_BUSY_POLLS || !delay) return false;
        delay->SleepMs((LONG)TUNER_BUSY_POLL_MS);
    }
    return true;
}

RESULT CTunerBase::AnalogStatus(CAnalogIfDemod* demod, COsDelay* delay, ULONG scanFrequency,
                                ULONG kind, ULONG* out) {
    if (!delay || !demod || !out) return RES_NULL_ARG;
    switch (kind) {
    case FE_STATUS_ANALOG_SIGNAL: {
        ULONG locked = 0;
        // The call's result is dropped: a failure that leaves locked at 0 reads as no signal.
        demod->GetStatus(FE_STATUS_LOCKED, &locked);
        *out = locked ? 2 : 0;
        return RES_OK;
    }
    case FE_STATUS_FREQUENCY:
        *out = scanFrequency;
        return RES_OK;
    default:
        return demod->GetStatus(kind, out);
    }
}
