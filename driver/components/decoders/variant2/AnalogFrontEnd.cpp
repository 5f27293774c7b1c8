/*
 * Drives the analog input side of the decoder block through register writes: it routes a
 * connection to the ADCs, powers them, measures channel gains and derives corrections from those
 * gains. Initialisation has to come first, because it stores the bus, picks the connection table
 * and clears the gains that later calls read. Selection runs a table entry's register sequence,
 * records the connection and, for entries that need it, turns the stored calibration into gain
 * corrections. Power-down feeds back into selection: once the last ADC is off, the recorded
 * connection is dropped, so choosing it again runs the full sequence.
 */
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/variant2/AnalogFrontEndRegisters.h"
#include "driver/components/decoders/variant2/AnalogFrontEndTables.h"
#include "driver/components/decoders/variant2/Video2Results.h"

namespace {

// The order here is the layout of Saved: entry i is read into Saved[i] and written back from it.
// The calibration register 0x34 is absent, which is why calibration has to clear it separately.
const ULONG kSavedSet[FRONT_END_SAVED_REGISTERS] = {
    FRONT_END_CONTROL,   FRONT_END_CHANNEL0,     FRONT_END_CHANNEL1,      FRONT_END_CHANNEL2,
    FRONT_END_CHANNEL3,  FRONT_END_ADC_COMMON,   FRONT_END_ADC_POWER01,         FRONT_END_ADC_POWER2,
    FRONT_END_MUX,       FRONT_END_INPUT_SELECT, FRONT_END_DETECTOR,      FRONT_END_CLAMP,
    FRONT_END_LEVEL0,    FRONT_END_LEVEL1,       FRONT_END_LEVEL2,        FRONT_END_LEVEL3,
    FRONT_END_CONFIGURATION, FRONT_END_GAIN,     FRONT_END_BIAS0,         FRONT_END_BIAS1,
    FRONT_END_FILTER0,   FRONT_END_FILTER1,
};

// The power-down bit of each ADC, by its bit in an ADC mask.
const RegisterFieldDescriptor* const kAdcDown[3] = {&kFrontEndAdc0Down, &kFrontEndAdc1Down,
                                                    &kFrontEndAdc2Down};

// The largest gain a calibration can give: (1024 - 0 - 1) * 445 / 400.
constexpr ULONG kMaxGain = 1023u * 445u / 400u;
// The correction fields of 0x60 are 7 bits wide, so 127 is the largest value they can hold.
constexpr ULONG kMaxCorrection = 127;

RESULT Write(AnalogFrontEnd* f, const RegisterFieldDescriptor* field, ULONG value) {
    return Block2_WriteField(f->Bus, field, value);
}

RESULT Read(AnalogFrontEnd* f, const RegisterFieldDescriptor* field, ULONG* value) {
    return Block2_ReadField(f->Bus, field, value);
}

// With Current at 0, the next selection of a nonzero connection misses the reselect shortcut and
// runs its whole sequence.
void ForgetConnections(AnalogFrontEnd* f) {
    f->Current = 0;
    f->CurrentGroup0 = 0;
    f->CurrentGroup1 = 0;
}

// The order of the connections array is the priority for FirstWired. Wired 0x60 with {0x1, 0x20,
// 0x200} fills the slots with 0, 0x20, 0 and gives FirstWired 0x20 and Count 1.
void BuildChannel(ULONG wired, const ULONG connections[3], FrontEndChannel* channel) {
    ULONG* slots[3] = {&channel->First, &channel->Second, &channel->Third};
    channel->FirstWired = 0;
    channel->Count = 0;
    for (ULONG i = 0; i < 3; ++i) {
        *slots[i] = (wired & connections[i]) ? connections[i] : 0;
        if (!*slots[i]) continue;
        if (!channel->FirstWired) channel->FirstWired = connections[i];
        ++channel->Count;
    }
}

// Wired 0x1063 gives channel A 0x1 and 0x20, channel B 0x2 and 0x40, and the rotation {1, 2, 0,
// 0}; bit 0x1000 belongs to neither channel and is dropped. The two lists must agree with the
// values AnalogFrontEnd_ChannelOf tests.
void BuildChannels(AnalogFrontEnd* f, ULONG wired) {
    static const ULONG kChannelA[3] = {0x1, 0x20, 0x200};
    static const ULONG kChannelB[3] = {0x2, 0x40, 0x400};
    BuildChannel(wired, kChannelA, &f->ChannelA);
    BuildChannel(wired, kChannelB, &f->ChannelB);
    const ULONG candidates[FRONT_END_ROTATION_LENGTH] = {f->ChannelA.FirstWired, f->ChannelB.FirstWired,
                                                         (wired & 0x4) ? 0x4u : 0u,
                                                         (wired & 0x8) ? 0x8u : 0u};
    ULONG n = 0;
    // Clearing first matters on a repeated initialisation: the packed list may now be shorter, and
    // the rotation search takes a zero slot as empty.
    for (ULONG& entry : f->Rotation) entry = 0;
    for (ULONG candidate : candidates)
        if (candidate) f->Rotation[n++] = candidate;
}

// Runs an entry's sequence between the sequence flags of 0x00.
RESULT RunSequence(AnalogFrontEnd* f, const FrontEndConnection* entry) {
    // The run flag drops before the first step and rises again only after the last one, with the
    // clamp bits and the done flag set in between. A failed write ends the chain, and the writes
    // already made stay in place.
    RESULT result = Write(f, &kFrontEndSequenceRun, 0);
    for (ULONG i = 0; result == RES_OK && i < entry->SequenceLength; ++i) {
        const FrontEndStep& step = entry->Sequence[i];
        result = Block2_WriteMasked(f->Bus, step.Address, step.Value, step.Mask);
    }
    if (result == RES_OK) result = Write(f, &kFrontEndClampBit9, 1);
    if (result == RES_OK) result = Write(f, &kFrontEndClampBit8, 1);
    if (result == RES_OK) result = Write(f, &kFrontEndSequenceDone, 1);
    if (result == RES_OK) result = Write(f, &kFrontEndSequenceRun, 1);
    return result;
}

// Which measurement channel's correction goes into the high, middle and low
// fields of 0x60, and the targets of channels 0..3, per component or RGB
// connection.
struct GainRule {
    ULONG Connection;
    // A target of 0 marks a channel the connection does not use; its gain is neither checked nor
    // corrected.
    ULONG Targets[FRONT_END_MEASUREMENT_CHANNELS];
    // Indices into the computed corrections, not register values.
    ULONG High, Middle, Low;
};

// 0x200 and 0x400 use channels 0, 1 and 2, while 0x80 and 0x100 use 0, 1 and 3; within each pair
// the middle and low fields trade places. A field must not name a channel whose target is 0, or it
// would be written as 0.
const GainRule kGainRules[] = {
    {0x200, {896, 896, 876, 0}, 2, 1, 0},
    {0x400, {896, 896, 876, 0}, 2, 0, 1},
    {0x80, {876, 876, 0, 876}, 3, 1, 0},
    {0x100, {876, 876, 0, 876}, 3, 0, 1},
};

// A gain that no calibration can give (0, or a wrapped one) counts as
// uncalibrated: the correction divides by it.
bool UsableGain(ULONG gain) { return gain != 0 && gain <= kMaxGain; }

// Computes every correction before writing one, so a channel without a usable calibration leaves
// 0x60 as the sequence set it and still counts as success. A connection without a rule is also
// success.
RESULT CorrectGains(AnalogFrontEnd* f, ULONG connection) {
    const GainRule* rule = nullptr;
    for (const GainRule& r : kGainRules)
        if (r.Connection == connection) rule = &r;
    if (!rule) return RES_OK;
    ULONG corrections[FRONT_END_MEASUREMENT_CHANNELS] = {};
    for (ULONG k = 0; k < FRONT_END_MEASUREMENT_CHANNELS; ++k) {
        // The field is 3 bits wide, so the value read is 0 to 7 and always a valid index into the
        // eight configurations.
        const RegisterFieldDescriptor field = Block2Field(FRONT_END_CONFIGURATION, FrontEnd_ConfigurationShift(k), 3);
        ULONG configuration = 0;
        RESULT result = Read(f, &field, &configuration);
        if (result != RES_OK) return result;
        if (rule->Targets[k] == 0) continue;
        const ULONG gain = f->Gains[k][configuration];
        if (!f->ConfigurationCalibrated[configuration] || !UsableGain(gain)) return RES_OK;
        // Target 896 with gain 1024 gives (896 - 512) / 8 = 48. The subtraction cannot wrap,
        // because UsableGain caps the gain at 1138 and even the smaller target 876 then yields
        // 788, above 512. Small gains overshoot and are capped next.
        ULONG correction = ((rule->Targets[k] * 1024u) / gain - 512u) / 8u;
        corrections[k] = correction > kMaxCorrection ? kMaxCorrection : correction;
    }
    RESULT result = Write(f, &kFrontEndGainHigh, corrections[rule->High]);
    if (result == RES_OK) result = Write(f, &kFrontEndGainMiddle, corrections[rule->Middle]);
    if (result == RES_OK) result = Write(f, &kFrontEndGainLow, corrections[rule->Low]);
    return result;
}

// The first table entry that shares a bit with the connection.
const FrontEndConnection* EntrySharing(const FrontEndConnection* table, ULONG connection) {
    // Table order decides when several bits are set. The "none" entry has connection 0 and shares
    // no bit, so a request for 0 finds nothing.
    for (ULONG i = 0; i < FRONT_END_CONNECTION_COUNT; ++i)
        if (table[i].Connection & connection) return &table[i];
    return nullptr;
}

// The calibration's set-up writes, in their order.
void PrepareCalibration(AnalogFrontEnd* f) {
    // The changes to the ADC, channel, clamp and detector registers are undone by the restore that
    // ends the calibration; the two level fields lie in 0x34, which is outside the saved set.
    Write(f, &kFrontEndAdc0Down, 0);
    Write(f, &kFrontEndAdc1Down, 0);
    Write(f, &kFrontEndCalibrationLevelA, 63);
    for (ULONG k = 0; k < FRONT_END_MEASUREMENT_CHANNELS; ++k) {
        const ULONG r = FrontEnd_ChannelRegister(k);
        const RegisterFieldDescriptor bit4 = Block2Field(r, 4, 1), low = Block2Field(r, 0, 4);
        Write(f, &bit4, 0);
        Write(f, &low, 0);
    }
    static const UCHAR kEnableShifts[] = {20, 21};
    // Shift is the outer loop, so bit 20 is set on all four channels before bit 21 is set on the
    // first.
    for (UCHAR shift : kEnableShifts) {
        for (ULONG k = 0; k < FRONT_END_MEASUREMENT_CHANNELS; ++k) {
            const RegisterFieldDescriptor bit = Block2Field(FrontEnd_ChannelRegister(k), shift, 1);
            Write(f, &bit, 1);
        }
    }
    for (ULONG k = 0; k < FRONT_END_MEASUREMENT_CHANNELS; ++k) {
        const ULONG r = FrontEnd_ChannelRegister(k);
        const RegisterFieldDescriptor high = Block2Field(r, 12, 4), middle = Block2Field(r, 8, 4);
        Write(f, &high, 0);
        Write(f, &middle, 0);
    }
    static const UCHAR kClampShifts[] = {7, 6, 5, 4};
    for (UCHAR shift : kClampShifts) {
        const RegisterFieldDescriptor bit = Block2Field(FRONT_END_CLAMP, shift, 1);
        Write(f, &bit, 1);
    }
    Write(f, &kFrontEndCalibrationGain, 3);
    Write(f, &kFrontEndCalibrationOffset, 3);
    // Writes the whole register, so the output mask and the detector input bit are cleared too
    // until the restore.
    Write(f, &kFrontEndDetectorWord, 0);
    Write(f, &kFrontEndCalibrationLevelB, 63);
}

// Reads one phase of the four channels' readings (bits 0..9 or 16..25).
bool ReadPhase(AnalogFrontEnd* f, ULONG phase, ULONG readings[FRONT_END_MEASUREMENT_CHANNELS]) {
    // The phase is chosen before the wait, so the readings are taken 30 ms after the switch. A
    // failed read leaves the remaining readings unset, and the caller must not use them.
    Write(f, &kFrontEndPhaseHold, 0);
    Write(f, &kFrontEndPhase, phase);
    ComponentOs_Delay(FRONT_END_CALIBRATION_WAIT_MS);
    for (ULONG k = 0; k < FRONT_END_MEASUREMENT_CHANNELS; ++k) {
        const RegisterFieldDescriptor field =
            Block2Field(FrontEnd_ReadingRegister(k), phase ? 16 : 0, 10, BLOCK2_RO);
        if (Read(f, &field, &readings[k]) != RES_OK) return false;
    }
    return true;
}

// One attempt at a configuration: true when every channel measured sanely.
bool CalibrationAttempt(AnalogFrontEnd* f, ULONG configuration) {
    ULONG a[FRONT_END_MEASUREMENT_CHANNELS], b[FRONT_END_MEASUREMENT_CHANNELS];
    if (!ReadPhase(f, 0, a) || !ReadPhase(f, 1, b)) return false;
    bool passed = true;
    for (ULONG k = 0; k < FRONT_END_MEASUREMENT_CHANNELS; ++k) {
        // The lower bound also keeps the division below from dividing by zero.
        if (b[k] < 1 || b[k] > 511) {
            passed = false;
            continue;
        }
        // Signed arithmetic is needed because a may be below b. Division truncates toward zero:
        // with b = 200, a = 299 gives 49 and passes, while a = 300 gives 50 and fails.
        const LONG deviation = ((LONG)a[k] - (LONG)b[k]) * 100 / (LONG)b[k];
        if (deviation < -49 || deviation > 49) {
            passed = false;
            continue;
        }
        // Readings of 100 and 100 give 824 * 445 / 400 = 916. Readings of 600 and 500 pass the
        // checks above, yet their sum exceeds 1024 and the unsigned result wraps to a huge number,
        // which UsableGain later rejects.
        f->Gains[k][configuration] = (1024u - a[k] - b[k]) * 445u / 400u;
    }
    return passed;
}

} // namespace

RESULT AnalogFrontEnd_Initialise(AnalogFrontEnd* f, HalBusFunctionTable* bus,
                                 const AnalogFrontEndConfig* config) {
    if (!f || !bus || !config) return VIDEO2_NO_FRONT_END;
    f->Bus = bus;
    ForgetConnections(f);
    f->Calibrated = 0;
    AnalogFrontEnd_Save(f);
    ULONG identification = 0;
    RESULT result = Bridge2_ReadField(bus, &kBridgePcieCoreIdentification, &identification);
    if (result != RES_OK) return result;
    // Any identification other than the one known value selects revision 1. This has to be settled
    // before the selection below, which looks up the table.
    f->TableRevision = identification == BRIDGE_PCIE_CORE_REVISION0 ? 0 : 1;
    BuildChannels(f, config->Wired);
    for (auto& channel : f->Gains)
        for (ULONG& gain : channel) gain = 0;
    for (UCHAR& flag : f->ConfigurationCalibrated) flag = 0;
    // Powering all ADCs down comes before the selection, because it also forgets the current
    // connection. An Initial of 0 then equals Current, so the selection writes nothing and the
    // ADCs stay off.
    result = AnalogFrontEnd_PowerAdcs(f, FRONT_END_ALL_ADCS, 0);
    if (result != RES_OK) return result;
    result = AnalogFrontEnd_Select(f, config->Initial);
    if (result != RES_OK) return result;
    ULONG value = 0;
    return Read(f, &kFrontEndIdentification, &value);
}

RESULT AnalogFrontEnd_Select(AnalogFrontEnd* f, ULONG connection) {
    if (!f) return VIDEO2_NO_FRONT_END;
    if (connection == f->Current) {
        // The mask lookup needs an exact match. A recorded value with several bits, such as 0x22,
        // has no entry of its own, so reselecting it returns success without touching the ADCs.
        UCHAR mask = 0;
        if (AnalogFrontEnd_AdcMaskOf(f, connection, &mask) == RES_OK && mask)
            return AnalogFrontEnd_PowerAdcs(f, mask, 1);
        return RES_OK;
    }
    const FrontEndConnection* table = FrontEnd_ConnectionTable(f->TableRevision);
    if (!table) return RES_INVALID_ARG;
    const FrontEndConnection* entry = EntrySharing(table, connection);
    if (!entry) return RES_INVALID_ARG;
    RESULT result = RunSequence(f, entry);
    if (result != RES_OK) return result;
    // Recorded only after the sequence succeeded, and before the gain correction, so a failed
    // correction returns its error with the connection already current. The other group's last
    // connection is kept.
    f->Current = connection;
    if (entry->Group == FRONT_END_GROUP_VIDEO) f->CurrentGroup0 = connection;
    else f->CurrentGroup1 = connection;
    if (!FrontEnd_NeedsGainCorrection(entry)) return RES_OK;
    // Passes the entry's own one-bit connection, since the gain rules match exactly and the
    // requested value may hold further bits.
    return CorrectGains(f, entry->Connection);
}

RESULT AnalogFrontEnd_AdcMaskOf(const AnalogFrontEnd* f, ULONG connection, UCHAR* mask) {
    if (!f || !mask) return VIDEO2_NO_FRONT_END;
    const FrontEndConnection* table = FrontEnd_ConnectionTable(f->TableRevision);
    if (!table) return VIDEO2_BAD_VALUE;
    for (ULONG i = 0; i < FRONT_END_CONNECTION_COUNT; ++i) {
        if (table[i].Connection != connection) continue;
        *mask = table[i].AdcMask;
        return RES_OK;
    }
    return RES_INVALID_ARG;
}

RESULT AnalogFrontEnd_PowerAdcs(AnalogFrontEnd* f, ULONG mask, ULONG on) {
    if (!f) return VIDEO2_NO_FRONT_END;
    mask &= FRONT_END_ALL_ADCS;
    if (mask == 0) return RES_OK;
    RESULT result = RES_OK;
    if (on) {
        result = Write(f, &kFrontEndAdcEnable, 1);
        for (ULONG adc = 0; result == RES_OK && adc < 3; ++adc)
            if (mask & (1u << adc)) result = Write(f, kAdcDown[adc], 0);
        return result;
    }
    for (ULONG adc = 0; result == RES_OK && adc < 3; ++adc)
        if (mask & (1u << adc)) result = Write(f, kAdcDown[adc], 1);
    if (result != RES_OK) return result;
    ULONG down = 1;
    // Looks at all three ADCs, including those outside the mask, and stops at the first one still
    // powered; the common enable must stay on for it.
    for (ULONG adc = 0; adc < 3 && down; ++adc) {
        result = Read(f, kAdcDown[adc], &down);
        if (result != RES_OK) return result;
    }
    if (!down) return RES_OK;
    ForgetConnections(f);
    return Write(f, &kFrontEndAdcEnable, 0);
}

// Blocks the caller while it measures: the waits add up to 480 ms when each configuration passes
// at once (8 * 2 * 30) and to 2400 ms when all need five attempts.
RESULT AnalogFrontEnd_Calibrate(AnalogFrontEnd* f) {
    if (!f) return VIDEO2_NO_FRONT_END;
    AnalogFrontEnd_Save(f);
    PrepareCalibration(f);
    for (ULONG c = 0; c < FRONT_END_CONFIGURATIONS; ++c) {
        for (ULONG k = 0; k < FRONT_END_MEASUREMENT_CHANNELS; ++k) {
            const RegisterFieldDescriptor field = Block2Field(FRONT_END_CONFIGURATION, FrontEnd_ConfigurationShift(k), 3);
            Write(f, &field, c);
        }
        for (ULONG attempt = 0; attempt < FRONT_END_CALIBRATION_ATTEMPTS; ++attempt) {
            if (!CalibrationAttempt(f, c)) continue;
            f->ConfigurationCalibrated[c] = 1;
            break;
        }
    }
    Write(f, &kFrontEndCalibrationWord, 0);
    AnalogFrontEnd_Restore(f);
    f->Calibrated = 0;
    for (UCHAR flag : f->ConfigurationCalibrated) f->Calibrated |= flag;
    return RES_OK;
}

RESULT AnalogFrontEnd_NextInRotation(const AnalogFrontEnd* f, ULONG connection, ULONG* next) {
    if (!f || !next) return VIDEO2_NO_FRONT_END;
    const FrontEndChannel* channel = AnalogFrontEnd_ChannelOf(f, connection);
    // A channel with nothing wired gives key 0, which matches the first empty slot, so the search
    // below starts from there.
    const ULONG key = channel ? channel->FirstWired : connection;
    ULONG at = 0;
    while (at < FRONT_END_ROTATION_LENGTH && f->Rotation[at] != key) ++at;
    if (at == FRONT_END_ROTATION_LENGTH) return RES_INVALID_ARG;
    // Runs up to the full length so that a single entry finds itself: in {1, 0, 0, 0} the fourth
    // step is back at 1. In {1, 2, 4, 0}, 4 skips the empty slot and gives 1.
    for (ULONG step = 1; step <= FRONT_END_ROTATION_LENGTH; ++step) {
        const ULONG candidate = f->Rotation[(at + step) % FRONT_END_ROTATION_LENGTH];
        if (!candidate) continue;
        *next = candidate;
        return RES_OK;
    }
    return RES_OK;
}

const FrontEndChannel* AnalogFrontEnd_ChannelOf(const AnalogFrontEnd* f, ULONG connection) {
    if (!f) return nullptr;
    if (connection == 0x1 || connection == 0x20 || connection == 0x200) return &f->ChannelA;
    if (connection == 0x2 || connection == 0x40 || connection == 0x400) return &f->ChannelB;
    return nullptr;
}

RESULT AnalogFrontEnd_SetOutputMask(AnalogFrontEnd* f, ULONG on) {
    if (!f) return VIDEO2_NO_FRONT_END;
    ULONG word = 0;
    RESULT result = Read(f, &kFrontEndDetectorWord, &word);
    if (result != RES_OK) return result;
    constexpr ULONG kOutputMaskBits = 0xFFu << 12;
    // Only bits 12 to 19 change: 0x12345 becomes 0xFF345 when on and 0x345 when off.
    word = on ? (word | kOutputMaskBits) : (word & ~kOutputMaskBits);
    return Write(f, &kFrontEndDetectorWord, word);
}

RESULT AnalogFrontEnd_ResetPulse(AnalogFrontEnd* f) {
    if (!f) return VIDEO2_NO_FRONT_END;
    RESULT result = Write(f, &kFrontEndReset, 1);
    if (result != RES_OK) return result;
    return Write(f, &kFrontEndReset, 0);
}

RESULT AnalogFrontEnd_Save(AnalogFrontEnd* f) {
    if (!f) return VIDEO2_NO_FRONT_END;
    // After a failed read the earlier entries are new and the later ones keep their former
    // contents.
    for (ULONG i = 0; i < FRONT_END_SAVED_REGISTERS; ++i) {
        RESULT result = Block2_ReadWord(f->Bus, kSavedSet[i], &f->Saved[i]);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

RESULT AnalogFrontEnd_Restore(AnalogFrontEnd* f) {
    if (!f) return VIDEO2_NO_FRONT_END;
    for (ULONG i = 0; i < FRONT_END_SAVED_REGISTERS; ++i) {
        RESULT result = Block2_WriteWord(f->Bus, kSavedSet[i], f->Saved[i]);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

RESULT AnalogFrontEnd_ReadLevel(AnalogFrontEnd* f, ULONG* level) {
    if (!f) return VIDEO2_NO_FRONT_END;
    return Read(f, &kFrontEndSignalLevel, level);
}
