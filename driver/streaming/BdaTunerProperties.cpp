// The node properties every broadcast tuner template shares (frequency and
// multiplier, the plain request words, signal statistics, autodemodulate),
// the ATSC modulation, and the change-sync methods with the apply step.
#include "driver/streaming/BdaTunerHandlers.h"

#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/streaming/BdaTunerFilter.h"
#include "driver/streaming/BdaTuningState.h"
#include "driver/streaming/FilterContext.h"

namespace {

constexpr ULONG SAMPLE_TIME_MS = 100;
constexpr ULONG POLARISATION_LAST = 5;
// A symbol rate from this value up is taken as symbols per second and divided by 1000 in
// Converted; a smaller one is taken as already given in thousands.
constexpr ULONG SYMBOLS_PER_SECOND_FROM = 1000000;

// The item tables ask for at least sizeof(ULONG) bytes for the properties that come through here,
// so the framework has refused a shorter buffer before the cast.
ULONG& Value(PVOID data) { return *static_cast<ULONG*>(data); }

// The front end's status kind of a signal-statistics property; 0 for the
// sample time and unknown ids.
ULONG StatusKind(ULONG id) {
    switch (id) {
    case KSPROPERTY_BDA_SIGNAL_STRENGTH: return FE_STATUS_SIGNAL_STRENGTH;
    case KSPROPERTY_BDA_SIGNAL_QUALITY: return FE_STATUS_QUALITY;
    case KSPROPERTY_BDA_SIGNAL_PRESENT: return FE_STATUS_SIGNAL_PRESENT;
    case KSPROPERTY_BDA_SIGNAL_LOCKED: return FE_STATUS_LOCKED;
    default: return 0;
    }
}

// Maps an incoming word to the form the request stores. Polarisation 5 stays 5, while 6 becomes
// FE_VALUE_NOT_SET instead of being refused. Symbol rate 27500000 becomes 27500, and 27500 stays
// as it is.
ULONG Converted(UCHAR conversion, ULONG value) {
    switch (conversion) {
    case TUNING_WORD_POLARISATION: return value <= POLARISATION_LAST ? value : FE_VALUE_NOT_SET;
    case TUNING_WORD_SYMBOL_RATE: return value >= SYMBOLS_PER_SECOND_FROM ? value / 1000 : value;
    default: return value;
    }
}

bool IsAtscModulation(ULONG value) {
    return value == ATSC_MODULATION_64QAM || value == ATSC_MODULATION_256QAM || value == ATSC_MODULATION_8VSB;
}

} // namespace

// --- what the handlers share ------------------------------------------------------

CTuningState* BdaTuningStateOf(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // A non-null result also proves data non-null, which lets the callers go on to Value(data).
    // Handlers that take no data call TuningStateOfIrp directly, since a null data pointer would
    // fail here.
    return request && data ? TuningStateOfIrp(irp) : nullptr;
}

// Dereferences state without a test, so the caller has to rule out null first; the set handlers do
// that through the order of their || operands.
bool BdaOwnsTuning(CTuningState* state, PIRP irp) {
    return state->IsPathOwnedByCaller(irp, RESOURCE_TUNING) != 0;
}

CFrontEnd* BdaActiveFrontEnd(CTuningState* state, PIRP irp) {
    PathRecord* path = state->GetPathFromIrp(irp);
    if (!path) return nullptr;
    // Comes before the pointer is handed out, so the caller's GetStatus or GetParameter follows
    // the activation. It also runs when the path has no front end, so the result still needs a
    // null test.
    SignalPathChange(irp, BDA_TUNER_COMPONENTS);
    return path->frontEnd;
}

// --- frequency and multiplier -------------------------------------------------------

NTSTATUS BdaFrequencyGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    ULONG* frequency = state ? state->FrequencyField() : nullptr;
    ULONG* multiplier = state ? state->MultiplierField() : nullptr;
    if (!frequency || !multiplier) return STATUS_UNSUCCESSFUL;
    // Keeps the division below from dividing by zero. The 1 goes into the state, so a later
    // BdaMultiplierGet returns it and BdaFrequencySet scales by it.
    if (*multiplier == 0) *multiplier = 1;
    Value(data) = *frequency / *multiplier;
    return STATUS_SUCCESS;
}

// Scales by the multiplier stored at this moment, so the multiplier has to be sent first: 474000
// with multiplier 1000 is stored as 474000000. The front end is not called until BdaCheckAndTune
// finds the mark.
NTSTATUS BdaFrequencySet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    ULONG* frequency = state ? state->FrequencyField() : nullptr;
    ULONG* multiplier = state ? state->MultiplierField() : nullptr;
    if (!frequency || !multiplier || !BdaOwnsTuning(state, irp)) return STATUS_UNSUCCESSFUL;
    // Stored as the network provider gives it: the product wraps like the
    // u32 the front end receives.
    *frequency = Value(data) * *multiplier;
    state->MarkChanged();
    return STATUS_SUCCESS;
}

NTSTATUS BdaMultiplierGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    ULONG* multiplier = state ? state->MultiplierField() : nullptr;
    if (!multiplier) return STATUS_UNSUCCESSFUL;
    Value(data) = *multiplier;
    return STATUS_SUCCESS;
}

// Leaves the stored frequency alone. After 474000 x 1000, a new multiplier of 1 makes
// BdaFrequencyGet return 474000000, so a frequency set has to follow for the new scale to reach
// the request.
NTSTATUS BdaMultiplierSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    ULONG* multiplier = state ? state->MultiplierField() : nullptr;
    if (!multiplier || !BdaOwnsTuning(state, irp)) return STATUS_UNSUCCESSFUL;
    *multiplier = Value(data);
    state->MarkChanged();
    return STATUS_SUCCESS;
}

// --- plain request words ---------------------------------------------------------------

NTSTATUS BdaWordGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    // An id that the state's word table lacks gives a null entry and ends in STATUS_UNSUCCESSFUL,
    // so a property item served here needs a matching table entry.
    const TuningWord* entry = state ? state->FindWord(request) : nullptr;
    ULONG* word = entry ? state->Word(entry->word) : nullptr;
    if (!word) return STATUS_UNSUCCESSFUL;
    if ((entry->flags & TUNING_WORD_OWNER_ON_GET) && !BdaOwnsTuning(state, irp)) return STATUS_UNSUCCESSFUL;
    if (entry->frontEndParameter) {
        // The answer is the demodulator's value of the signal received now.
        // The stored word stays the application's request: a read between a
        // set and its apply, or before the next channel's tune, must not
        // turn what the last channel carried (or a failed read's leftovers)
        // into what is asked for next.
        CFrontEnd* frontEnd = BdaActiveFrontEnd(state, irp);
        // Reading into a local leaves the caller's data untouched when the read fails, unlike
        // BdaSignalStatGet, which writes 0.
        ULONG received = 0;
        if (!frontEnd || frontEnd->GetParameter(entry->frontEndParameter, &received, sizeof(received)) != RES_OK)
            return STATUS_UNSUCCESSFUL;
        Value(data) = received;
        return STATUS_SUCCESS;
    }
    Value(data) = *word;
    return STATUS_SUCCESS;
}

NTSTATUS BdaWordSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    const TuningWord* entry = state ? state->FindWord(request) : nullptr;
    ULONG* word = entry ? state->Word(entry->word) : nullptr;
    if (!word || !BdaOwnsTuning(state, irp)) return STATUS_UNSUCCESSFUL;
    *word = Converted(entry->conversion, Value(data));
    // A word without this flag is stored but does not by itself make BdaCheckAndTune tune.
    if (entry->flags & TUNING_WORD_MARKS_CHANGE) state->MarkChanged();
    return STATUS_SUCCESS;
}

// --- ATSC modulation ------------------------------------------------------------------

NTSTATUS AtscModulationGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // The cast relies on the item tables: this handler is listed for the ATSC demodulator nodes,
    // whose filters come from AtscTunerFilterCreate. Another template's state would be read as the
    // wrong type.
    auto* state = static_cast<CAtscTuningState*>(BdaTuningStateOf(irp, request, data));
    if (!state) return STATUS_UNSUCCESSFUL;
    Value(data) = state->ReportedModulation();
    return STATUS_SUCCESS;
}

NTSTATUS AtscModulationSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    auto* state = static_cast<CAtscTuningState*>(BdaTuningStateOf(irp, request, data));
    if (!state || !BdaOwnsTuning(state, irp) || !IsAtscModulation(Value(data))) return STATUS_UNSUCCESSFUL;
    // No change is marked: a modulation change alone goes with the next
    // frequency or multiplier change.
    state->SetModulation(Value(data));
    return STATUS_SUCCESS;
}

// --- signal statistics and autodemodulate -------------------------------------------

NTSTATUS BdaSignalStatGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    if (!state) return STATUS_UNSUCCESSFUL;
    // Answered before the path is looked up, so it needs no front end and does not activate the
    // demodulator.
    if (request->Id == KSPROPERTY_BDA_SAMPLE_TIME) {
        Value(data) = SAMPLE_TIME_MS;
        return STATUS_SUCCESS;
    }
    const ULONG kind = StatusKind(request->Id);
    CFrontEnd* frontEnd = kind ? BdaActiveFrontEnd(state, irp) : nullptr;
    ULONG value = 0;
    if (!frontEnd || frontEnd->GetStatus(kind, state->Standard(), &value) != RES_OK) {
        // An id without a status kind also ends here, because kind 0 leaves frontEnd null.
        Value(data) = 0;
        return STATUS_UNSUCCESSFUL;
    }
    Value(data) = value;
    return STATUS_SUCCESS;
}

NTSTATUS BdaAutodemodulateGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    return request && TuningStateOfIrp(irp) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// --- change sync ---------------------------------------------------------------------------

NTSTATUS BdaStartChangesMethod(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    return request && TuningStateOfIrp(irp) ? BdaStartChanges(irp) : STATUS_UNSUCCESSFUL;
}

// The set handlers store and mark; here a marked request reaches the front end. Two frequency sets
// followed by one check give one tune with the second value, and another check without a new set
// returns just the framework's status.
NTSTATUS BdaCheckAndTune(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    CTuningState* state = request ? TuningStateOfIrp(irp) : nullptr;
    if (!state) return STATUS_UNSUCCESSFUL;
    // A failing check does not stop a pending tune. Its status is kept and returned after a
    // successful tune, unless TuneReportsSuccess replaces it with STATUS_SUCCESS.
    const NTSTATUS checked = BdaCheckChanges(irp);
    if (!state->ChangePending()) return checked;
    // The change is taken now: refused or failed, it is not applied again.
    state->ClearChange();
    PathRecord* path = state->GetPathFromIrp(irp);
    if (!BdaOwnsTuning(state, irp) || !path) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, BDA_TUNER_COMPONENTS);
    // Comes before the front end is tried, so it also happens when the front end is missing or
    // Tune fails.
    state->NoteTuned();
    CFrontEnd* frontEnd = path->frontEnd;
    if (!frontEnd || frontEnd->Tune(state->TuneBlock(), state->TuneSize(), state->Standard()) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    return state->TuneReportsSuccess() ? STATUS_SUCCESS : checked;
}

NTSTATUS BdaCommitChangesMethod(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    // Does not tune: a pending request was already taken by BdaCheckAndTune in the check step.
    return request && TuningStateOfIrp(irp) ? BdaCommitChanges(irp) : STATUS_UNSUCCESSFUL;
}

NTSTATUS BdaGetChangeStateMethod(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!BdaTuningStateOf(irp, request, data)) return STATUS_UNSUCCESSFUL;
    BDA_CHANGE_STATE state = BDA_CHANGES_COMPLETE;
    const NTSTATUS status = BdaGetChangeState(irp, &state);
    if (!NT_SUCCESS(status)) return status;
    *static_cast<BDA_CHANGE_STATE*>(data) = state;
    return STATUS_SUCCESS;
}
