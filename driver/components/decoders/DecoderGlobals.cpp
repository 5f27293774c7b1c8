/*
 * Empties the driver-wide records of the decoder components and of the infrared code layer by
 * calling each owner's reset routine in turn. No result is looked at, so the sequence runs to its
 * end, and a record whose reset is not called here survives.
 */
#include "driver/components/decoders/DecoderGlobals.h"

#include "driver/components/infrared/IrCodeLayer.h"
#include "driver/components/decoders/ComponentInstanceTable.h"
#include "driver/components/decoders/DecoderClockRecord.h"
#include "driver/components/decoders/variant1/AudioCore1.h"
#include "driver/components/decoders/variant1/VideoCore1.h"
#include "driver/components/decoders/variant1/VideoDecoder1.h"
#include "driver/components/decoders/variant1/VideoOutput1.h"
#include "driver/components/decoders/variant1/VideoPort1.h"
#include "driver/components/decoders/variant1/VideoScaler1.h"

void DecoderComponents_ResetGlobals() {
    ComponentInstanceTables_Reset();
    DecoderClockRecords_Reset();
    VideoCore1_ResetRecords();
    VideoScaler1_ResetRecords();
    VideoPort1_ResetRecords();
    VideoOutput1_ResetUnits();
    VideoDecoder1_ResetRecords();
    AudioCore1_ResetRecords();
    IrCodeLayer_Reset();
}
