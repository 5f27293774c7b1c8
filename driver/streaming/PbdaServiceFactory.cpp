#include "driver/streaming/PbdaServiceFactory.h"

CPbdaService* CreatePbdaService(ULONG pathIndex, COsServicesBase* os, ULONG standard) {
    UNREFERENCED_PARAMETER(pathIndex);
    UNREFERENCED_PARAMETER(os);
    UNREFERENCED_PARAMETER(standard);
    return nullptr;
}

void DeletePbdaService(CPbdaService* service) { UNREFERENCED_PARAMETER(service); }
