// The broadcast network tuner filters of a capture path: one per standard
// that the path's front end serves (ATSC, ATSC DC, DVB-T, DMB-TH, DVB-C,
// DVB-S, ISDB-T). They do not stream: the network provider writes tuning
// properties into the filter's tuning state inside a change set, the
// change-check method tunes the front end with it, and the signal statistics
// read the front end's status (BdaTunerProperties.cpp). Their output pin only
// advertises the transport format and the private transport medium that
// binds it to the path's digital capture filter.
//
// Every tuner context is a CGenericFilterContext whose owned object is the
// filter's CTuningState; the DVB-T and DMB-TH context also carries the PBDA
// service. Opening a filter claims the path's digital demodulator (component
// set 256), which powers the front end's digital part on first use; closing
// it leaves the claim with the path manager.
#pragma once

#include "driver/streaming/GenericFilter.h"

class CTuningState;
class CPbdaService;

// The component set a tuner filter claims and activates before it calls the
// front end: the digital demodulator.
constexpr ULONG BDA_TUNER_COMPONENTS = 0x100;

// ATSC and ATSC DC.
class CAtscTunerFilter : public CGenericFilterContext {
public:
    // BdaInitFilter with the factory's template; the device context; the
    // path claim; then the tuning state for the descriptor's path.
    // STATUS_UNSUCCESSFUL on a failed step or a second initialisation,
    // STATUS_INSUFFICIENT_RESOURCES without memory for the state.
    NTSTATUS Init(PKSFILTER filter);
};

// DVB-T and DMB-TH: the tuning state and the PBDA service.
class CPbdaTunerFilter : public CGenericFilterContext {
public:
    ~CPbdaTunerFilter() override;

    // The device context with its OS services; the path claim;
    // BdaInitFilter; the tuning state; then the PBDA service for the path,
    // the card's OS services and the standard. A service that cannot be made
    // leaves the filter without one (its PBDA methods fail) and the open
    // succeeds. STATUS_INSUFFICIENT_RESOURCES without memory for the state.
    NTSTATUS InitDvbt(PKSFILTER filter);
    NTSTATUS InitDmbth(PKSFILTER filter);

    // The filter's PBDA service, or null.
    CPbdaService* GetPbdaService() const { return m_service; }

private:
    NTSTATUS InitPbda(PKSFILTER filter, ULONG standard);
    CPbdaService* m_service = nullptr;
};

// The generic context's initialisations of the DVB-C, DVB-S and ISDB-T
// filters (same failures as above).
NTSTATUS InitDvbcTunerFilter(CGenericFilterContext* context, PKSFILTER filter);
NTSTATUS InitDvbsTunerFilter(CGenericFilterContext* context, PKSFILTER filter);
NTSTATUS InitIsdbtTunerFilter(CGenericFilterContext* context, PKSFILTER filter);

// KSFILTER_DISPATCH Create of each template.
NTSTATUS AtscTunerFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS DvbtTunerFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS DmbthTunerFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS DvbcTunerFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS DvbsTunerFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS IsdbtTunerFilterCreate(PKSFILTER filter, PIRP irp);

// KSFILTER_DISPATCH Close: deletes the context with its tuning state (and
// PBDA service) and clears the Context. STATUS_UNSUCCESSFUL for a null
// filter, IRP or context; the ISDB-T and PBDA variants also after the
// deletions when the framework device has no device context. DVB-C and DVB-S
// close with GenericFilterClose.
NTSTATUS BdaTunerFilterClose(PKSFILTER filter, PIRP irp);
NTSTATUS IsdbtTunerFilterClose(PKSFILTER filter, PIRP irp);
NTSTATUS PbdaTunerFilterClose(PKSFILTER filter, PIRP irp);

// The tuning state of the IRP's tuner filter; null without a filter, context
// or state.
CTuningState* TuningStateOfIrp(PIRP irp);
// The IRP's DVB-T or DMB-TH filter's PBDA service, or null.
CPbdaService* PbdaServiceOfIrp(PIRP irp);
