// Making and deleting the PBDA service that a DVB-T or DMB-TH tuner filter
// carries (one per open filter).
#pragma once

#include "platform/nt.h"

class CPbdaService;
class COsServicesBase;

// A service for (path index, the card's OS services, standard 2 for DVB-T or
// 1024 for DMB-TH); null when it cannot be made or set up (the filter then
// runs without one and its PBDA methods and event fail).
CPbdaService* CreatePbdaService(ULONG pathIndex, COsServicesBase* os, ULONG standard);
// Stops the service's survey worker and frees it; null does nothing.
void DeletePbdaService(CPbdaService* service);
