// Reading and parsing board images made by the board-image builder.
#include <gtest/gtest.h>

#include "driver/frame/board/BoardImage.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/tests/SimI2c.h"
#include "sim/board/BoardImageBuilder.h"

using namespace ocq;
using ocq::sim::BoardImageBuilder;
using ocq::test::MemoryBus;

namespace {

// A small board: decoder chip with video and audio decoders, a tuner and a
// digital demodulator on path 0.
BoardImageBuilder SmallBoard() {
    // Gives 3 + 1 + 1 = 5 settings blocks in 3 records; the audio block has no payload. The tests
    // below count on these numbers and on the tuner being Components()[1].
    BoardImageBuilder b;
    b.Add(2, 0, 1, COMPONENT_DECODER_CHIP | COMPONENT_VIDEO_DECODER | COMPONENT_AUDIO_DECODER,
          1, 0, {0x88})
        .WithBlock(COMPONENT_DECODER_CHIP, {0x31})
        .WithBlock(COMPONENT_VIDEO_DECODER, {1, 2, 3})
        .WithBlock(COMPONENT_AUDIO_DECODER, {});
    b.Add(3, 0, 0, COMPONENT_TUNER, 41, 0, {0xC0}).WithBlock(COMPONENT_TUNER, {0x11, 0x22, 0x0C});
    b.Add(4, 0, 0, COMPONENT_DIGITAL_DEMOD, 0, 0, {0x1C}).WithBlock(COMPONENT_DIGITAL_DEMOD, {3});
    return b;
}

// Frees the image on scope exit, also after a failed assertion or parse. A copy would free the
// same memory twice, so ReadAndParse fills it by reference.
struct Parsed {
    RESULT read = RES_NOT_INITIALIZED;
    RESULT parse = RES_NOT_INITIALIZED;
    BoardImageData image{};
    ~Parsed() { BoardImage_Free(&image); }
};

// Reads as from the chip (fileSource false), so a failed read gives RES_NOT_INITIALIZED. When the
// read fails, parse keeps that same start value.
void ReadAndParse(const std::vector<uint8_t>& bytes, Parsed& p) {
    MemoryBus bus(bytes);
    p.read = BoardImage_ReadFromBus(&p.image, &bus, false);
    if (p.read == RES_OK) p.parse = BoardImage_Parse(&p.image);
}

TEST(BoardImageTest, SmallBoardParses) {
    Parsed p;
    ReadAndParse(SmallBoard().Image(7, 1024), p);
    ASSERT_EQ(p.read, RES_OK);
    ASSERT_EQ(p.parse, RES_OK);
    // Marker offset 7 plus the 5 marker bytes.
    EXPECT_EQ(p.image.HeaderOffset, 12);
    ASSERT_EQ(p.image.RecordCount, 3u);
    EXPECT_EQ(p.image.Records[1].SubType, 41);
    EXPECT_EQ(p.image.Records[1].Body[0], 0xC0);
    ASSERT_EQ(p.image.SettingsCount, 5u);
    // Blocks follow record order, and table order within a record: the first three are the decoder
    // chip's, then come tuner and demodulator.
    const ULONG kinds[] = {0x1, 0x4, 0x8, 0x40, 0x100};
    for (ULONG i = 0; i < 5; ++i) EXPECT_EQ(p.image.Settings[i].Kind, kinds[i]);
    const ComponentSettings& video = p.image.Settings[1].View;
    EXPECT_EQ(video.Size, '0' + 3);
    EXPECT_EQ(video.PayloadLength, 3);
    EXPECT_EQ(video.Payload[2], 3);
    EXPECT_EQ(video.ParentId2, video.ParentId);
    const ComponentSettings& audio = p.image.Settings[2].View;
    EXPECT_EQ(audio.Size, 48);
    EXPECT_EQ(audio.Payload, nullptr);
}

// At 251 the marker still lies wholly inside the window, in bytes 251 to 255, so it is the offset
// limit and not the window's end that refuses it.
TEST(BoardImageTest, MarkerAtOffset250IsFoundAnd251IsNot) {
    Parsed at250, at251;
    ReadAndParse(SmallBoard().Image(250, 1024), at250);
    EXPECT_EQ(at250.read, RES_OK);
    EXPECT_EQ(at250.parse, RES_OK);
    EXPECT_EQ(at250.image.HeaderOffset, 255);
    ReadAndParse(SmallBoard().Image(251, 1024), at251);
    EXPECT_EQ(at251.read, RES_NO_IMAGE);
}

// Each case changes one field of a good image to show which stage refuses it. The checksum case
// relies on the true sum not being 0x5A.
TEST(BoardImageTest, HeaderAndDataChecks) {
    struct Case {
        const char* name;
        void (*fault)(BoardImageBuilder&);
        RESULT read, parse;
    } cases[] = {
        {"checksum", [](BoardImageBuilder& b) { b.checksum = 0x5A; }, RES_OK, RES_NOT_INITIALIZED},
        {"header size", [](BoardImageBuilder& b) { b.headerSize = 9; }, RES_NO_IMAGE, 0},
        {"data length 0", [](BoardImageBuilder& b) { b.dataLength = 0; }, RES_NO_IMAGE, 0},
        {"reserved", [](BoardImageBuilder& b) { b.reserved = 1; }, RES_OK, RES_INVALID_ARG},
        {"data past the chip", [](BoardImageBuilder& b) { b.dataLength = 0xFFFF; },
         RES_NOT_INITIALIZED, 0},
    };
    for (const Case& c : cases) {
        BoardImageBuilder b = SmallBoard();
        c.fault(b);
        Parsed p;
        ReadAndParse(b.Image(0, 512), p);
        EXPECT_EQ(p.read, c.read) << c.name;
        // A refused read leaves nothing to parse; the 0 in those rows is only a filler.
        if (c.read == RES_OK) {
            EXPECT_EQ(p.parse, c.parse) << c.name;
        }
    }
}

TEST(BoardImageTest, FailedBusReadGives17) {
    MemoryBus bus(SmallBoard().Image());
    bus.failReads = true;
    BoardImageData image{};
    EXPECT_EQ(BoardImage_ReadFromBus(&image, &bus, false), RES_NOT_INITIALIZED);
    BoardImage_Free(&image);
}

TEST(BoardImageTest, ZeroBodyLengthEndsTheRecordList) {
    BoardImageBuilder b = SmallBoard();
    // ParseRecords stops at this tuner record, so the demodulator after it is dropped too and only
    // the decoder chip with its 3 blocks remains.
    b.Components()[1].bodyLengthOverride = 0;
    Parsed p;
    ReadAndParse(b.Image(0, 512), p);
    ASSERT_EQ(p.parse, RES_OK);
    EXPECT_EQ(p.image.RecordCount, 1u);
    EXPECT_EQ(p.image.SettingsCount, 3u);
}

TEST(BoardImageTest, RecordCountBeyondTheRecordsEndsQuietly) {
    BoardImageBuilder b = SmallBoard();
    b.recordCount = 9;
    // The trailer starts with 16, a valid record header size, but only 3 of the 16 bytes are
    // there, so the fourth pass ends on the bounds check and not on the size check.
    b.dataTrailer = {16, 0, 0};
    Parsed p;
    ReadAndParse(b.Image(0, 512), p);
    ASSERT_EQ(p.parse, RES_OK);
    EXPECT_EQ(p.image.RecordCount, 3u);
}

TEST(BoardImageTest, TypeWithoutBlockKindNeedsNoBlocks) {
    BoardImageBuilder b;
    // The type has no row in BOARD_BLOCK_KINDS, so the record is kept but Settings is never
    // allocated.
    b.Add(2, 0, 0, COMPONENT_UNSUPPORTED, 0, 0, {0x10});
    Parsed p;
    ReadAndParse(b.Image(0, 512), p);
    ASSERT_EQ(p.parse, RES_OK);
    EXPECT_EQ(p.image.RecordCount, 1u);
    EXPECT_EQ(p.image.SettingsCount, 0u);
}

TEST(BoardImageTest, EmptyCrossbarBlockHasNullPointers) {
    BoardImageBuilder b;
    // With no entries and no payload the block is just its 4-byte header, and both pointers must
    // be null rather than point at the end of the area.
    b.Add(6, 0, 0, COMPONENT_CROSSBAR, 0, 0, {0x00});
    Parsed p;
    ReadAndParse(b.Image(0, 512), p);
    ASSERT_EQ(p.parse, RES_OK);
    ASSERT_EQ(p.image.SettingsCount, 1u);
    EXPECT_EQ(p.image.Settings[0].Header->Entries, nullptr);
    EXPECT_EQ(p.image.Settings[0].Header->Payload, nullptr);
    EXPECT_EQ(p.image.Settings[0].View.Size, 48);
}

// Each fault sits in the second record, so the first record's three blocks are already stored and
// the third record's are never reached.
TEST(BoardImageTest, BadBlocksFailButKeepWhatWasBuilt) {
    struct Case {
        const char* name;
        void (*fault)(BoardImageBuilder&);
        RESULT parse;
    } cases[] = {
        {"block header size",
         [](BoardImageBuilder& b) { b.Components()[1].Block(COMPONENT_TUNER).sizeOverride = 3; },
         RES_INVALID_ARG},
        {"payload past the area",
         [](BoardImageBuilder& b) {
             // The block would need 2 + 200 = 202 bytes, more than the area holds.
             b.Components()[1].Block(COMPONENT_TUNER).payloadLengthOverride = 200;
         },
         RES_OUT_OF_AREA},
        {"crossbar entries past the area",
         [](BoardImageBuilder& b) {
             // Kind 0x20 comes before the tuner's 0x40 in the table, so its block is checked
             // first: it would need at least 4 + 50 * 3 = 154 bytes.
             b.Components()[1].typeMask |= COMPONENT_CROSSBAR;
             b.Components()[1].Block(COMPONENT_CROSSBAR).entryCountOverride = 50;
         },
         RES_OUT_OF_AREA},
        {"header past the area",
         [](BoardImageBuilder& b) { b.Components()[1].settingsLengthOverride = 1; },
         RES_OUT_OF_AREA},
    };
    for (const Case& c : cases) {
        BoardImageBuilder b = SmallBoard();
        c.fault(b);
        Parsed p;
        ReadAndParse(b.Image(0, 512), p);
        ASSERT_EQ(p.read, RES_OK) << c.name;
        EXPECT_EQ(p.parse, c.parse) << c.name;
        EXPECT_EQ(p.image.SettingsCount, 3u) << c.name; // the decoder chip's blocks stay
    }
}

// The image is read as one 256-byte window: an EEPROM shorter than that
// cannot be read at all (17), whatever it holds; one of 256 bytes or more
// (the image, then erased 0xFF bytes) reads and parses in full. A data
// length that disagrees with the data fails the parse (checksum or bounds),
// one beyond the EEPROM the read.
TEST(BoardImageTest, TruncatedAndOversizedImagesAreRefusedWithACode) {
    const std::vector<uint8_t> full = SmallBoard().Image(20);
    ASSERT_LT(full.size(), 256u);
    // Runs past 256 even for a tiny image, so both outcomes are covered.
    for (size_t cut = 0; cut <= full.size() + 300; ++cut) {
        std::vector<uint8_t> bytes(full.begin(), full.begin() + std::min(cut, full.size()));
        // Sizes beyond the image are filled with 0xFF up to the wanted chip size.
        bytes.resize(cut, 0xFF);
        Parsed p;
        ReadAndParse(bytes, p);
        if (cut < 256) {
            EXPECT_EQ(p.read, RES_NOT_INITIALIZED) << cut;
        } else {
            ASSERT_EQ(p.read, RES_OK) << cut;
            EXPECT_EQ(p.parse, RES_OK) << cut;
            EXPECT_EQ(p.image.RecordCount, 3u) << cut;
        }
    }
    struct Case {
        uint16_t length;
        RESULT read, parse;
    };
    // The lengths sit around the 16-byte record header and around byte 61, where the second record
    // ends (39 + 22). A wrong length changes which bytes are summed, so the checksum refuses it
    // before any record is cut.
    for (const Case c : {Case{1, RES_OK, RES_NOT_INITIALIZED}, Case{15, RES_OK, RES_NOT_INITIALIZED},
                         Case{16, RES_OK, RES_NOT_INITIALIZED}, Case{17, RES_OK, RES_NOT_INITIALIZED},
                         Case{60, RES_OK, RES_NOT_INITIALIZED}, Case{61, RES_OK, RES_NOT_INITIALIZED},
                         Case{200, RES_OK, RES_NOT_INITIALIZED},
                         Case{0xFFFF, RES_NOT_INITIALIZED, RES_NOT_INITIALIZED}}) {
        BoardImageBuilder b = SmallBoard();
        b.dataLength = c.length;
        Parsed p;
        ReadAndParse(b.Image(0, 1024), p);
        EXPECT_EQ(p.read, c.read) << c.length;
        EXPECT_EQ(p.parse, c.parse) << c.length; // not parsed when the read failed
    }
}

TEST(BoardImageBlobTest, DataMustLieWithinTheBlob) {
    std::vector<uint8_t> blob = SmallBoard().RegistryBlob();
    BoardImageData image{};
    EXPECT_EQ(BoardImage_ReadFromBlob(&image, blob.data(), (ULONG)blob.size() - 1), RES_NO_IMAGE);
    // One byte less than the 13 that marker and header take.
    EXPECT_EQ(BoardImage_ReadFromBlob(&image, blob.data(), 12), RES_NO_IMAGE);
    // The two refusals allocated nothing, so the same image can be used again.
    ASSERT_EQ(BoardImage_ReadFromBlob(&image, blob.data(), (ULONG)blob.size()), RES_OK);
    EXPECT_EQ(BoardImage_Parse(&image), RES_OK);
    EXPECT_EQ(image.RecordCount, 3u);
    BoardImage_Free(&image);

    BoardImageData empty{};
    EXPECT_EQ(BoardImage_ReadFromBlob(&empty, blob.data(), 0), RES_OK);
    EXPECT_EQ(BoardImage_Parse(&empty), RES_INVALID_ARG);
    blob[0] = 'X';
    // This image never received data, so it needs no BoardImage_Free.
    EXPECT_EQ(BoardImage_ReadFromBlob(&empty, blob.data(), (ULONG)blob.size()), RES_NO_IMAGE);
}

} // namespace
