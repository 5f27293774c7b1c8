// The broadcast-driver support library (BDA) stand-in, as seen by the driver.
//
// Filter templates and pin pairings, BDA filter factories and filter
// initialisation, the change-set protocol (start, check, commit, state), and
// the BDA GUIDs, property ids and request structures.
#pragma once

#include "platform/ks.h"
#include "platform/ks/bda_guids.h"
#include "platform/ks/bda_types.h"
