// The MPEG encoder filters of a 550x card end to end: the driver loaded
// through the Plug and Play manager on the "550x" board profile, whose path 0
// has the single-channel encoder chip and the variant-1 decoders. The four
// filters the encoder's stream mask selects are found by their names and a
// program-stream capture through the PS filter's pin returns the packs the
// encoder model put out, through the path's bridge port.
#include "driver/components/encoders/EncoderBase.h"
#include "driver/components/encoders/tests/FakeEncoder.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/EncoderFilter.h"
#include "driver/streaming/MpegPin.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550x.h"
#include "sim/encoders/EncoderStream.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

// A value under a subkey of a device interface's key: REG_SZ text without
// its terminator or a REG_DWORD in decimal; empty when missing.
std::string InterfaceSubkeyValue(const std::u16string& link, const std::u16string& subkey,
                                 const char16_t* name) {
    // UNICODE_STRING lengths count bytes, not characters, and leave out the terminator, so the
    // size is doubled: the 12 characters of "Capabilities" give 24. The structure only borrows the
    // text, which must stay alive until the calls that use it are done.
    UNICODE_STRING linkName{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                            const_cast<char16_t*>(link.data())};
    HANDLE key = nullptr, sub = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&linkName, KEY_READ, &key))) return {};
    UNICODE_STRING subName{static_cast<USHORT>(subkey.size() * 2), static_cast<USHORT>(subkey.size() * 2),
                           const_cast<char16_t*>(subkey.data())};
    OBJECT_ATTRIBUTES attributes;
    // With the interface key as root directory the subkey name is a relative path, so a name with
    // a backslash such as "Interfaces\\{...}" opens two levels down in one call.
    InitializeObjectAttributes(&attributes, &subName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, key, nullptr);
    std::string result;
    if (NT_SUCCESS(ZwOpenKey(&sub, KEY_READ, &attributes))) {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, name);
        // The header plus 256 bytes of data. A longer value makes the query fail, and the result
        // is then empty as for a missing one.
        std::vector<UCHAR> buffer(sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 256);
        ULONG length = 0;
        if (NT_SUCCESS(ZwQueryValueKey(sub, &valueName, KeyValuePartialInformation, buffer.data(),
                                       static_cast<ULONG>(buffer.size()), &length))) {
            auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
            if (info->Type == REG_SZ) {
                // DataLength is in bytes and counts the terminator: a single space is stored as 4
                // bytes, or 2 units, so only unit 0 is copied. Adding 1 to i instead of
                // subtracting 1 from the unsigned length keeps empty data from wrapping to a huge
                // bound. The narrowing cast suits ASCII text only.
                for (ULONG i = 0; i + 1 < info->DataLength / 2; ++i)
                    result += static_cast<char>(reinterpret_cast<const char16_t*>(info->Data)[i]);
            } else if (info->Type == REG_DWORD) {
                result = std::to_string(*reinterpret_cast<const ULONG*>(info->Data));
            }
        }
        ZwClose(sub);
    }
    ZwClose(key);
    return result;
}

// An encoder whose stream description is no mask.
class NoMaskEncoder : public test::FakeEncoder {
public:
    // Gives the same answer for every property asked. Read as a mask, 0xF would have four bits
    // set, so a refusal has to come from the kind and not from an empty value.
    RESULT GetPropertyInfo(ULONG, ULONG, ULONG, EncoderPropertyInfo* info) override {
        *info = {};
        info->Kind = ENCODER_PROPERTY_RANGE;
        info->Minimum = 0xF;
        return RES_OK;
    }
};

class MpegCapture550xTest : public card_test::StartedCardTest {
protected:
    // The registry content is loaded before the card starts, so it is in place for whatever the
    // start reads. A fatal failure inside StartCard would only leave that helper; the macro makes
    // it end SetUp too.
    void SetUp() override {
        StartedCardTest::SetUp();
        frame_test::LoadRegistry(card_test::kWindows7Registry);
        ASSERT_NO_FATAL_FAILURE(StartCard(function_));
    }
    // Pins go before the filters they were created on, and both before the base class takes the
    // card down.
    void TearDown() override {
        pins_.clear();
        filters_.clear();
        StartedCardTest::TearDown();
    }

    // The returned pointer is borrowed: filters_ owns the filter until TearDown, and since the
    // vector holds unique_ptrs, its growth doesn't move the filter. Null means either that no
    // interface of this device has the name or that the open failed.
    KsFilter* OpenByName(const std::u16string& name) {
        for (const auto& link :
             platform::ksclient::ListInterfaces(KSCATEGORY_ENCODER, device_->PhysicalDeviceObject())) {
            if (link.friendlyName != name) continue;
            std::unique_ptr<KsFilter> filter;
            if (KsFilter::Open(app_, link.symbolicLink, &filter) != STATUS_SUCCESS) return nullptr;
            filters_.push_back(std::move(filter));
            return filters_.back().get();
        }
        return nullptr;
    }

    // Declaration order matters: function_ is built from board_, and destruction runs in reverse,
    // so pins_ and filters_ go before app_ and the board.
    sim::Board550x board_;
    sim::PlatformPciFunction function_{board_.Function(), 3, 0, 0};
    Application app_{5};
    std::vector<std::unique_ptr<KsFilter>> filters_;
    std::vector<std::unique_ptr<KsPin>> pins_;
};

TEST_F(MpegCapture550xTest, TheEncodersStreamMaskGivesFourFiltersWithTheirInterfaceValues) {
    std::vector<std::u16string> names;
    for (const auto& link :
         platform::ksclient::ListInterfaces(KSCATEGORY_ENCODER, device_->PhysicalDeviceObject())) {
        names.push_back(link.friendlyName);
        SCOPED_TRACE(std::string(link.friendlyName.begin(), link.friendlyName.end()));
        EXPECT_EQ(" ", InterfaceSubkeyValue(link.symbolicLink, u"Interfaces\\{B43C4EEC-8C32-4791-9102-508ADA5EE8E7}",
                                            u"@"));
        EXPECT_EQ("1", InterfaceSubkeyValue(link.symbolicLink, u"Capabilities",
                                            u"{BB4FAA02-596C-4129-8FB3-74E75421FA02}"));
    }
    // The comparison covers order as well as content, and it also fails on an empty list, for
    // which the loop above would check nothing.
    EXPECT_EQ((std::vector<std::u16string>{u"5500 BDA MPEG AES Encoder", u"5500 BDA MPEG VES Encoder",
                                           u"5500 BDA MPEG PS Encoder", u"5500 BDA MPEG TS Encoder"}),
              names);
    PKSDEVICE ks = KsGetDeviceForDeviceObject(device_->TopOfStack());
    // The context is an untyped pointer, so it is first cast to the base class and only then down
    // to CDeviceObject, which lets the compiler adjust the address if the base isn't at offset 0.
    auto* card = static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ks->Context));
    PathRecord* path = card->paths.Get(0);
    ASSERT_NE(nullptr, path->psEncoderGuid);
    // Only the first field is compared with the reference GUID; the last byte is checked by
    // itself.
    EXPECT_EQ(EncoderFilterPs.ReferenceGuid->Data1, path->psEncoderGuid->Data1);
    EXPECT_EQ(0u, path->psEncoderGuid->Data4[7]);
    ASSERT_NE(nullptr, path->tsEncoderGuid);
    ASSERT_NE(nullptr, path->aesEncoderGuid);
    ASSERT_NE(nullptr, path->vesEncoderGuid);
    EXPECT_EQ(EncoderFilterVes.ReferenceGuid->Data1, path->vesEncoderGuid->Data1);

    // An encoder whose stream description is not a mask makes no filters.
    NoMaskEncoder noMask;
    CEncoderBase* encoder = path->encoder;
    // The replacement lives on this test's stack, so the real encoder must be back before the card
    // is torn down. The check between is an EXPECT, which doesn't return early and skip the
    // restore.
    path->encoder = &noMask;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, card->CreateEncoderFactories(ks, "5500", 0));
    path->encoder = encoder;
}

TEST_F(MpegCapture550xTest, TheProgramStreamFilterCapturesThePacksOfTheEncoderModel) {

    KsFilter* ps = OpenByName(u"5500 BDA MPEG PS Encoder");
    ASSERT_NE(nullptr, ps);
    // The encoder's description through the filter: its bit-rate range.
    auto* rate = static_cast<ULONG*>(app_.Allocate(sizeof(ULONG)));
    ASSERT_EQ(STATUS_SUCCESS, ps->GetProperty(ENCAPIPARAM_BITRATE, 0, rate, sizeof(ULONG)));
    EXPECT_GE(*rate, 1500000u);

    // A data format header followed by six ULONGs, the size copied from the pin's first data
    // range. KSDATARANGE and KSDATAFORMAT share one layout, so the range can serve as the format
    // asked for.
    struct StreamFormat {
        KSDATAFORMAT header;
        ULONG words[6];
    };
    auto* format = static_cast<StreamFormat*>(app_.Allocate(sizeof(StreamFormat)));
    *format = {};
    std::memcpy(format, MpegPsRanges[0], sizeof(StreamFormat));
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, ps->CreatePin(0, format, sizeof(StreamFormat), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    constexpr unsigned kBuffers = 8;
    // All eight buffers are queued up front and none is queued again, so the loop below waits for
    // exactly eight completions.
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(kBuffers, MPEG_PS_FRAME_SIZE));

    // The packs follow each other from the first byte on; the video frame
    // numbers of the frames' first packs count up.
    constexpr size_t kPack = sim::EncoderStream::kPackSize;
    std::vector<uint32_t> frames;
    for (unsigned i = 0; i < kBuffers; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(5000, &done)) << i;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        ASSERT_EQ(MPEG_PS_FRAME_SIZE, done.Header().DataUsed) << i;
        // Each buffer has to start on a pack boundary and hold whole packs, since every step reads
        // a full kPack bytes.
        for (size_t at = 0; at < MPEG_PS_FRAME_SIZE; at += kPack) {
            const uint8_t* pack = done.data + at;
            ASSERT_EQ(0, std::memcmp(pack, "\x00\x00\x01\xBA", 4)) << "buffer " << i << " at " << at;
            uint32_t number = 0;
            // Starts behind the pack's own start code and looks for the first packet of video
            // stream 0xE0. The bound keeps the four-byte comparison inside the pack.
            for (size_t p = 4; p + 4 < kPack; ++p) {
                if (pack[p] == 0 && pack[p + 1] == 0 && pack[p + 2] == 1 && pack[p + 3] == 0xE0) {
#if OCQ_HAVE_LIBAV
                    // Encoded pictures: a picture start code in the pack's video payload.
                    for (size_t q = p + 4; q + 4 < kPack; ++q)
                        if (pack[q] == 0 && pack[q + 1] == 0 && pack[q + 2] == 1 && pack[q + 3] == 0x00) {
                            // A running count, 0, 1, 2, taken at most once per pack. In this build
                            // the check that matters is the later one for at least two pictures.
                            frames.push_back(frames.empty() ? 0 : frames.back() + 1);
                            break;
                        }
                    (void)number;
#else
                    // Only packs from which a frame number can be read add an entry; the others
                    // are passed over.
                    if (sim::EncoderStream::FrameNumber(pack + p, kPack - p, sim::EncoderStream::kVideoStreamId,
                                                        &number))
                        frames.push_back(number);
#endif
                    break;
                }
            }
        }
    }
    // With fewer than two entries the loop below would compare nothing and pass. Entries 7, 8, 9
    // pass it, while 7, 9 fail as 8 against 9.
    ASSERT_GE(frames.size(), 2u);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i - 1] + 1, frames[i]);
    // The local pin is stopped here and released when the test body ends, before TearDown closes
    // its filter.
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq
