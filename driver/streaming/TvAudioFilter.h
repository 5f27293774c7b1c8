// The TV audio filter of an analog path: it sits between the analog TV
// tuner's audio output and the crossbar's tuner audio input (no data flows
// through it) and answers PROPSETID_VIDCAP_TVAUDIO from the path's audio
// timer, which chooses between mono, stereo and the broadcast's languages.
// Its Create and Close are the generic ones; its context owns a bare
// CKsContext bound to the path.
#pragma once

#include "platform/ks.h"

NTSTATUS TvAudioFilterCreate(PKSFILTER filter, PIRP irp);

extern const KSFILTER_DESCRIPTOR TvAudioFilterDescriptor;
