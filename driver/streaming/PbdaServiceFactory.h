// Making and deleting the PBDA service that a DVB-T or DMB-TH tuner filter
// carries (one per open filter).
//
// CPbdaService is not built yet: no service is made, so the filters run as
// after a failed allocation of the service, and their PBDA methods and event
// fail (PbdaTunerSets.cpp).
#pragma once

#include "platform/nt.h"

class CPbdaService;
class COsServicesBase;

// A service for (path index, the card's OS services, standard 2 for DVB-T or
// 1024 for DMB-TH); null when it cannot be made.
CPbdaService* CreatePbdaService(ULONG pathIndex, COsServicesBase* os, ULONG standard);
void DeletePbdaService(CPbdaService* service);
