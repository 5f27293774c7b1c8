#include "driver/streaming/FilterDescriptorTable.h"

#include "driver/streaming/AnalogTunerFilter.h"

// One case per kind whose filter is built; every other kind has no
// descriptor yet.
FilterDescriptorEntry FilterDescriptorOf(ULONG kind) {
    switch (kind) {
    case FILTER_KIND_ANALOG_TV_TUNER:
        return {&AnalogTvTunerFilterDescriptor, nullptr};
    default:
        return {nullptr, nullptr};
    }
}
