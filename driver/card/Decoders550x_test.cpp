// The variant-1 video and audio decoders of a modelled 550x card started
// through the Plug and Play manager, reached through the path's adapters as
// the streaming side and the front ends reach them.
//
// The card's start opens the chip, the interrupt unit and the video decoder
// and then ends at the analog capture filter's factory while that filter is
// not built (before it routes the crossbar's connector and opens the audio
// decoder); the test completes the path in the start-up order: the tuner
// connector on the video decoder, then the audio decoder opened, its event
// kinds enabled and the tuner sound selected.
#include "driver/card/tests/CardDriver.h"

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/variant1/VideoDecoder1.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "sim/board/Board550x.h"
#include "sim/decoder/DecoderAudioBlock1.h"

namespace ocq::frame_test {
namespace {

constexpr uint16_t kOutputs20And22 = 0x0684;

class Decoders550xTest : public CardDriverTest {
protected:
    void TearDown() override {
        CardDriverTest::TearDown();
        board_.reset();
    }

    PathRecord* StartCard() {
        board_ = std::make_unique<sim::Board550x>();
        platform::PnpDevice* device = Plug(board_->Bridge().Function());
        EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        CDeviceObject* card = Card(device);
        PathRecord* path = card ? card->GetPath(0) : nullptr;
        if (!path || !path->videoAdapter || !path->audioAdapter) return nullptr;
        DecoderOpenParams* params = &path->decoder;
        EXPECT_EQ(1u, DecoderChip_State(params->DecoderChip)->Open);
        EXPECT_EQ(1u, VideoDecoder1_State(params->VideoDecoder)->Open) << "the start opened the video decoder";
        // Start opened the audio decoder and enabled its events too (a
        // second open is refused as busy); the tests select the tuner's
        // inputs themselves.
        EXPECT_EQ(RES_BUSY, AudioDecoder_Open(params->AudioDecoder, params));
        EXPECT_EQ(RES_OK, path->videoAdapter->SetInput(VIDEO_INPUT_TUNER));
        EXPECT_EQ(RES_OK, path->audioAdapter->SetInput(AUDIO_INPUT_TUNER));
        return path;
    }

    std::unique_ptr<sim::Board550x> board_;
};

TEST_F(Decoders550xTest, TheVideoAdapterReportsTheChipsStandardAndLock) {
    PathRecord* path = StartCard();
    ASSERT_NE(nullptr, path);
    // 0xcf = 0x01, 0xce = 0x03, 0xcc = 7: locked with colour, standard
    // value 0 of the 50-field family.
    sim::DecoderSignal signal;
    signal.present = true;
    signal.colour = true;
    signal.lockBits = 0x01;
    signal.lockValue = 7;
    board_->Decoder().SetSignal(signal);
    ULONG standard = 0, lock = 0;
    EXPECT_EQ(RES_OK, path->videoAdapter->GetVideoStandard(&standard));
    EXPECT_EQ(1u, standard);
    EXPECT_EQ(RES_OK, path->videoAdapter->GetLockStatus(&lock));
    EXPECT_EQ(5u, lock);
}

TEST_F(Decoders550xTest, TheAudioAdapterReadsTheModesOnAirAndSelectsLanguageB) {
    PathRecord* path = StartCard();
    ASSERT_NE(nullptr, path);
    sim::DecoderSound sound;
    sound.dual = true; // 0x604 bit 6
    board_->Decoder().Audio()->SetSound(sound);
    ULONG modes = 0;
    EXPECT_EQ(RES_OK, path->audioAdapter->GetStatus(4, &modes));
    EXPECT_EQ(112u, modes);
    EXPECT_EQ(RES_OK, path->audioAdapter->SetValue(AUDIO_VALUE_AUDIO_MODE, 0, TV_AUDIO_LANGUAGE_B));
    EXPECT_EQ(3u, (board_->Decoder().RegisterWord(kOutputs20And22, 3) >> 5) & 7);
}

} // namespace
} // namespace ocq::frame_test
