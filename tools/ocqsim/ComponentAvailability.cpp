/*
 * Looks the sub-type up in the driver's variant tables and tests the creator pointer for each type
 * bit set. A missing row is passed over, and the first null creator ends the search and names the
 * result. Nothing is created and no state is kept.
 */
#include "tools/ocqsim/ComponentAvailability.h"

#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/encoders/EncoderVariants.h"
#include "driver/components/hdmi/HdmiVariants.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frontends/FrontEndFactory.h"

namespace ocq::tools {

bool FrontEndNotBuiltYet(uint32_t frontEndType) {
    const FrontEndFactoryEntry* row = FrontEndFactory_Find(frontEndType);
    if (!row) return false;
    // Only the creator the row's BuiltBy selects counts; a null in the other one is no gap.
    return row->BuiltBy == FRONT_END_BUILT_BY_CONFIG ? !row->CreateFromConfig : !row->CreateFromType;
}

std::string ComponentNotBuiltYet(uint32_t typeMask, uint32_t subType, bool bridge5631) {
    const std::string variant = " variant " + std::to_string(subType);
    // With chip and video bits both set and both creators null, sub-type 2 gives only "decoder
    // chip variant 2".
    if (const DecoderVariantCreators* decoder = DecoderVariant_Find(subType)) {
        if ((typeMask & COMPONENT_DECODER_CHIP) && !decoder->CreateChip) return "decoder chip" + variant;
        if ((typeMask & COMPONENT_VIDEO_DECODER) && !decoder->CreateVideo) return "video decoder" + variant;
        if ((typeMask & COMPONENT_AUDIO_DECODER) && !decoder->CreateAudio) return "audio decoder" + variant;
    }
    if (typeMask & COMPONENT_HDMI_RECEIVER) {
        const HdmiReceiverVariant* receiver = HdmiReceiverVariant_Find(subType);
        if (receiver && !receiver->Create) return "HDMI receiver" + variant;
    }
    if (typeMask & COMPONENT_EVENT_SOURCE) {
        const HdmiEventSourceVariant* source = HdmiEventSourceVariant_Find(subType);
        const DecoderVariantCreators* decoder = DecoderVariant_Find(subType);
        // A null creator in either table's row is enough.
        if ((source && !source->Create) || (decoder && !decoder->CreateInterruptUnit))
            return "event source" + variant;
    }
    if (typeMask & COMPONENT_ENCODER) {
        const EncoderVariant* encoder = EncoderVariant_Find(subType);
        if (encoder && !encoder->Create) return "encoder" + variant;
    }
    // On a 5631 a tuner record gets a bus node; its front end is made later.
    if ((typeMask & COMPONENT_TUNER) && !bridge5631 && FrontEndNotBuiltYet(subType))
        return "front-end type " + std::to_string(subType);
    // Also reached for a tuner bit on a 5631, even if FrontEndNotBuiltYet would return true for
    // its type.
    return "";
}

} // namespace ocq::tools
