/*
 * Stateless helpers that pick, by tuning standard, which tuner or demodulator answers a request,
 * and pass its result on. The front end owns the objects and the current standard; the scan helper
 * updates that standard through a pointer, which must not be null.
 */
#include "driver/frontends/SatTerrestrialAnswers.h"

#include "driver/bridge/Gpio.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/frontends/FrontEndAnalogCaps.h"
#include "driver/frontends/SatTerrestrialOptions.h"
#include "driver/tuners/Rqt3190.h"
#include "driver/tuners/TunerBase.h"

RESULT FrontEnd_ScanAnalogBehindSwitch(CTunerBase* tuner, CGpio* gpio, UCHAR switchPin,
                                       ULONG digitalLevel, ULONG* currentStandard,
                                       AnalogScanRequest* request, ULONG size, ULONG standard,
                                       ULONG* stop) {
    // The standard is checked before the tuner, so a request for another standard answers RES_OK
    // even when there is no tuner.
    if (standard != TUNER_STANDARD_ANALOG_TV) return RES_OK;
    if (!tuner) return RES_READ_FAILED;
    // The pin moves just on the change to analog TV; a repeated scan leaves it as it stands.
    if (*currentStandard != TUNER_STANDARD_ANALOG_TV && switchPin != SAT_TERRESTRIAL_NO_PIN && gpio)
        gpio->SetPin(switchPin, digitalLevel == 1 ? 0 : 1);
    const RESULT result = tuner->ScanAnalog(request, size, TUNER_STANDARD_ANALOG_TV, stop);
    *currentStandard = TUNER_STANDARD_ANALOG_TV;
    return result;
}

RESULT FrontEnd_SatTerrestrialStatus(CTunerBase* tuner, CRqt3190* satTuner, ULONG kind,
                                     ULONG standard, ULONG* out) {
    switch (standard) {
    case TUNER_STANDARD_DVBT:
        return tuner ? tuner->GetDigitalStatus(TUNER_STANDARD_DVBT, kind, out) : RES_OK;
    case TUNER_STANDARD_DVBS:
        return satTuner ? satTuner->GetStatus(kind, out) : RES_OK;
    case TUNER_STANDARD_ANALOG_TV: return tuner ? tuner->GetAnalogStatus(kind, out) : RES_OK;
    default: return RES_OK;
    }
}

RESULT FrontEnd_SatTerrestrialCaps(CTunerBase* tuner, CRqt3190* satTuner, UCHAR region,
                                   ULONG settlingMs, ULONG standard, ULONG size, ULONG* record) {
    // Unlike the status answer, FM is served here, by the same tuner call as DVB-T.
    switch (standard) {
    case TUNER_STANDARD_DVBT:
    case TUNER_STANDARD_FM:
        return tuner ? tuner->GetCapabilities(standard, size, record) : RES_READ_FAILED;
    case TUNER_STANDARD_DVBS:
        if (!satTuner) return RES_READ_FAILED;
        // The size counts bytes and is checked before the single word is written, so a short
        // buffer stays untouched.
        if (size < FRONT_END_DIGITAL_CAPS_SIZE) return RES_INVALID_ARG;
        record[0] = FRONT_END_DIGITAL_CAPS_WORD;
        return RES_OK;
    case TUNER_STANDARD_ANALOG_TV: {
        if (!tuner) return RES_READ_FAILED;
        const RESULT result = tuner->GetCapabilities(standard, size, record);
        // Narrowing edits the record the tuner has just filled in, so it is skipped when the tuner
        // failed.
        if (result == RES_OK) FrontEnd_NarrowAnalogCaps(size, record, region, settlingMs);
        return result;
    }
    default:
        return RES_OK;
    }
}

RESULT FrontEnd_DemodAntennaPower(CDigitalDemod* demod, ULONG mode, ULONG standard) {
    if ((standard == TUNER_STANDARD_DVBT || standard == TUNER_STANDARD_DVBS) && demod)
        return demod->SetAntennaPower(mode, standard) == RES_OK ? RES_OK : RES_NOT_SUPPORTED;
    return RES_OK;
}
