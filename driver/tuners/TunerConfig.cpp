/*
 * Opens or closes the way to the tuner through whichever object the gate mode names. Each mode
 * checks only its own object, so an absent one matters only when it is needed, and unlisted modes
 * succeed without touching anything.
 */
#include "driver/tuners/TunerConfig.h"

#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"

RESULT Tuner_SetGate(const TunerConfig* config, CVideoDecoderAdapter* videoAdapter, bool open) {
    if (!config) return RES_NULL_ARG;
    switch (config->GateMode) {
    case TUNER_GATE_ANALOG_DEMOD:
        if (!config->AnalogDemod) return RES_WRONG_STATE;
        return config->AnalogDemod->SetI2cGate(open);
    case TUNER_GATE_DIGITAL_DEMOD:
        if (!config->DigitalDemod) return RES_WRONG_STATE;
        return config->DigitalDemod->SetI2cGate(open, TUNER_GATE_BUS_SPEED_KHZ);
    case TUNER_GATE_VIDEO_DECODER:
        if (!videoAdapter) return RES_WRONG_STATE;
        videoAdapter->SetAuxControl(open ? 1 : 0);
        return RES_OK;
    default:
        return RES_OK;
    }
}
