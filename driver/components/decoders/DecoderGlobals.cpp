#include "driver/components/decoders/DecoderGlobals.h"
#include "driver/components/decoders/ComponentInstanceTable.h"
#include "driver/components/decoders/DecoderClockRecord.h"

void DecoderComponents_ResetGlobals() {
    ComponentInstanceTables_Reset();
    DecoderClockRecords_Reset();
}
