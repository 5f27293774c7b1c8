// CCrossbar: the pins, connections and routes it builds from a board's
// connector list or the default list, the shared-audio pairs and the
// refused lists.
#include "driver/streaming/Crossbar.h"

#include "driver/frame/board/BoardImage.h"
#include "driver/streaming/CrossbarFactory.h"
#include "driver/streaming/CrossbarFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Entry = std::array<UCHAR, 3>;

// A crossbar settings block: header byte 1 the count, byte 2 the initial
// connector, then the entries.
struct Block {
    // A count of -1 stands for the real number of entries; any other value lets the header
    // disagree with the list.
    Block(std::vector<Entry> list, UCHAR current, int count = -1) : entries(std::move(list)) {
        for (const Entry& e : entries)
            bytes.insert(bytes.end(), e.begin(), e.end());
        header.Bytes[1] = static_cast<UCHAR>(count < 0 ? entries.size() : count);
        header.Bytes[2] = current;
        // Taken after the loop because each insert may reallocate the bytes. The header points
        // into this block's own storage, so the block must outlive the crossbar's construction,
        // and a copied block would still point into the original.
        header.Entries = bytes.data();
    }
    std::vector<Entry> entries;
    std::vector<UCHAR> bytes;
    ComponentBlockHeader header = {};
};

// Bundles what one pin query returns, so a single comparison checks the type, decoder input,
// partner pin, output pin and connector type together.
struct Pin {
    ULONG type, mux, related, output, connector;
};

// A failed query is recorded with the pin's number but does not stop the test; the zeroed fields
// then go into the caller's comparison.
Pin PinOf(CCrossbar& crossbar, ULONG pin) {
    CrossbarPinInfo info = {};
    ULONG connector = 0;
    EXPECT_EQ(RES_OK, crossbar.GetPinInfo(pin, &info, &connector)) << pin;
    return {info.pinType, info.mux, info.relatedPin, info.outputPin, connector};
}

bool operator==(const Pin& a, const Pin& b) {
    return a.type == b.type && a.mux == b.mux && a.related == b.related && a.output == b.output &&
           a.connector == b.connector;
}

// GoogleTest prints a mismatching pin through this operator, found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Pin& p) {
    return out << "{" << p.type << "," << p.mux << "," << p.related << "," << p.output << "," << p.connector << "}";
}

TEST(CrossbarTest, TheDefaultListIsTunerCompositeAndSVideoWithCompositeCurrent) {
    CCrossbar crossbar;
    ASSERT_EQ(RES_OK, crossbar.GetStatus());
    EXPECT_EQ(0u, crossbar.FromBoard());
    EXPECT_EQ(6u, crossbar.InputCount());
    const KSFILTER_DESCRIPTOR* d = crossbar.GetFilterDescriptor();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(8u, d->PinDescriptorsCount);
    EXPECT_EQ(136u, d->PinDescriptorSize);
    ASSERT_EQ(6u, d->ConnectionsCount);
    // Even inputs are video and lead to output pin 6, odd ones are audio and lead to pin 7. Pin 3,
    // for example, gives 3 % 2 = 1 and so pin 7.
    for (ULONG pin = 0; pin < 6; ++pin) {
        EXPECT_EQ(pin, d->Connections[pin].FromNodePin);
        EXPECT_EQ(pin % 2 ? 7u : 6u, d->Connections[pin].ToNodePin) << pin;
    }
    EXPECT_EQ(KSPIN_DATAFLOW_OUT, d->PinDescriptors[6].PinDescriptor.DataFlow);
    EXPECT_EQ(1u, d->PinDescriptors[0].InstancesNecessary) << "the tuner pins are needed";
    EXPECT_EQ(0u, d->PinDescriptors[2].InstancesNecessary);
    EXPECT_EQ(CROSSBAR_TUNER_VIDEO_MEDIUM, d->PinDescriptors[0].PinDescriptor.Mediums[0].Set);
    EXPECT_EQ(CROSSBAR_VIDEO_OUTPUT_MEDIUM, d->PinDescriptors[6].PinDescriptor.Mediums[0].Set);

    CrossbarRoute route = {};
    // Composite is the second of the three connectors and each takes two pins, so its video is pin
    // 2 and its audio pin 3.
    ASSERT_EQ(RES_OK, crossbar.GetConnectorRoute(&route));
    EXPECT_EQ(2u, route.videoPin);
    EXPECT_EQ(1u, route.videoMux);
    EXPECT_EQ(3u, route.audioPin);
    EXPECT_EQ(1u, route.audioMux);

    // The outputs name each other; nothing is routed yet.
    EXPECT_EQ((Pin{KS_PhysConn_Video_VideoDecoder, CROSSBAR_NO_PIN, 7, CROSSBAR_NO_PIN, CROSSBAR_NO_PIN}),
              PinOf(crossbar, 6));
    EXPECT_EQ((Pin{KS_PhysConn_Audio_AudioDecoder, CROSSBAR_NO_PIN, 6, CROSSBAR_NO_PIN, CROSSBAR_NO_PIN}),
              PinOf(crossbar, 7));
    // Asking for the connector's route above reported it without applying it; an output has a
    // route after SetRoute stores one.
    EXPECT_EQ(CROSSBAR_NO_ROUTE, crossbar.GetRoute(CROSSBAR_OUTPUT_VIDEO));
    EXPECT_EQ(RES_OK, crossbar.SetRoute(CROSSBAR_OUTPUT_AUDIO, 5));
    EXPECT_EQ(5u, crossbar.GetRoute(CROSSBAR_OUTPUT_AUDIO));
    // Both bounds are checked: output 2 is one past the audio output, and pin 6 is one past the
    // last input, being itself the video output pin.
    EXPECT_EQ(RES_NO_SUCH_PIN, crossbar.SetRoute(2, 0));
    EXPECT_EQ(RES_NO_SUCH_PIN, crossbar.SetRoute(CROSSBAR_OUTPUT_VIDEO, 6));
    CrossbarPinInfo info = {};
    ULONG connector = 0;
    // Pins run from 0 to 7, so 8 is the first bad number. It gives the same result as a null info
    // pointer.
    EXPECT_EQ(RES_NOT_INITIALIZED, crossbar.GetPinInfo(8, &info, &connector));
    EXPECT_EQ(RES_NOT_INITIALIZED, crossbar.GetPinInfo(0, nullptr, &connector));
}

// Entry bytes are the type, the video mux and the audio mux. Composite takes pins 0 and 1 and
// S-Video pin 2 alone, which leaves three inputs and puts the outputs at pins 3 and 4.
TEST(CrossbarTest, TheSecondOfACompositeAndSVideoPairSharesTheFirstOnesAudioPin) {
    Block block({{4, 1, 1}, {7, 3, 3}}, 0);
    CCrossbar crossbar(&block.header);
    ASSERT_EQ(RES_OK, crossbar.GetStatus());
    EXPECT_EQ(1u, crossbar.FromBoard());
    EXPECT_EQ(3u, crossbar.InputCount());
    EXPECT_EQ(1u, crossbar.SharedAudioCount());
    // Pairing rewrites the stored entry from type 7 to the type without audio, and pin 2 reports
    // that changed type, 9, as its connector.
    EXPECT_EQ(CROSSBAR_TYPE_SVIDEO_ALONE, crossbar.Connector(1)[0]);
    EXPECT_EQ((Pin{KS_PhysConn_Video_Composite, 1, 1, 3, 4}), PinOf(crossbar, 0));
    EXPECT_EQ((Pin{KS_PhysConn_Audio_Line, 1, 0, 4, 4}), PinOf(crossbar, 1));
    EXPECT_EQ((Pin{KS_PhysConn_Video_SVideo, 3, CROSSBAR_NO_PIN, 3, 9}), PinOf(crossbar, 2));
    // The shared entry is looked up by the S-Video pin and yields two different things: the
    // decoder input to select, 3, and the pin that stands for it, 1. Pin 0 has an audio pin of its
    // own and therefore no entry.
    ULONG mux = 0, audioPin = 0;
    ASSERT_EQ(RES_OK, crossbar.GetSharedAudio(2, &mux, &audioPin));
    EXPECT_EQ(3u, mux) << "the S-Video connector's own audio input";
    EXPECT_EQ(1u, audioPin);
    EXPECT_EQ(RES_NO_SUCH_PIN, crossbar.GetSharedAudio(0, &mux, &audioPin));
    EXPECT_EQ(RES_NOT_INITIALIZED, crossbar.GetSharedAudio(2, nullptr, &audioPin));
}

// Each case builds a crossbar from a single connector, so the pin numbers depend on nothing but
// which of the two pins that type has.
TEST(CrossbarTest, EachConnectorTypeGivesItsPinsAndRoute) {
    struct Case {
        Entry entry;
        ULONG videoType, audioType; // 0: no such pin
    } cases[] = {
        {{16, 2, 3}, KS_PhysConn_Video_RGB, KS_PhysConn_Audio_SPDIFDigital},
        {{0, 0, 0}, KS_PhysConn_Video_Tuner, KS_PhysConn_Audio_Tuner},
        {{3, 5, 6}, KS_PhysConn_Video_Tuner, 0},
        {{10, 4, 2}, KS_PhysConn_Video_YRYBY, KS_PhysConn_Audio_Line},
        {{13, 7, 8}, 0, KS_PhysConn_Audio_Line},
        {{14, 7, 8}, 0, KS_PhysConn_Audio_SPDIFDigital},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.entry[0]));
        Block block({c.entry}, 0);
        CCrossbar crossbar(&block.header);
        ASSERT_EQ(RES_OK, crossbar.GetStatus());
        // The input count is also the number of the first output pin. Type 16 has inputs 0 and 1,
        // so its audio output is pin 3; type 13 has input 0 alone, so it is pin 2.
        const ULONG pins = (c.videoType ? 1 : 0) + (c.audioType ? 1 : 0);
        ASSERT_EQ(pins, crossbar.InputCount());
        CrossbarRoute route = {};
        ASSERT_EQ(RES_OK, crossbar.GetConnectorRoute(&route));
        ULONG pin = 0;
        if (c.videoType) {
            EXPECT_EQ(c.videoType, PinOf(crossbar, pin).type);
            EXPECT_EQ((ULONG)c.entry[1], route.videoMux);
            // The number advances past a video pin when there is one, so the audio pin checked
            // below is 1 after a video pin and 0 for the audio-only types 13 and 14.
            EXPECT_EQ(pin++, route.videoPin);
        } else {
            EXPECT_EQ(CROSSBAR_NO_PIN, route.videoPin);
            EXPECT_EQ(CROSSBAR_NO_PIN, route.videoMux);
        }
        if (c.audioType) {
            EXPECT_EQ(c.audioType, PinOf(crossbar, pin).type);
            EXPECT_EQ((ULONG)c.entry[2], route.audioMux);
            EXPECT_EQ(pin, route.audioPin);
            EXPECT_EQ(pins + CROSSBAR_OUTPUT_AUDIO, PinOf(crossbar, pin).output);
        } else {
            EXPECT_EQ(CROSSBAR_NO_PIN, route.audioPin);
        }
    }
}

TEST(CrossbarTest, ABadListIsRefusedOrFallsBackToTheDefault) {
    // The count must exceed the initial connector index.
    Block late({{4, 1, 1}, {7, 3, 3}}, 2);
    // Two entries allow the initial indexes 0 and 1; index 2 leaves the crossbar without a
    // descriptor or a route.
    CCrossbar refused(&late.header);
    EXPECT_EQ(RES_NOT_INITIALIZED, refused.GetStatus());
    EXPECT_EQ(nullptr, refused.GetFilterDescriptor());
    CrossbarRoute route = {};
    EXPECT_EQ(RES_NOT_INITIALIZED, refused.GetConnectorRoute(&route));
    EXPECT_EQ(nullptr, Crossbar_Create(&late.header)) << "the creator deletes a crossbar that did not build";

    // Types above 17 yield no pin: a list of nothing else is the default.
    Block none({{18, 0, 0}, {200, 1, 1}}, 1);
    // Index 1 is below the count of 2, so this list passes the index check and it is the lack of
    // pins that brings in the default.
    CCrossbar fallback(&none.header);
    ASSERT_EQ(RES_OK, fallback.GetStatus());
    EXPECT_EQ(0u, fallback.FromBoard());
    EXPECT_EQ(6u, fallback.InputCount());

    // Among other entries they are skipped; as the current one the route is
    // refused.
    Block mixed({{18, 0, 0}, {6, 1, 0}}, 0);
    // The skipped entry uses up no pin number: the composite connector behind it gets pin 0, and
    // the video output follows at pin 1.
    CCrossbar skipping(&mixed.header);
    ASSERT_EQ(RES_OK, skipping.GetStatus());
    EXPECT_EQ(1u, skipping.InputCount());
    EXPECT_EQ((Pin{KS_PhysConn_Video_Composite, 1, CROSSBAR_NO_PIN, 1, 6}), PinOf(skipping, 0));
    // The initial connector is entry 0, the skipped one. Construction still succeeds; the missing
    // pin shows up when the route is asked for.
    EXPECT_EQ(RES_NO_SUCH_PIN, skipping.GetConnectorRoute(&route));
}

// Twelve composite and twelve S-Video connectors need twelve pairs; the ten
// slots pair the first ten, the others keep their audio pins.
TEST(CrossbarTest, MoreConnectorsThanSharedAudioSlotsKeepTheirOwnAudioPins) {
    std::vector<Entry> list;
    for (UCHAR i = 0; i < 12; ++i)
        list.push_back({4, i, i});
    // Audio muxes 12 to 23 keep the S-Video inputs distinct from the composite ones, so a mixed-up
    // pair would show in the values below.
    for (UCHAR i = 0; i < 12; ++i)
        list.push_back({7, i, static_cast<UCHAR>(i + 12)});
    Block block(list, 0);
    CCrossbar crossbar(&block.header);
    ASSERT_EQ(RES_OK, crossbar.GetStatus());
    EXPECT_EQ(10u, crossbar.SharedAudioCount());
    // Twenty-four connectors with two pins each make 48, less one audio pin for each of the ten
    // pairs: 38 inputs, and 40 pins with the outputs.
    EXPECT_EQ(48u - 10, crossbar.InputCount());
    // The composite connectors keep their pairs (pins 0..23); S-Video 0..9
    // are video only, 10 and 11 keep their audio.
    for (ULONG i = 0; i < 12; ++i)
        EXPECT_EQ(i < 10 ? CROSSBAR_TYPE_SVIDEO_ALONE : CROSSBAR_TYPE_SVIDEO, crossbar.Connector(12 + i)[0]) << i;
    ULONG mux = 0, audioPin = 0;
    // S-Video 9 is pin 33. Its mux is 9 + 12 = 21, and composite 9 holds pins 18 and 19.
    ASSERT_EQ(RES_OK, crossbar.GetSharedAudio(24 + 9, &mux, &audioPin));
    EXPECT_EQ(21u, mux);
    EXPECT_EQ(19u, audioPin) << "the tenth composite connector's audio pin";
    // S-Video 10 takes pins 34 and 35 and S-Video 11 pins 36 and 37; the audio output is then pin
    // 38 + 1 = 39.
    EXPECT_EQ((Pin{KS_PhysConn_Audio_Line, 23, 36, 39, 7}), PinOf(crossbar, 37)) << "the last S-Video's own audio";
    EXPECT_EQ(40u, crossbar.GetFilterDescriptor()->PinDescriptorsCount);
}

} // namespace
