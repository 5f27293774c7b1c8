// The property, method and event handlers of the broadcast tuner templates
// (BdaTunerTemplates.cpp lists them per node and template).
//
// Each handler finds the tuning state through the IRP (filter, context,
// state); a missing one, or a null property or data pointer, gives
// STATUS_UNSUCCESSFUL. Property values are u32. Every set needs the calling
// process to own the path's tuning (resource class 10); every call into the
// front end first activates the path's digital demodulator (set 256).
#pragma once

#include "platform/bda.h"

class CTuningState;
class CFrontEnd;

// --- what the handlers share (BdaTunerProperties.cpp) ---------------------------
// The tuning state of the IRP's filter; null also for a null request or data.
CTuningState* BdaTuningStateOf(PIRP irp, PKSIDENTIFIER request, PVOID data);
// Whether the calling process owns the path's tuning (resource class 10).
bool BdaOwnsTuning(CTuningState* state, PIRP irp);
// The path's front end after the path's digital demodulator was activated;
// null without a path record or front end.
CFrontEnd* BdaActiveFrontEnd(CTuningState* state, PIRP irp);

// --- node properties (BdaTunerProperties.cpp) -----------------------------------
// Frequency and multiplier of ATSC, DVB-C and the OFDM standards: a set
// stores value x multiplier (Hz); a get returns frequency / multiplier, a
// multiplier of 0 being stored as 1 first.
NTSTATUS BdaFrequencyGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BdaFrequencySet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BdaMultiplierGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BdaMultiplierSet(PIRP irp, PKSIDENTIFIER request, PVOID data);
// A plain request word of the template's table (BdaTuningState.h).
NTSTATUS BdaWordGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BdaWordSet(PIRP irp, PKSIDENTIFIER request, PVOID data);
// ATSC modulation: 3, 11 or 23, stored as reported and requested modulation
// without marking a change.
NTSTATUS AtscModulationGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS AtscModulationSet(PIRP irp, PKSIDENTIFIER request, PVOID data);
// Signal statistics from CFrontEnd::GetStatus; the sample time is 100.
NTSTATUS BdaSignalStatGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
// Autodemodulate start and stop of DVB-T and DMB-TH: success with a state.
NTSTATUS BdaAutodemodulateGet(PIRP irp, PKSIDENTIFIER request, PVOID data);

// --- DMB-TH quality and strength (DmbthSignalStats.cpp) -------------------------
NTSTATUS DmbthSignalStatGet(PIRP irp, PKSIDENTIFIER request, PVOID data);

// --- DiSEqC send and response (BdaSatelliteProperties.cpp) ----------------------
NTSTATUS BdaDiseqcSend(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BdaDiseqcResponse(PIRP irp, PKSIDENTIFIER request, PVOID data);

// --- change sync (BdaTunerProperties.cpp) ---------------------------------------
NTSTATUS BdaStartChangesMethod(PIRP irp, PKSIDENTIFIER request, PVOID data);
// The apply step: the framework's check, then one CFrontEnd::Tune with the
// state's request when a change is pending.
NTSTATUS BdaCheckAndTune(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BdaCommitChangesMethod(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BdaGetChangeStateMethod(PIRP irp, PKSIDENTIFIER request, PVOID data);

// --- PBDA sets of the DVB-T and DMB-TH filters (PbdaTunerSets.cpp) -------------
NTSTATUS PbdaServiceMethod(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS PbdaEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry);
void PbdaEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry);
