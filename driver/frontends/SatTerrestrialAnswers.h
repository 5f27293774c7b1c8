// The answers that the 5631 front ends fitted either as a satellite or as a
// terrestrial receiver (types 65, 67, 78) give alike once their equipment
// stands: the analog scan behind the switch pin, the status and capability
// answers of the silicon tuner (terrestrial) or the RQT3190 (satellite), and
// the antenna power through the digital demodulator. A null tuner is one
// the equipment does not have; the front end checks that it was set up
// before it asks.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/tuning/TuningTypes.h"

class CTunerBase;
class CRqt3190;
class CGpio;
class CDigitalDemod;

// Standards other than analog TV answer 0 untouched; a receiver without a
// silicon tuner 2. Coming from another standard, the switch pin (when there
// is one) goes to the inverse of its digital level (digitalLevel 1: 0, else
// 1); the standard is analog TV after the scan, whatever it gave.
RESULT FrontEnd_ScanAnalogBehindSwitch(CTunerBase* tuner, CGpio* gpio, UCHAR switchPin,
                                       ULONG digitalLevel, ULONG* currentStandard,
                                       AnalogScanRequest* request, ULONG size, ULONG standard,
                                       ULONG* stop);

// DVB-T and analog TV from the silicon tuner, DVB-S from the satellite
// tuner; without the standard's tuner, and for every other standard
// (FM is the front end's own answer), 0 with nothing written.
RESULT FrontEnd_SatTerrestrialStatus(CTunerBase* tuner, CRqt3190* satTuner, ULONG kind,
                                     ULONG standard, ULONG* out);

// DVB-T and FM the silicon tuner's answer, analog TV its answer narrowed to
// the region (with settlingMs when non-zero), DVB-S the 4-byte digital
// record (RES_INVALID_ARG when smaller); a standard whose tuner is missing answers 2,
// other standards 0 with nothing written.
RESULT FrontEnd_SatTerrestrialCaps(CTunerBase* tuner, CRqt3190* satTuner, UCHAR region,
                                   ULONG settlingMs, ULONG standard, ULONG size, ULONG* record);

// DVB-T and DVB-S switch the antenna power through the digital demodulator
// (its failure answers RES_NOT_SUPPORTED); other standards, or none fitted, answer 0.
RESULT FrontEnd_DemodAntennaPower(CDigitalDemod* demod, ULONG mode, ULONG standard);
