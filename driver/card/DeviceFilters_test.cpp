// The filter factories a started card makes: private descriptor copies with
// the card and path in their reference GUID and mediums, friendly names, the
// values in the device interface keys, and their release at stop.
#include "driver/card/tests/CardDriver.h"

#include "driver/paths/PathRecord.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/BdaTunerTemplates.h"
#include "driver/streaming/TsFilters.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/PoolHooks.h"
#include "sim/board/Board550x.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ocq::frame_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::InterfaceInfo;
using platform::ksclient::KsFilter;
using platform::ksclient::ListInterfaces;

constexpr GUID kAnalogTunerProxy = {0x266EEE40, 0x6C63, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
}


std::u16string GuidText(const GUID& guid) {
    UNICODE_STRING text{};
    EXPECT_EQ(STATUS_SUCCESS, RtlStringFromGUID(guid, &text));
    std::u16string result(text.Buffer, text.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&text);
    return result;
}

// A value of a device interface's key: REG_SZ text (without its terminator)
// or a REG_DWORD as its decimal text; empty when missing.
std::string InterfaceValue(const std::u16string& link, const char16_t* name) {
    UNICODE_STRING linkName{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                            const_cast<char16_t*>(link.data())};
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&linkName, KEY_READ, &key))) return {};
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    std::vector<UCHAR> buffer(sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 1024);
    ULONG length = 0;
    std::string result;
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer.data(),
                                   static_cast<ULONG>(buffer.size()), &length))) {
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
        if (info->Type == REG_SZ) {
            std::u16string text(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / 2);
            EXPECT_EQ(u'\0', text.back()) << "string data includes its terminator";
            while (!text.empty() && text.back() == u'\0') text.pop_back();
            result = Narrow(text);
        } else if (info->Type == REG_DWORD) {
            result = std::to_string(*reinterpret_cast<const ULONG*>(info->Data));
        }
    }
    ZwClose(key);
    return result;
}

// A filter descriptor with one pin carrying two mediums, for direct factory
// calls.
constexpr GUID kTestMediumSet1 = {0x1111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kTestMediumSet2 = {0x4444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};
const KSPIN_MEDIUM kTestMediums[] = {{{{kTestMediumSet1, 0, 0}}}, {{{kTestMediumSet2, 7, 0}}}};
const KSPIN_DESCRIPTOR_EX kTestPins[] = {
    {nullptr,
     nullptr,
     {0, nullptr, 2, kTestMediums, 0, nullptr, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, nullptr, nullptr, {0}},
     0,
     1,
     0,
     nullptr,
     nullptr},
};
constexpr GUID kTestReference = {0x7E570001, 0x1234, 0x5678, {0xA1, 0xA2, 0xA3, 0xA4, 0xEE, 0xEE, 0xEE, 0xEE}};
const GUID kTestCategories[] = {KSCATEGORY_CAPTURE};
const KSFILTER_DESCRIPTOR kTestDescriptor = {nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &kTestReference, 1,
                                             sizeof(KSPIN_DESCRIPTOR_EX), kTestPins, 1, kTestCategories, 0,
                                             sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};

class DeviceFiltersTest : public CardDriverTest {
protected:
    void TearDown() override {
        CardDriverTest::TearDown();
        boards_.clear();
    }

    // Plugs in a 550x card (a slot of its own) with the registry of a
    // Windows 7 machine with Media Center, and the card's own values.
    platform::PnpDevice* Plug550x(const std::string& parameters = "") {
        boards_.push_back(std::make_unique<sim::Board550x>());
        LoadRegistry(
            "[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
            "\"ProductName\"=\"Windows 7 Home Premium\"\n\"CurrentVersion\"=\"6.1\"\n\"CurrentBuild\"=\"7601\"\n"
            "[\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Media Center]\n"
            "\"Ident\"=\"5.0\"\n");
        platform::PnpDevice* device = Plug(boards_.back()->Bridge().Function());
        if (!parameters.empty()) SetParameters(device, parameters);
        return device;
    }

    // The card's interfaces of a category.
    static std::vector<InterfaceInfo> Interfaces(platform::PnpDevice* device, const GUID& category) {
        return ListInterfaces(category, device->PhysicalDeviceObject());
    }

    static std::vector<PKSFILTERFACTORY> Factories(platform::PnpDevice* device) {
        std::vector<PKSFILTERFACTORY> list;
        PKSDEVICE ks = KsDevice(device);
        for (PKSFILTERFACTORY f = ks ? KsDeviceGetFirstChildFilterFactory(ks) : nullptr; f;
             f = KsFilterFactoryGetNextSiblingFilterFactory(f))
            list.push_back(f);
        return list;
    }

    // Runs the path sequence of Start once more on a started card. The
    // components opened the first time are left out of this pass (they
    // refuse a second open) and put back afterwards for the tear-down.
    static NTSTATUS RunPathSequenceAgain(platform::PnpDevice* device) {
        CDeviceObject* card = Card(device);
        std::vector<DecoderOpenParams> decoders;
        for (ULONG i = 0; i < card->paths.Count(); ++i) {
            decoders.push_back(card->paths.Get(i)->decoder);
            card->paths.Get(i)->decoder = {};
        }
        const NTSTATUS status = card->CreatePathFilterFactories(KsDevice(device));
        for (ULONG i = 0; i < card->paths.Count(); ++i) card->paths.Get(i)->decoder = decoders[i];
        return status;
    }

    std::vector<std::unique_ptr<sim::Board550x>> boards_;
};

// The filters of path 0's encoder (its stream mask offers all four kinds).
constexpr size_t kPath0EncoderFilters = 4;

TEST_F(DeviceFiltersTest, A550xCardOffersItsAnalogTvTunerWithNameProxyAndTunerInstance) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    ASSERT_NE(nullptr, card);
    // The main device filter, path 0's analog capture filter, audio capture
    // filter, crossbar, analog TV tuner, TV audio filter and the four filters
    // of its encoder, then path 1's (type 44) analog TV, ATSC and ATSC DC
    // tuners, each broadcast tuner followed by its digital capture filter.
    // Path 1 has no audio decoder, so no TV audio filter.
    ASSERT_EQ(15u, Factories(device).size());

    const std::vector<InterfaceInfo> tuners = Interfaces(device, KSCATEGORY_TVTUNER);
    ASSERT_EQ(2u, tuners.size());
    const InterfaceInfo& tuner = tuners[0];
    EXPECT_EQ(u"5500 BDA Analog TV Tuner", tuner.friendlyName);
    // The static reference GUID with {standard 0, 0, the PCI device number,
    // the path} in bytes 12 to 15.
    GUID reference = *AnalogTvTunerFilterDescriptor.ReferenceGuid;
    reference.Data4[6] = static_cast<UCHAR>(card->pciDeviceNumber);
    EXPECT_EQ(GuidText(reference), tuner.referenceString);
    EXPECT_EQ(4u, card->pciDeviceNumber) << "the test driver plugs the first card into slot 4";

    EXPECT_EQ(Narrow(GuidText(kAnalogTunerProxy)), InterfaceValue(tuner.symbolicLink, u"CLSID"));
    EXPECT_EQ("5500 BDA Analog TV Tuner", InterfaceValue(tuner.symbolicLink, u"FriendlyName"));
    EXPECT_EQ("Cap5260 Capture", InterfaceValue(tuner.symbolicLink, u"RavnType"));
    EXPECT_EQ("1", InterfaceValue(tuner.symbolicLink, u"TunerInstanceID"));

    // The static descriptor is never the framework's: its GUID and mediums
    // keep their zeros.
    EXPECT_EQ(0u, AnalogTvTunerFilterDescriptor.ReferenceGuid->Data4[6]);
    EXPECT_EQ(0u, AnalogTvTunerFilterDescriptor.PinDescriptors[0].PinDescriptor.Mediums[0].Id);

    Application app(7);
    std::unique_ptr<KsFilter> filter;
    ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app, tuner.symbolicLink, &filter));
    filter.reset();
}

TEST_F(DeviceFiltersTest, AddIndexPutsThePathIntoTheName) {
    platform::PnpDevice* device = Plug550x("\"AddIndex\"=dword:00000001\n");
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    const std::vector<InterfaceInfo> tuners = Interfaces(device, KSCATEGORY_TVTUNER);
    ASSERT_EQ(2u, tuners.size());
    EXPECT_EQ(u"5500 (0) BDA Analog TV Tuner", tuners[0].friendlyName);
    EXPECT_EQ(u"5500 (1) BDA Analog TV Tuner", tuners[1].friendlyName);
    EXPECT_STREQ("5500", Card(device)->prefixBase);
}

TEST_F(DeviceFiltersTest, TwoCardsInDifferentSlotsGetDistinctGuidsAndMediums) {
    platform::PnpDevice* first = Plug550x();
    platform::PnpDevice* second = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(first));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(second));
    const std::vector<PKSFILTERFACTORY> a = Factories(first), b = Factories(second);
    ASSERT_EQ(15u, a.size());
    ASSERT_EQ(15u, b.size());
    // Path 0's analog TV tuner comes after the main device filter and the
    // path's capture filter, audio capture filter and crossbar.
    const KSFILTER_DESCRIPTOR* da = a[4]->FilterDescriptor;
    const KSFILTER_DESCRIPTOR* db = b[4]->FilterDescriptor;
    EXPECT_NE(da, db);
    EXPECT_EQ(4u, da->ReferenceGuid->Data4[6]);
    EXPECT_EQ(5u, db->ReferenceGuid->Data4[6]);
    for (ULONG pin = 0; pin < 2; ++pin) {
        const ULONG idA = da->PinDescriptors[pin].PinDescriptor.Mediums[0].Id;
        const ULONG idB = db->PinDescriptors[pin].PinDescriptor.Mediums[0].Id;
        // standard index 0 | table slot | PCI device number | path 0
        EXPECT_EQ((Card(first)->tableSlot << 16) | (4u << 8), idA);
        EXPECT_EQ((Card(second)->tableSlot << 16) | (5u << 8), idB);
    }
    EXPECT_EQ(4u, Interfaces(first, KSCATEGORY_TVTUNER).size() + Interfaces(second, KSCATEGORY_TVTUNER).size());
}

TEST_F(DeviceFiltersTest, AFactoryCarriesItsStandardInTheGuidAndItsIndexInTheFirstMedium) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    PKSFILTERFACTORY factory = nullptr;
    const KSFILTER_DESCRIPTOR* copy = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, card->CreateFilterFactory(&factory, &copy, 1, KsDevice(device), &kTestDescriptor,
                                                        nullptr, TUNER_STANDARD_DMBTH));
    ASSERT_NE(nullptr, factory);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(&kTestDescriptor, copy);
    const GUID& guid = *copy->ReferenceGuid;
    EXPECT_EQ(0xA4u, guid.Data4[3]) << "bytes 0-11 stay";
    EXPECT_EQ(0x04u, guid.Data4[4]);
    EXPECT_EQ(0x00u, guid.Data4[5]);
    EXPECT_EQ(card->pciDeviceNumber, guid.Data4[6]);
    EXPECT_EQ(1u, guid.Data4[7]);
    const KSPIN_MEDIUM* mediums = copy->PinDescriptors[0].PinDescriptor.Mediums;
    EXPECT_EQ(11u << 24 | card->tableSlot << 16 | card->pciDeviceNumber << 8 | 1u, mediums[0].Id);
    EXPECT_EQ(7u, mediums[1].Id) << "only the first medium is patched";
    EXPECT_EQ(0u, kTestMediums[0].Id);

    // The interface is found by its reference GUID; a category the factory
    // has no interface in, or a null argument, is refused.
    UNICODE_STRING link = {};
    ASSERT_EQ(RES_OK, card->FindDeviceInterface(factory, &KSCATEGORY_CAPTURE, &link));
    EXPECT_NE(std::u16string::npos,
              std::u16string(link.Buffer, link.Length / 2).find(GuidText(*copy->ReferenceGuid)));
    RtlFreeUnicodeString(&link);
    EXPECT_EQ(RES_NOT_FOUND, card->FindDeviceInterface(factory, &KSCATEGORY_TVAUDIO, &link));
    EXPECT_EQ(RES_INVALID_ARG, card->FindDeviceInterface(nullptr, &KSCATEGORY_CAPTURE, &link));
    EXPECT_EQ(RES_INVALID_ARG, card->FindDeviceInterface(factory, nullptr, &link));

    // An HD capture filter of any path but 0 is named for path 1.
    ASSERT_EQ(STATUS_SUCCESS, card->CreateCaptureFactory("550x", 1, 2, KsDevice(device), &kTestDescriptor));
    bool named = false;
    for (const InterfaceInfo& info : Interfaces(device, KSCATEGORY_CAPTURE))
        named = named || info.friendlyName == u"550x HD Capture (Path 1)";
    EXPECT_TRUE(named);

    // Refused requests.
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              card->CreateFilterFactory(&factory, nullptr, 0, KsDevice(device), &kTestDescriptor, nullptr, 0));
    BDA_FILTER_TEMPLATE bdaTemplate = {&kTestDescriptor, 0, nullptr};
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              card->CreateFilterFactory(nullptr, &copy, 0, KsDevice(device), &kTestDescriptor, &bdaTemplate, 0));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, card->CreateCaptureFactory(nullptr, 0, 0, KsDevice(device), &kTestDescriptor));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, card->CreateCaptureFactory("x", 0, 256, KsDevice(device), &kTestDescriptor));
}

TEST_F(DeviceFiltersTest, StopReleasesTheFactoriesAndTheirCopiesAndARestartMakesThemOnce) {
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    ASSERT_EQ(15u, Factories(device).size());
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
    EXPECT_TRUE(Factories(device).empty());
    EXPECT_TRUE(Interfaces(device, KSCATEGORY_TVTUNER).empty());
    // The device object and the storage of its path and directory tables.
    EXPECT_LE(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), pool + 3) << platform::PoolDescribeOutstanding();

    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    EXPECT_EQ(15u, Factories(device).size());
    EXPECT_EQ(2u, Interfaces(device, KSCATEGORY_TVTUNER).size());
    EXPECT_EQ(1u, Interfaces(device, KSCATEGORY_CROSSBAR).size());
}

TEST_F(DeviceFiltersTest, AFrontEndWithIsdbcEndsStartAfterThatPathsTunerAndLaterPathsGetNone) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    const size_t before = Factories(device).size();
    // The path sequence once more, with both paths serving analog TV and
    // path 0 ISDB-C as well.
    card->paths.Get(0)->tunerStandards = TUNER_STANDARD_ANALOG_TV | TUNER_STANDARD_ISDBC;
    card->paths.Get(1)->tunerStandards = TUNER_STANDARD_ANALOG_TV;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, RunPathSequenceAgain(device));
    const std::vector<PKSFILTERFACTORY> factories = Factories(device);
    ASSERT_EQ(before + 3, factories.size()) << "path 0's crossbar, analog tuner and TV audio filter only";
    EXPECT_EQ(0u, factories.back()->FilterDescriptor->ReferenceGuid->Data4[7]);
}

TEST_F(DeviceFiltersTest, WithoutAnalogCaptureThePathGetsNoAnalogTuner) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    const size_t before = Factories(device).size();
    card->analogCaptureEnabled = 0;
    card->paths.Get(1)->tunerStandards = TUNER_STANDARD_ANALOG_TV;
    EXPECT_EQ(STATUS_SUCCESS, RunPathSequenceAgain(device));
    // Only path 0's encoder filters come again.
    EXPECT_EQ(before + kPath0EncoderFilters, Factories(device).size());
}


// Without "RegisterAudioCaptureCategory" the audio capture filter is in the
// audio category before Windows 6 only; a prefix of 24 characters names it
// alone.
TEST_F(DeviceFiltersTest, TheAudioCaptureFilterIsAnAudioDeviceBeforeWindows6AndKeepsItsNameShort) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    EXPECT_TRUE(Interfaces(device, KSCATEGORY_AUDIO).empty()) << "Windows 7";
    const std::vector<InterfaceInfo> started = Interfaces(device, KSCATEGORY_CAPTURE);
    EXPECT_EQ(1, std::count_if(started.begin(), started.end(),
                               [](const InterfaceInfo& i) { return i.friendlyName == u"5500 BDA Audio Capture"; }));

    const ULONG os6 = OsVersion6OrLater;
    OsVersion6OrLater = 0;
    EXPECT_EQ(STATUS_SUCCESS, card->CreateAudioCaptureFactory(KsDevice(device), "ABCDEFGHIJKLMNOPQRSTUVWX", 0));
    OsVersion6OrLater = os6;
    const std::vector<InterfaceInfo> audio = Interfaces(device, KSCATEGORY_AUDIO);
    ASSERT_EQ(1u, audio.size());
    EXPECT_EQ(u"ABCDEFGHIJKLMNOPQRSTUVWX", audio[0].friendlyName);
}

// The audio capture filter's name stays short: the whole name below 26
// characters; else a prefix of up to 23 characters with the start of the
// suffix up to 23 in all, a prefix of 24 or 25 characters alone, a longer
// prefix cut to 26. Each factory here is path 0's again, so its interface
// (one link) carries the name of the last one made.
TEST_F(DeviceFiltersTest, TheAudioCaptureNameLimits) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    struct Case {
        std::string prefix;
        std::u16string name;
    };
    const Case cases[] = {
        {"1234567", u"1234567 BDA Audio Capture"},                    // 25 characters: whole
        {"12345678", u"12345678 BDA Audio Capt"},                     // 26: cut to 23
        {"12345678901234567890123", u"12345678901234567890123"},      // 23-character prefix
        {"1234567890123456789012345", u"1234567890123456789012345"},  // 25: the prefix alone
        {"123456789012345678901234567890", u"12345678901234567890123456"}, // cut to 26
    };
    const ULONG os6 = OsVersion6OrLater;
    OsVersion6OrLater = 0; // the audio category, where the factory's interface is listed
    for (const Case& c : cases) {
        ASSERT_EQ(STATUS_SUCCESS, card->CreateAudioCaptureFactory(KsDevice(device), c.prefix.c_str(), 0)) << c.prefix;
        const std::vector<InterfaceInfo> audio = Interfaces(device, KSCATEGORY_AUDIO);
        ASSERT_EQ(1u, audio.size()) << c.prefix;
        EXPECT_EQ(c.name, audio[0].friendlyName) << c.prefix;
    }
    OsVersion6OrLater = os6;
}

// A factory's device interface is found by the filter's reference GUID in
// the link; a category the card registered no such interface in gives 10,
// missing arguments 9.
TEST_F(DeviceFiltersTest, FindDeviceInterfaceMatchesTheReferenceGuid) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    PKSFILTERFACTORY tunerFactory = nullptr;
    for (PKSFILTERFACTORY f : Factories(device))
        if (f->FilterDescriptor && f->FilterDescriptor->ReferenceGuid &&
            f->FilterDescriptor->ReferenceGuid->Data1 == AnalogTvTunerFilterDescriptor.ReferenceGuid->Data1 &&
            f->FilterDescriptor->ReferenceGuid->Data4[7] == 1)
            tunerFactory = f; // path 1's

    ASSERT_NE(nullptr, tunerFactory);
    UNICODE_STRING link{};
    ASSERT_EQ(RES_OK, card->FindDeviceInterface(tunerFactory, &KSCATEGORY_TVTUNER, &link));
    const std::u16string found(link.Buffer, link.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&link);
    const std::vector<InterfaceInfo> tuners = Interfaces(device, KSCATEGORY_TVTUNER);
    ASSERT_EQ(2u, tuners.size());
    EXPECT_EQ(tuners[1].symbolicLink, found) << "path 1's tuner, not path 0's";
    EXPECT_EQ(GuidText(*tunerFactory->FilterDescriptor->ReferenceGuid), tuners[1].referenceString);
    EXPECT_EQ(RES_NOT_FOUND, card->FindDeviceInterface(tunerFactory, &KSCATEGORY_AUDIO, &link));
    EXPECT_EQ(RES_INVALID_ARG, card->FindDeviceInterface(nullptr, &KSCATEGORY_TVTUNER, &link));
    EXPECT_EQ(RES_INVALID_ARG, card->FindDeviceInterface(tunerFactory, nullptr, &link));
}

TEST_F(DeviceFiltersTest, AtscDigitalCableIsOfferedFromWindowsVersion6On) {
    const ULONG os6 = OsVersion6OrLater;
    for (ULONG flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        platform::PnpDevice* device = Plug550x();
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        CDeviceObject* card = Card(device);
        // Path 1's front end (type 44) serves ATSC and ATSC digital cable;
        // the start made its tuners on Windows 6.1. The path sequence again,
        // path 1 alone, on the version of this round.
        const std::vector<InterfaceInfo> started = Interfaces(device, KSCATEGORY_BDA_NETWORK_TUNER);
        ASSERT_EQ(2u, started.size());
        for (const InterfaceInfo& info : started) EXPECT_EQ("2", InterfaceValue(info.symbolicLink, u"TunerInstanceID"));
        size_t before = Factories(device).size();
        card->paths.Get(0)->tunerStandards = 0;
        card->paths.Get(1)->tunerStandards = TUNER_STANDARD_ATSC | TUNER_STANDARD_ATSC_DC;
        OsVersion6OrLater = flag;
        EXPECT_EQ(STATUS_SUCCESS, RunPathSequenceAgain(device));
        OsVersion6OrLater = os6;

        const std::vector<PKSFILTERFACTORY> factories = Factories(device);
        // Path 0's crossbar and encoder filters, then path 1's tuners, each
        // followed by the digital capture filter of its standard.
        ASSERT_EQ(before + 1 + kPath0EncoderFilters + 2 * (1 + flag), factories.size());
        before += kPath0EncoderFilters;
        const GUID& atsc = *factories[before + 1]->FilterDescriptor->ReferenceGuid;
        EXPECT_EQ(AtscTunerFilterDescriptor.ReferenceGuid->Data1, atsc.Data1) << "the ATSC tuner";
        EXPECT_EQ(1u, atsc.Data4[7]) << "of path 1";
        const GUID& capture = *factories[before + 2]->FilterDescriptor->ReferenceGuid;
        EXPECT_EQ(DigitalCaptureFilterDescriptor.ReferenceGuid->Data1, capture.Data1) << "the ATSC digital capture";
        EXPECT_EQ(TUNER_STANDARD_ATSC, capture.Data4[5]);
        if (flag) {
            const KSFILTER_DESCRIPTOR* dc = factories[before + 3]->FilterDescriptor;
            EXPECT_EQ(3u, dc->NodeDescriptorsCount);
            // {standard 0x40, the PCI device number, path 1} in bytes 12 to 15.
            GUID reference = *AtscDcTunerFilterDescriptor.ReferenceGuid;
            reference.Data4[5] = 0x40;
            reference.Data4[6] = static_cast<UCHAR>(card->pciDeviceNumber);
            reference.Data4[7] = 1;
            EXPECT_EQ(reference, *dc->ReferenceGuid);
            EXPECT_EQ(TRANSPORT_MEDIUM, dc->PinDescriptors[1].PinDescriptor.Mediums[0].Set);
            EXPECT_EQ(7u << 24 | card->tableSlot << 16 | card->pciDeviceNumber << 8 | 1u,
                      dc->PinDescriptors[1].PinDescriptor.Mediums[0].Id);
        }
    }
}

TEST_F(DeviceFiltersTest, AnIsdbcFrontEndKeepsTheTunersMadeBeforeAndLaterPathsGetNone) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    const size_t before = Factories(device).size();
    card->paths.Get(0)->tunerStandards = TUNER_STANDARD_DVBT | TUNER_STANDARD_DVBS | TUNER_STANDARD_ISDBC;
    card->paths.Get(1)->tunerStandards = TUNER_STANDARD_ATSC;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, RunPathSequenceAgain(device));
    ASSERT_EQ(before + 5, Factories(device).size())
        << "path 0's crossbar and two tuners, each with its digital capture filter";
    std::vector<std::u16string> names;
    for (const InterfaceInfo& info : Interfaces(device, KSCATEGORY_BDA_NETWORK_TUNER)) names.push_back(info.friendlyName);
    // Path 1's ATSC and ATSC DC tuners of the start, then path 0's new ones.
    EXPECT_EQ((std::vector<std::u16string>{u"5500 BDA ATSC Tuner", u"5500 BDA ATSC DC Tuner", u"5500 BDA DVBT Tuner",
                                           u"5500 BDA DVBS Tuner"}),
              names);
}

TEST_F(DeviceFiltersTest, EveryBroadcastTunerOpensOnItsPath) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    card->paths.Get(0)->tunerStandards = 0;
    card->paths.Get(1)->tunerStandards = TUNER_STANDARD_ATSC | TUNER_STANDARD_ATSC_DC | TUNER_STANDARD_DVBT |
                                         TUNER_STANDARD_DMBTH | TUNER_STANDARD_DVBC | TUNER_STANDARD_DVBS |
                                         TUNER_STANDARD_ISDBT;
    ASSERT_EQ(STATUS_SUCCESS, RunPathSequenceAgain(device));
    const std::vector<InterfaceInfo> tuners = Interfaces(device, KSCATEGORY_BDA_NETWORK_TUNER);
    ASSERT_EQ(7u, tuners.size());
    Application app(8);
    for (const InterfaceInfo& tuner : tuners) {
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app, tuner.symbolicLink, &filter)) << Narrow(tuner.friendlyName);
    }
}

} // namespace
} // namespace ocq::frame_test
