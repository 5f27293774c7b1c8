/*
 * Creates and deletes services; since the constructor reports failure only through Status(), a
 * service not set up is deleted and null returned.
 */
#include "driver/streaming/PbdaServiceFactory.h"

#include "driver/streaming/PbdaService.h"

CPbdaService* CreatePbdaService(ULONG pathIndex, COsServicesBase* os, ULONG standard) {
    auto* service = new CPbdaService(pathIndex, os, standard);
    if (service && service->Status() != RES_OK) {
        delete service;
        service = nullptr;
    }
    return service;
}

void DeletePbdaService(CPbdaService* service) { delete service; }
