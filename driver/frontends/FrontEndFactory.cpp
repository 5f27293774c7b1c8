/*
 * Both creation calls look up the type code in the registration table, check that the row belongs
 * to their own build path, and pass the arguments as one service record to the row's creator. A
 * code that is unknown, belongs to the other path or has no creator ends in null. No state is kept
 * between calls.
 */
#include "driver/frontends/FrontEndFactory.h"

bool FrontEnd_HasTunerServices(const FrontEndServices& services) {
    return services.Config && services.SerialBus && services.Gpio && services.OsServices &&
           services.Registry;
}

// A linear search that returns a pointer into the constant table, so the caller must not free it.
const FrontEndFactoryEntry* FrontEndFactory_Find(ULONG type) {
    for (ULONG i = 0; i < FRONT_END_TYPE_COUNT; ++i)
        if (FRONT_END_FACTORY_TABLE[i].Type == type) return &FRONT_END_FACTORY_TABLE[i];
    return nullptr;
}

CFrontEnd* CFrontEndFactory::CreateFromTunerConfig(
    const FrontEndConfig* config, CSerialBus* serialBus, CGpio* gpio,
    COsServicesBase* osServices, CAudioDecoderAdapter* audioAdapter,
    CVideoDecoderAdapter* videoAdapter, CRegistrySettings* registry,
    HalBusFunctionTable* decoderChipBus) {
    if (!config) return nullptr;
    const FrontEndFactoryEntry* entry = FrontEndFactory_Find(config->FrontEndType);
    // The build-path test stops a type-code row, whose CreateFromConfig is null, from being
    // reached with a tuner configuration.
    if (!entry || entry->BuiltBy != FRONT_END_BUILT_BY_CONFIG || !entry->CreateFromConfig)
        return nullptr;
    const FrontEndServices services = {config,       serialBus,    gpio,     osServices,
                                       audioAdapter, videoAdapter, registry, decoderChipBus};
    return entry->CreateFromConfig(services);
}

CFrontEnd* CFrontEndFactory::CreateFromFrontEndType(ULONG type, ULONG pathIndex,
                                                    CBoardConfig* boardConfig,
                                                    CComponentDirectory* directory,
                                                    COsServicesBase* osServices) {
    const FrontEndFactoryEntry* entry = FrontEndFactory_Find(type);
    if (!entry || entry->BuiltBy != FRONT_END_BUILT_BY_TYPE || !entry->CreateFromType)
        return nullptr;
    const FrontEndTypeServices services = {type, pathIndex, boardConfig, directory, osServices};
    return entry->CreateFromType(services);
}
