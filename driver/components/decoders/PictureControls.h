// The picture controls a video decoder keeps per input in the registry
// (sharpness, hue, brightness, contrast, saturation), as a table over the
// decoder's own record: each control's value names, range, built-in default
// and the record's current and default fields. The decoders of the external
// chip (PictureRecords) and the variant-2 decoder read and write their
// records through it.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/ComponentRegistryOps.h"

template <typename Record>
struct PictureControl {
    PCSTR Name;
    PCSTR DefaultName;
    ULONG Max;
    ULONG BuiltIn;
    ULONG Record::*Current;
    ULONG Record::*Default;
};

// An input's record from its subkey, in table order: the defaults (a missing
// one written back), then the current values. A value outside its control's
// range takes the input's default (a default outside it the built-in one),
// so that a bad registry value never reaches a register.
template <typename Record, SIZE_T N>
void PictureControls_Read(const PictureControl<Record> (&controls)[N], ComponentRegistryOps* registry,
                          PCSTR subkey, Record* picture) {
    for (const PictureControl<Record>& control : controls) {
        ULONG value = control.BuiltIn;
        ComponentRegistry_ReadDwordWithWriteBack(registry, control.DefaultName, &value, subkey, control.BuiltIn);
        picture->*control.Default = value <= control.Max ? value : control.BuiltIn;
    }
    for (const PictureControl<Record>& control : controls) {
        const ULONG def = picture->*control.Default;
        ULONG value = def;
        registry->ReadDword(registry, control.Name, &value, subkey, def);
        picture->*control.Current = value <= control.Max ? value : def;
    }
}

// The current values of an input's record to its subkey.
template <typename Record, SIZE_T N>
void PictureControls_Write(const PictureControl<Record> (&controls)[N], ComponentRegistryOps* registry,
                           PCSTR subkey, const Record& picture) {
    for (const PictureControl<Record>& control : controls)
        registry->WriteDword(registry, control.Name, picture.*control.Current, subkey);
}
