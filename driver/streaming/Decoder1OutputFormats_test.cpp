// The capture and VBI pins of a 550x path with the variant-1 decoder program
// their decoder outputs from their own threads (two applications streaming
// one card): each pin's ProgramDecoderOutput sets an output format, and both
// formats go through the decoder's one scaler record and its output enable
// mask. The decoder serialises the two calls; these tests hold one caller
// inside its scaler update, on a bus that stops chosen register writes, while
// the other pin sets its format.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "driver/components/decoders/VideoOutputFormat.h"
#include "driver/components/decoders/variant1/VideoDecoder1.h"
#include "driver/components/decoders/variant1/VideoOutput1.h"
#include "driver/components/decoders/variant1/VideoScaler1Registers.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

namespace ocq::decoder_test {
namespace {

// The decoder components' bus: passes every transfer on to the chip
// object's own handle, and lets a test act on a register write before it
// goes out (outside the chip's bus lock, so the other caller can use the
// bus meanwhile).
class HoldingBus {
public:
    // Hands this bus to the components that ask the chip for its handle.
    explicit HoldingBus(DecoderChipOps* chip) : chip_(chip), chipSlot_(chip->GetBusHandle) {
        current_ = this;
        chip->GetBusHandle = &HandOut;
        table_.Destroy = [](HalBusFunctionTable*) { return (RESULT)RES_OK; };
        table_.Write = &Write;
        table_.Read = &Read;
        table_.Context = this;
    }
    ~HoldingBus() {
        chip_->GetBusHandle = chipSlot_;
        current_ = nullptr;
    }
    HoldingBus(const HoldingBus&) = delete;
    HoldingBus& operator=(const HoldingBus&) = delete;

    std::function<void(ULONG reg)> beforeWrite;

private:
    static RESULT HandOut(DecoderChipOps* chip, HalBusFunctionTable** bus) {
        HoldingBus* self = current_;
        RESULT result = self->chipSlot_(chip, &self->inner_);
        if (result == RES_OK) *bus = &self->table_;
        return result;
    }
    static RESULT Write(HalBusFunctionTable* table, PCVOID address, ULONG addressLength, PCVOID data,
                        ULONG length) {
        HoldingBus* self = static_cast<HoldingBus*>(table->Context);
        const UCHAR* a = static_cast<const UCHAR*>(address);
        if (self->beforeWrite && addressLength == 2) self->beforeWrite((ULONG)a[0] | (ULONG)a[1] << 8);
        return self->inner_->Write(self->inner_, address, addressLength, data, length);
    }
    static RESULT Read(HalBusFunctionTable* table, PCVOID address, ULONG addressLength, PVOID data,
                       ULONG length) {
        HoldingBus* self = static_cast<HoldingBus*>(table->Context);
        return self->inner_->Read(self->inner_, address, addressLength, data, length);
    }

    static inline HoldingBus* current_ = nullptr;
    DecoderChipOps* chip_;
    RESULT (*chipSlot_)(DecoderChipOps*, HalBusFunctionTable**);
    HalBusFunctionTable* inner_ = nullptr;
    HalBusFunctionTable table_{};
};

// What a pin hands the decoder: output port, kind (0 video, 1 VBI) and format.
struct PinFormat {
    UCHAR output;
    ULONG kind;
    VideoOutputFormat format;
};

// The capture pin's 625-line format and the VBI pin's 525-line one, as
// ProgramDecoderOutput fills them: different windows, sizes and VBI lines.
PinFormat CaptureFormat() {
    PinFormat pin{0, 0, {}};
    pin.format = {0, 24, 720, 312, 288, 720, 0, 1, 1, 0, 3, 720, 21, 1440};
    return pin;
}
PinFormat VbiFormat() {
    PinFormat pin{1, 1, {}};
    pin.format = {0, 17, 720, 257, 240, 720, 0, 1, 1, 0, 5, 720, 16, 1440};
    return pin;
}

RESULT SetFormat(VideoDecoderOps* video, const PinFormat& pin) {
    return video->SetOutputFormat(video, pin.output, pin.kind, &pin.format);
}

// One pin is held at its first update pulse of the scaler (its new window's
// lines written, the record not yet updated) while the other pin sets its
// whole format. The held caller finishes first, so the scaler ends with the
// other pin's whole format, in the chip and in the record, and both
// outputs stay enabled. Unserialised, the held caller's window overwrites
// the record after the other's lines went to the chip, and the chip keeps a
// mix of the two formats.
TEST(Decoder1OutputFormats, APinsFormatDuringTheOtherPinsScalerUpdateEndsWithOneWholeFormat) {
    const struct Case {
        const char* name;
        PinFormat held, racing;
    } cases[] = {
        {"vbi pin held, capture pin racing", VbiFormat(), CaptureFormat()},
        {"capture pin held, vbi pin racing", CaptureFormat(), VbiFormat()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder1PathRig rig;
        ASSERT_EQ(RES_OK, rig.OpenChip());
        HoldingBus bus(rig.chip);
        ASSERT_EQ(RES_OK, rig.CreateVideo(VideoBlock()));
        ASSERT_EQ(RES_OK, VideoDecoder_Open(rig.video, &rig.params));

        std::atomic<std::thread::id> holdWriter{};
        std::atomic<bool> held{false}, racerDone{false};
        bus.beforeWrite = [&](ULONG reg) {
            if (reg != SCALER1_REG_CONTROL) return;
            std::thread::id me = std::this_thread::get_id();
            if (!holdWriter.compare_exchange_strong(me, std::thread::id{})) return; // one write of one thread
            held = true;
            platform::PlatformWaitFor([&] { return racerDone.load(); }, 20);
        };
        RESULT heldResult = RES_NOT_INITIALIZED, racingResult = RES_NOT_INITIALIZED;
        {
            // Registered before they start, so virtual time cannot run out
            // the held write's wait before the racing pin's first step.
            platform::TestThread heldPin("held-pin", [&] {
                holdWriter = std::this_thread::get_id();
                heldResult = SetFormat(rig.video, c.held);
            });
            platform::TestThread racingPin("racing-pin", [&] {
                if (!platform::PlatformWaitFor([&] { return held.load(); }, 1000)) return;
                racingResult = SetFormat(rig.video, c.racing);
                racerDone = true;
            });
            racingPin.Join();
            heldPin.Join();
        }
        bus.beforeWrite = nullptr;
        EXPECT_TRUE(held.load());
        EXPECT_EQ(RES_OK, heldResult);
        EXPECT_EQ(RES_OK, racingResult);

        const VideoOutputFormat& f = c.racing.format;
        VideoDecoder1State* state = VideoDecoder1_State(rig.video);
        ASSERT_NE(nullptr, state);
        const VideoScaler1Record* scaler = VideoScaler1_Find(state->Instance);
        ASSERT_NE(nullptr, scaler);
        EXPECT_EQ(f.y0, scaler->Window.y0);
        EXPECT_EQ(f.y1, scaler->Window.y1);
        EXPECT_EQ(f.outputHeight, scaler->OutputHeight);
        EXPECT_EQ(f.vbiY0, scaler->VbiWindow.y0);
        EXPECT_EQ(f.vbiY1, scaler->VbiWindow.y1);
        EXPECT_EQ(f.y0, rig.Word(SCALER1_REG_Y0, 2)) << "the window's first line on the chip";
        EXPECT_EQ(f.y1 | 0x8000u, rig.Word(SCALER1_REG_Y1, 2)) << "the window's last line on the chip";
        EXPECT_EQ(f.outputHeight, rig.Word(SCALER1_REG_HEIGHT, 2)) << "the output height on the chip";
        EXPECT_EQ(f.vbiY0, rig.Word(SCALER1_REG_VBI_Y0, 2)) << "the VBI window on the chip";
        const VideoOutput1Unit* unit = VideoOutput1_Unit(state->OutputUnit);
        ASSERT_NE(nullptr, unit);
        EXPECT_EQ(3u, unit->EnableMask) << "both outputs enabled";
        EXPECT_EQ(3u, state->OutputEnableMask);
        // The decoder closes through the holding bus: before that bus goes.
        rig.ReleaseVideo();
    }
}

} // namespace
} // namespace ocq::decoder_test
