// The register steps of the variant-2 audio decoder, its power sequences
// and its initialisation.
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/variant2/AudioBlock2Registers.h"
#include "driver/components/decoders/variant2/AudioDecoder2Internal.h"

namespace {

// The acquire read is made afresh for each access, so a sequence of steps can find the block
// powered at its start and skipped further on.
bool Powered(const AudioRegisters2* r) { return ReadUCharAcquire(&r->Powered) != 0; }

constexpr ULONG kPowerUpValue = 7;
// Bits 0 and 3..6. Audio2_PowerUp does not clear them again, so whoever powers the block up has to
// restore the mute word.
constexpr ULONG kPowerDownMuteBits = 0x79;
// Bits 0..2, which Audio2_Initialise clears as its last step but one.
constexpr ULONG kInitialMuteBits = 0x7;
constexpr ULONG kMuteMask = 0x7F;

// Forced standard codes 15 and 16 are sent as 17 and 18.
constexpr ULONG kForcedFirst = 4, kForcedLast = 18;

// The route fields 0..4: (register, value shift); the 3-bit companion sits
// right above each.
struct RouteField {
    ULONG Address;
    UCHAR Shift;
};
const RouteField kRouteFields[] = {
    {AUDIO2_ROUTE01, 0}, {AUDIO2_ROUTE01, 8}, {AUDIO2_ROUTE234, 0}, {AUDIO2_ROUTE234, 8}, {AUDIO2_ROUTE234, 16},
};

// Output clock words of choices 0..4.
const ULONG kOutputClocks[] = {0x555555, 0x684BDA, 0x71C71C, 0x7B425E, 0xCAE759};

// Status fields by index.
struct StatusField {
    ULONG Address;
    UCHAR Shift;
    UCHAR Width;
};
// The index is the interface: the AUDIO2_FIELD_ constants 0, 17 and 23 point into this table, so a
// row put in the middle shifts them. Indexes 3..16 are the single bits 8..21 of the status word
// (index 13 is bit 18); bit 7 has no entry of its own.
const StatusField kStatusFields[] = {
    {AUDIO2_STATUS, 0, 5},  {AUDIO2_STATUS, 5, 1},   {AUDIO2_STATUS, 6, 1},   {AUDIO2_STATUS, 8, 1},
    {AUDIO2_STATUS, 9, 1},  {AUDIO2_STATUS, 10, 1},  {AUDIO2_STATUS, 11, 1},  {AUDIO2_STATUS, 12, 1},
    {AUDIO2_STATUS, 13, 1}, {AUDIO2_STATUS, 14, 1},  {AUDIO2_STATUS, 15, 1},  {AUDIO2_STATUS, 16, 1},
    {AUDIO2_STATUS, 17, 1}, {AUDIO2_STATUS, 18, 1},  {AUDIO2_STATUS, 19, 1},  {AUDIO2_STATUS, 20, 1},
    {AUDIO2_STATUS, 21, 1}, {AUDIO2_STATUS, 0, 32},  {AUDIO2_STATUS_VALUE1, 6, 18},
    {AUDIO2_STATUS_VALUE2, 0, 24}, {AUDIO2_STATUS_VALUE3, 2, 22}, {AUDIO2_STATUS_PAIR, 0, 12},
    {AUDIO2_STATUS_PAIR, 12, 12},  {AUDIO2_SAMPLE_COUNT, 12, 12}, {DECODER2_INTERRUPT_STATUS, 31, 1},
};

} // namespace

// The bus is checked before the power state, so a missing bus is reported even while the block is
// down. A skipped write is dropped, not kept for later: RES_OK does not prove that the register
// changed.
RESULT Audio2_Write(AudioRegisters2* r, const RegisterFieldDescriptor* field, ULONG value) {
    if (!r || !r->Bus) return RES_NO_BUS_HANDLE;
    if (!Powered(r)) return RES_OK;
    return Block2_WriteField(r->Bus, field, value);
}

// With a missing bus the caller's value stays untouched, which is why callers preset theirs to 0.
RESULT Audio2_Read(AudioRegisters2* r, const RegisterFieldDescriptor* field, ULONG* value) {
    if (!r || !r->Bus || !value) return RES_NO_BUS_HANDLE;
    if (!Powered(r)) {
        *value = 0;
        return RES_OK;
    }
    return Block2_ReadField(r->Bus, field, value);
}

RESULT Audio2_RestartPulse(AudioRegisters2* r) {
    // Driving the field to 0 first makes sure the following 1 is a real change, whatever state the
    // field was left in.
    RESULT result = Audio2_Write(r, &kAudio2Restart, 0);
    if (result != RES_OK || !Powered(r)) return result;
    result = Audio2_Write(r, &kAudio2Restart, 1);
    if (result != RES_OK) return result;
    return Audio2_Write(r, &kAudio2Restart, 0);
}

// Both bits change together. Power-down sets the hold and Audio2_PowerUp leaves it set; the level,
// source, route, sub-select and event-level steps each release it before they write.
RESULT Audio2_Hold(AudioRegisters2* r, ULONG on) { return Audio2_Write(r, &kAudio2Hold, on ? 3 : 0); }

RESULT Audio2_MuteBits(AudioRegisters2* r, ULONG mask, ULONG on) {
    ULONG word = 0;
    RESULT result = Audio2_Read(r, &kAudio2MuteWord, &word);
    if (result != RES_OK) return result;
    // Bits above 6 can be neither set nor cleared by a caller, and bits outside the mask keep
    // their state: word 0x05 with mask 0x79 switched on becomes 0x7D.
    mask &= kMuteMask;
    word = on ? (word | mask) : (word & ~mask);
    return Audio2_Write(r, &kAudio2MuteWord, word);
}

RESULT Audio2_WriteLevel(AudioRegisters2* r, ULONG which, LONG value) {
    if (value < AUDIO_DECODER2_MIN_LEVEL || value > AUDIO_DECODER2_MAX_LEVEL) return RES_INVALID_ARG;
    // The level goes out as a two's complement byte: -83 becomes 0xAD and 24 becomes 0x18. For
    // both sides at once, -83 is written as 0xADAD.
    const ULONG byte = (ULONG)value & 0xFF;
    RegisterFieldDescriptor field;
    ULONG written = byte;
    switch (which) {
    case 0: field = Block2Field(AUDIO2_VOLUME, 0, 8); break;
    case 1: field = Block2Field(AUDIO2_VOLUME, 8, 8); break;
    case 2:
        field = kAudio2VolumeWord;
        written = byte | (byte << 8);
        break;
    case 3: field = Block2Field(AUDIO2_LEVEL_B, 0, 8); break;
    case 4: field = Block2Field(AUDIO2_LEVEL_B, 8, 8); break;
    case 5: field = Block2Field(AUDIO2_LEVEL_B, 16, 8); break;
    case 6: field = Block2Field(AUDIO2_LEVEL_C, 0, 8); break;
    default: return RES_INVALID_ARG;
    }
    // The level and the selector have both been checked by now, so a rejected call leaves the hold
    // as it was.
    RESULT result = Audio2_Hold(r, 0);
    if (result != RES_OK) return result;
    return Audio2_Write(r, &field, written);
}

RESULT Audio2_SelectStandard(AudioRegisters2* r, ULONG forced, ULONG code) {
    ULONG kind;
    if (forced == 0) {
        if (code >= 32) return RES_INVALID_ARG;
        kind = 1;
    } else if (forced == 1) {
        if (code < kForcedFirst || code > kForcedLast) return RES_INVALID_ARG;
        if (code == 15) code = 17;
        else if (code == 16) code = 18;
        // Taken after the remapping, so 15..18 all give kind 0 and 4..14 give kind 1.
        kind = (code == 17 || code == 18) ? 0 : 1;
    } else {
        return RES_NOT_SUPPORTED;
    }
    // The restart comes last so that detection starts with kind, flag and code all in place.
    RESULT result = Audio2_Write(r, &kAudio2CodeKind, kind);
    if (result == RES_OK) result = Audio2_Write(r, &kAudio2ForcedFlag, forced);
    if (result == RES_OK) result = Audio2_Write(r, &kAudio2StandardCode, code);
    if (result == RES_OK) result = Audio2_RestartPulse(r);
    if (result != RES_OK) return result;
    // Recorded only when every step succeeded, which includes writes skipped during power-down, so
    // a selection made then is still remembered. The code kept is the remapped one: 15 is stored
    // as 17, and selecting 17 again gives the same result.
    r->Forced = (UCHAR)forced;
    r->StandardCode = (UCHAR)code;
    return RES_OK;
}

RESULT Audio2_SourceGroup(AudioRegisters2* r, ULONG path, ULONG group) {
    RESULT result = Audio2_Hold(r, 0);
    if (result != RES_OK) return result;
    if (path > 1 || group >= 6) return RES_INVALID_ARG;
    // One flag serves both paths, so it follows the group chosen last on either of them.
    result = Audio2_Write(r, &kAudio2GroupTwo, group == 2 ? 1 : 0);
    if (result != RES_OK) return result;
    return Audio2_Write(r, path == 0 ? &kAudio2SourceGroup0 : &kAudio2SourceGroup1, group);
}

RESULT Audio2_RouteField(AudioRegisters2* r, ULONG value, ULONG selector) {
    RESULT result = Audio2_Hold(r, 0);
    if (result != RES_OK) return result;
    if (selector >= ARRAYSIZE(kRouteFields)) return RES_INVALID_ARG;
    const RouteField& route = kRouteFields[selector];
    // The value's 5 bits and its companion's 3 bits are written together.
    const RegisterFieldDescriptor field = Block2Field(route.Address, route.Shift, 8);
    // The mask keeps the value out of the companion's bits, which this write sets to 0. Selector 3
    // with value 0x22 puts 0x02 into bits 8..15 of AUDIO2_ROUTE234.
    return Audio2_Write(r, &field, value & 0x1F);
}

RESULT Audio2_InputOption(AudioRegisters2* r, ULONG input) {
    // Inputs outside 1..5 have no option bits; that counts as success and changes nothing.
    if (input < 1 || input > 5) return RES_OK;
    const ULONG options = Audio2_SettingsWord(r, 6);
    // Two bits per input, from the top of the word down: input 1 takes bits 14..15, input 5 bits
    // 6..7.
    const ULONG option = (options >> (16 - 2 * input)) & 0x3;
    RESULT result = Audio2_Write(r, &kAudio2InputOptionHigh, option);
    if (result != RES_OK) return result;
    const ULONG low = (options >> 3) & 0x7;
    // Only values with at most one bit set are written; for 3, 5, 6 and 7 the field keeps its
    // content and the call still succeeds.
    if (low == 0 || low == 1 || low == 2 || low == 4) result = Audio2_Write(r, &kAudio2InputOptionLow, low);
    return result;
}

RESULT Audio2_SubSelect(AudioRegisters2* r, ULONG n) {
    RESULT result = Audio2_Hold(r, 0);
    if (result != RES_OK) return result;
    if (n > 2) return RES_INVALID_ARG;
    return Audio2_Write(r, &kAudio2SubSelect, n);
}

RESULT Audio2_EventLevel(AudioRegisters2* r, ULONG path, ULONG selector) {
    RESULT result = Audio2_Hold(r, 0);
    if (result != RES_OK) return result;
    // Selectors 0..4 give consecutive pairs, so 3 becomes (6, 7). Anything above, such as the off
    // selector 7, gives (11, 11).
    const ULONG first = selector <= 4 ? 2 * selector : 11;
    const ULONG second = selector <= 4 ? 2 * selector + 1 : 11;
    RegisterFieldDescriptor low, high;
    switch (path) {
    case 0:
        low = Block2Field(AUDIO2_EVENT_LEVEL01, 0, 6);
        high = Block2Field(AUDIO2_EVENT_LEVEL01, 6, 6);
        break;
    case 1:
        low = Block2Field(AUDIO2_EVENT_LEVEL01, 12, 6);
        high = Block2Field(AUDIO2_EVENT_LEVEL01, 18, 6);
        break;
    case 2:
        low = Block2Field(AUDIO2_EVENT_LEVEL2, 0, 6);
        high = Block2Field(AUDIO2_EVENT_LEVEL2, 6, 6);
        break;
    default: return RES_INVALID_ARG;
    }
    result = Audio2_Write(r, &low, first);
    if (result != RES_OK) return result;
    return Audio2_Write(r, &high, second);
}

RESULT Audio2_PilotCopy(AudioRegisters2* r, ULONG on) {
    if (!on) return Audio2_Write(r, &kAudio2PilotCopyEnable, 0);
    ULONG pilot = 0;
    RESULT result = Audio2_Read(r, &kAudio2PilotValue, &pilot);
    // The value is written before the enable, so a copy being switched on does not start with an
    // old value.
    if (result == RES_OK) result = Audio2_Write(r, &kAudio2PilotCopyValue, pilot);
    if (result == RES_OK) result = Audio2_Write(r, &kAudio2PilotCopyEnable, 1);
    return result;
}

RESULT Audio2_ApplyRateMode(AudioRegisters2* r, ULONG mode) {
    static const ULONG kCompanion[] = {3, 0, 1};
    // This check also bounds the index into kCompanion.
    if (mode > AUDIO2_RATE_OTHER) return RES_INVALID_ARG;
    RESULT result = Audio2_Write(r, &kAudio2RateMode, mode);
    if (result != RES_OK) return result;
    return Audio2_Write(r, &kAudio2RateCompanion, kCompanion[mode]);
}

RESULT Audio2_PowerUp(AudioRegisters2* r) {
    // Powered must be set before this call: otherwise the block writes are skipped while the
    // bridge strobe below still runs. This write also catches a missing bus before r->Bus is used
    // directly.
    RESULT result = Audio2_Write(r, &kAudio2PowerWord, kPowerUpValue);
    if (result != RES_OK) return result;
    // The audio block leaves reset through the bridge's second reset
    // strobe: bits 5..7 held for 5 ms, the other parts as they are.
    ULONG state = 0;
    result = Bridge2_ReadField(r->Bus, &kBridgeResetState2, &state);
    if (result != RES_OK) return result;
    // State and strobe have opposite polarity, hence the inversion. A state of 0xFFFFFFF0 gives
    // 0xEF while held and 0x0F at the release.
    const ULONG held = ~state | AUDIO2_RESET_BITS;
    result = Bridge2_WriteField(r->Bus, &kBridgeResetStrobe2, held);
    if (result != RES_OK) return result;
    ComponentOs_Delay(5);
    result = Bridge2_WriteField(r->Bus, &kBridgeResetStrobe2, held & ~AUDIO2_RESET_BITS);
    if (result == RES_OK) result = Audio2_Write(r, &kAudio2PowerWord, kPowerUpValue);
    if (result != RES_OK) return result;
    ComponentOs_Delay(5);
    result = Audio2_Write(r, &kAudio2PowerDown, 0);
    if (result != RES_OK) return result;
    ComponentOs_Delay(25);
    // Interrupts come back last, after the block has had its delays. A saved 0 leaves the enable
    // register alone.
    if (r->SavedInterruptEnable) result = Audio2_Write(r, &kInterrupt2Enable, r->SavedInterruptEnable);
    return result;
}

RESULT Audio2_PowerDown(AudioRegisters2* r) {
    if (Audio2_MuteBits(r, kPowerDownMuteBits, 1) != RES_OK) return RES_WRITE_FAILED;
    // The enables must be read while the block is still powered: a skipped read would succeed and
    // replace the saved mask with 0, leaving the next power-up nothing to restore.
    if (Audio2_Read(r, &kInterrupt2Enable, &r->SavedInterruptEnable) != RES_OK) return RES_WRITE_FAILED;
    RESULT result = Audio2_Hold(r, 1);
    if (result == RES_OK) result = Audio2_Write(r, &kAudio2PowerDown, 1);
    if (result == RES_OK) result = Audio2_Write(r, &kAudio2PowerWord, 0);
    return result;
}

RESULT Audio2_Initialise(AudioRegisters2* r) {
    if (!r || !r->Open) return RES_NOT_INITIALIZED;
    // Bytes 8..11 form a little-endian number whose top byte is dropped at the write: DA 4B 68 00
    // gives 0x684BDA, the same word as output clock choice 1.
    const ULONG clock = Audio2_SettingsWord(r, 8) | (Audio2_SettingsWord(r, 10) << 16);
    const ULONG output = Audio2_SettingsWord(r, 12) | (Audio2_SettingsWord(r, 14) << 16);
    struct Step {
        const RegisterFieldDescriptor* Field;
        ULONG Value;
    } const steps[] = {
        {&kAudio2OutputClock, clock & 0xFFFFFF},
        {&kAudio2FilterWord, 0x2CB2CB},
        {&kAudio2EventLevelWord, 0xC2040},
        {&kAudio2Route01Word, 0x20100},
        {&kAudio2Route234Word, 0xA2A2A2},
        {&kAudio2SourceGroupWord, 1},
        {&kAudio2LevelSetupWord, 0x38AC},
        {&kAudio2RateMode, AUDIO2_RATE_OTHER},
        {&kAudio2Option, Audio2_SettingsWord(r, 6) & 1},
        {&kAudio2OutputSetting, output},
    };
    // The rows are written in table order up to the first failure, and rows already written stay
    // in effect. The rate row sets the mode alone; its companion is left to Audio2_ApplyRateMode.
    for (const Step& step : steps) {
        RESULT result = Audio2_Write(r, step.Field, step.Value);
        if (result != RES_OK) return result;
    }
    RESULT result = Audio2_MuteBits(r, kInitialMuteBits, 0);
    if (result != RES_OK) return result;
    return Audio2_Write(r, &kAudio2Setup, 2);
}

RESULT Audio2_ReadStatusField(AudioRegisters2* r, ULONG index, ULONG* value) {
    if (!r || !r->Open) return RES_NOT_INITIALIZED;
    if (index >= ARRAYSIZE(kStatusFields)) return RES_INVALID_ARG;
    const StatusField& f = kStatusFields[index];
    // Index 23 takes 12 bits from bit 12, so a raw 0x1B9000 is delivered as 441, the count for
    // 44.1 kHz.
    const RegisterFieldDescriptor field = Block2Field(f.Address, f.Shift, f.Width, BLOCK2_RO);
    return Audio2_Read(r, &field, value);
}

RESULT Audio2_SetOutputClock(AudioRegisters2* r, ULONG choice) {
    if (choice >= ARRAYSIZE(kOutputClocks)) return RES_INVALID_ARG;
    // This is the field that Audio2_Initialise fills from the settings, so initialising again
    // replaces the choice made here.
    return Audio2_Write(r, &kAudio2OutputClock, kOutputClocks[choice]);
}
