/*
 * Turns analog demodulator values into the form the tuning side uses. Status requests all go
 * through the implementation's GetAfcStep, while the three free functions are pure calculations
 * without state or hardware access, which implementations can share.
 */
#include "driver/demods/AnalogIfDemod.h"

#include "platform/ks.h"
#include "driver/tuning/TuningTypes.h"

RESULT CAnalogIfDemod::GetStatus(ULONG kind, ULONG* out) {
    if (!out) return RES_NULL_ARG;
    LONG step = 0;
    UCHAR locked = 0;
    switch (kind) {
    case FE_STATUS_SIGNAL_STRENGTH:
    case FE_STATUS_LOCKED: {
        // The output is written even when the read fails, so a caller has to check the result
        // first. The zeroed locals stand in if GetAfcStep stores nothing.
        RESULT result = GetAfcStep(&step, &locked);
        *out = locked ? 1 : 0;
        return result;
    }
    case FE_STATUS_AFC: {
        RESULT result = GetAfcStep(&step, &locked);
        *out = (ULONG)step;
        return result;
    }
    default:
        return RES_WRONG_STATE;
    }
}

AnalogVideoStandardMapping AnalogIfDemod_MapVideoStandard(ULONG standard) {
    constexpr ULONG IF_5_75 = 5750000, IF_6_75 = 6750000, IF_7_75 = 7750000, IF_1_75 = 1750000;
    switch (standard) {
    case KS_AnalogVideo_NTSC_M:
    case KS_AnalogVideo_NTSC_M_J:
    case KS_AnalogVideo_PAL_M:
    case KS_AnalogVideo_PAL_N:
    case KS_AnalogVideo_PAL_N_COMBO:
        return {ANALOG_IF_CODE_NTSC, IF_5_75, standard};
    case KS_AnalogVideo_PAL_B:
    case KS_AnalogVideo_SECAM_B:
        return {ANALOG_IF_CODE_B, IF_6_75, standard};
    case KS_AnalogVideo_PAL_G:
    case KS_AnalogVideo_PAL_H:
    case KS_AnalogVideo_SECAM_G:
    case KS_AnalogVideo_SECAM_H:
        return {ANALOG_IF_CODE_GH, IF_7_75, standard};
    case KS_AnalogVideo_PAL_I:
        return {ANALOG_IF_CODE_I, IF_7_75, standard};
    case KS_AnalogVideo_PAL_D:
    case KS_AnalogVideo_SECAM_D:
    case KS_AnalogVideo_SECAM_K:
        return {ANALOG_IF_CODE_DK, IF_7_75, standard};
    case KS_AnalogVideo_SECAM_L:
        return {ANALOG_IF_CODE_L, IF_7_75, standard};
    case KS_AnalogVideo_SECAM_L1:
        return {ANALOG_IF_CODE_L1, IF_1_75, standard};
    default:
        return {ANALOG_IF_CODE_B, IF_6_75, KS_AnalogVideo_PAL_G};
    }
}

LONG AnalogIfDemod_AfcStepFromRegister(UCHAR value) {
    // Each test relies on the ones before it, so the limits must stay in rising order. The sign
    // flips between 63 (+2) and 64 (-2).
    if (value <= 18) return 0;
    if (value <= 37) return 1;
    if (value <= 63) return 2;
    if (value <= 90) return -2;
    if (value <= 109) return -1;
    return 0;
}

ULONG AnalogIfDemod_BandwidthField(ULONG value, UCHAR megahertz) {
    switch (megahertz) {
    // The mask clears the other low bits before the new one is set: 0xFF becomes 0xE1, 0xE2 or
    // 0xE4.
    case 6: return (value & 0xE1) | 1;
    case 7: return (value & 0xE2) | 2;
    case 8: return (value & 0xE4) | 4;
    default: return value & 0xFF;
    }
}
