// The front-end factory: turns a path's front-end type code into its
// CFrontEnd. One registration table holds all 27 type codes of the board
// designs; each row says whether the board set-up builds the type from the
// path's tuner configuration (boards without the 5631 bridge) or from the
// type code alone (boards with it), and points to the class's creator. A row
// whose class is not built yet has no creator: its code gives null, as an
// unknown code does.
//
// A creator returns the new front end whatever its own status (a front end
// that did not come up answers RES_NOT_INITIALIZED to every call), or null when memory ran out.
#pragma once

#include "platform/nt.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/FrontEnd.h"

class CSerialBus;
class CGpio;
class COsServicesBase;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class CRegistrySettings;
struct HalBusFunctionTable;
class CBoardConfig;
class CComponentDirectory;

// The services of a front end built from a tuner configuration, in the
// order of the constructors; a class takes the ones it needs.
struct FrontEndServices {
    const FrontEndConfig* Config;
    CSerialBus* SerialBus;               // the CI2cRouter made for the tuner
    CGpio* Gpio;                         // the path's GPIO
    COsServicesBase* OsServices;
    CAudioDecoderAdapter* AudioAdapter;  // or null
    CVideoDecoderAdapter* VideoAdapter;  // or null
    CRegistrySettings* Registry;         // the device's registry object
    HalBusFunctionTable* DecoderChipBus; // the path decoder chip's bus handle, or null
};

// Whether the services hold what every type built from a tuner
// configuration needs: the configuration, the tuner's bus, the GPIO, the OS
// services and the registry (the adapters and the decoder chip's bus are
// each type's own question).
bool FrontEnd_HasTunerServices(const FrontEndServices& services);

// The five values every front end built by type receives.
struct FrontEndTypeServices {
    ULONG FrontEndType;
    ULONG PathIndex;
    CBoardConfig* BoardConfig;
    CComponentDirectory* Directory;
    COsServicesBase* OsServices;
};

typedef CFrontEnd* (*FrontEndCreateFromConfig)(const FrontEndServices& services);
typedef CFrontEnd* (*FrontEndCreateFromType)(const FrontEndTypeServices& services);

enum : UCHAR {
    FRONT_END_BUILT_BY_CONFIG = 0,
    FRONT_END_BUILT_BY_TYPE = 1,
};

struct FrontEndFactoryEntry {
    USHORT Type;
    UCHAR BuiltBy;
    FrontEndCreateFromConfig CreateFromConfig;   // rows built by configuration
    FrontEndCreateFromType CreateFromType;       // rows built by type
};

constexpr ULONG FRONT_END_TYPE_COUNT = 27;

// The registration table (FrontEndFactoryTable.cpp).
extern const FrontEndFactoryEntry FRONT_END_FACTORY_TABLE[FRONT_END_TYPE_COUNT];

// The row of a type code, or null for a code that is not a front-end type.
const FrontEndFactoryEntry* FrontEndFactory_Find(ULONG type);

// Stateless; the board set-up calls it on any instance.
class CFrontEndFactory {
public:
    // The front end of a type built by configuration: null for any other
    // code, a type not registered yet, or a failed allocation.
    CFrontEnd* CreateFromTunerConfig(const FrontEndConfig* config, CSerialBus* serialBus,
                                     CGpio* gpio, COsServicesBase* osServices,
                                     CAudioDecoderAdapter* audioAdapter,
                                     CVideoDecoderAdapter* videoAdapter,
                                     CRegistrySettings* registry,
                                     HalBusFunctionTable* decoderChipBus);
    // The front end of a type built by type code: null as above.
    CFrontEnd* CreateFromFrontEndType(ULONG type, ULONG pathIndex, CBoardConfig* boardConfig,
                                      CComponentDirectory* directory,
                                      COsServicesBase* osServices);
};
