// The PBDA services of the DVB-T and DMB-TH tuner filters through the
// kernel-streaming client, on the streaming test card (path 0) with a
// recording front end: GPNV variables and names, the MMI methods with the
// open-MMI event, page files and assets, the signal survey and its worker,
// and what bad requests leave behind.
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/streaming/BdaTunerTemplates.h"
#include "driver/streaming/FilterDescriptorTable.h"
#include "driver/streaming/PbdaEventManager.h"
#include "driver/streaming/PbdaService.h"
#include "driver/streaming/tests/RecordingFrontEnd.h"
#include "platform/bda.h"
#include "platform/device/Clock.h"
#include "platform/testing/FileHooks.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/PoolHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "platform/testing/TestThread.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsEvent;
using platform::ksclient::KsFilter;

const std::u16string kTunerIdName = u"PBDA:/NV/Variable/Tuner Id";
const std::u16string kTunerId = u"2734DC82-774D-4daa-A5AD-2838B5A58127";
// The GUID is in lower case here and in mixed case in kSetupUrl and the asset names, so both
// spellings get used.
const std::u16string kCommand = u"PBDA://2734dc82-774d-4daa-a5ad-2838b5a58127/GPNVSCMD.do?";
const std::u16string kSetupUrl =
    u"PBDA://2734DC82-774D-4daa-A5AD-2838B5A58127/Microsoft.com/MediaCenter/Resource/Setup.mcml";

// The status word, size and text are copied out only after a success with an output buffer.
// Otherwise they stay 0, which reads like a found, empty value, so a test has to check result too.
struct Value {
    NTSTATUS result = STATUS_PENDING;
    ULONG statusWord = 0;
    ULONG size = 0;
    ULONG returned = 0;
    std::u16string text;
};

// RtlStringFromGUID allocates the string, so it is copied before it is freed. Length counts bytes
// without a terminator: 38 characters with the braces are 76.
std::u16string GuidText(const GUID& guid) {
    UNICODE_STRING text{};
    EXPECT_EQ(STATUS_SUCCESS, RtlStringFromGUID(guid, &text));
    std::u16string result(text.Buffer, text.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&text);
    return result;
}

std::string Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

// A page file as the service reads it: UTF-16 with a byte-order mark.
void WritePage(const std::filesystem::path& path, const std::u16string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << Bytes(u"\uFEFF" + text);
}

// Runs a started test card with both tuner filters, a private directory as the system root and a
// recording front end on path 0. Tests write settings and page files, open a filter and reach its
// service through method blocks laid out by hand in application memory. The survey worker uses the
// front end, so the filters are closed before it is taken away.
class PbdaServiceTest : public StreamingCardTest {
protected:
    void BeforeStart() override { Card().broadcastTuners = {FILTER_KIND_DVBT_TUNER, FILTER_KIND_DMBTH_TUNER}; }
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("pbda-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "pbda");
        // Paths under \SystemRoot lead into root_ from here on, so the setting "\SystemRoot\pbda\"
        // names the directory made above.
        platform::FileSetSystemRoot(root_.string());
        StreamingCardTest::SetUp();
        // A fatal assertion in the base leaves only that function; without this check the set-up
        // would go on with a card that failed to start.
        if (HasFatalFailure()) return;
        Card().Path()->frontEnd = &frontEnd_;
        frontEnd_.standards = TUNER_STANDARD_DVBT | TUNER_STANDARD_DMBTH;
    }
    void TearDown() override {
        // Closing the filters deletes their services, which joins a survey worker still running.
        // Only after that is the pool count final and can the front end be detached from the path.
        filters_.clear();
        EXPECT_EQ(0u, platform::PoolOutstandingCount(PBDA_POOL_TAG)) << platform::PoolDescribeOutstanding();
        if (PathRecord* path = Card().Path()) path->frontEnd = nullptr;
        StreamingCardTest::TearDown();
        platform::FileSetSystemRoot("");
        std::filesystem::remove_all(root_);
    }

    // Settings of the service under "PBDA\DVBT" (or DMBTH), before the open.
    void Settings(const std::string& subkey, const std::string& lines) {
        // The values go under the card's driver key. Two calls for one subkey add up: the
        // diagnostics test sets "GPNVConfig" first, then the directories, and relies on both.
        const std::u16string key = pnpDevice_->DriverKeyPath();
        std::string error;
        ASSERT_TRUE(platform::RegistryLoadText("[" + std::string(key.begin(), key.end()) + "\\PBDA\\" + subkey +
                                                   "]\n" + lines + "\n",
                                               &error))
            << error;
    }
    void PageDirectories(const std::string& subkey = "DVBT") {
        Settings(subkey, "\"CNMCMLFile\"=\"\\\\SystemRoot\\\\pbda\\\\\"\n\"MCMLFilePath\"=\"\\\\SystemRoot\\\\pbda\\\\\"");
    }

    KsFilter& Open(const KSFILTER_DESCRIPTOR& descriptor, Application& app) {
        const std::u16string reference = GuidText(*descriptor.ReferenceGuid);
        std::u16string link;
        // An interface's reference string is the filter's reference GUID as text, which is how the
        // DVB-T and DMB-TH filters of one device are told apart.
        for (const auto& info :
             platform::ksclient::ListInterfaces(KSCATEGORY_BDA_NETWORK_TUNER, pnpDevice_->PhysicalDeviceObject()))
            if (info.referenceString == reference) link = info.symbolicLink;
        EXPECT_FALSE(link.empty());
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app, link, &filter));
        // The vector holds pointers, so a reference handed out earlier stays good when a later
        // open makes the vector grow.
        filters_.push_back(std::move(filter));
        return *filters_.back();
    }
    KsFilter& OpenDvbt() { return Open(DvbtTunerFilterDescriptor, app_); }

    // Fills the 24 bytes the requests have in common: set (16), id (4) and flags (4). Fields of
    // the particular method start at offset 24.
    static KSMETHOD* MethodHeader(void* block, const GUID& set, ULONG id) {
        auto* method = static_cast<KSMETHOD*>(block);
        method->Set = set;
        method->Id = id;
        method->Flags = KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE;
        return method;
    }

    // GetValue of a name (the terminator is added unless terminate is
    // false) into an output of outputSize bytes whose size word says
    // callerSize (default: what the buffer holds after its header).
    Value GetValue(KsFilter& filter, const std::u16string& name, ULONG outputSize = 4096,
                   ULONG callerSize = 0xFFFFFFFF, bool terminate = true) {
        Application& app = filter.Owner();
        const ULONG nameBytes = (ULONG)(name.size() + (terminate ? 1 : 0)) * sizeof(char16_t);
        // The name's byte count goes to offset 24 and the name to offset 40. The 26 characters of
        // the tuner id name take 54 bytes with terminator, a method of 94.
        const ULONG methodLength = 40 + nameBytes;
        auto* method = static_cast<UCHAR*>(app.Allocate(methodLength));
        MethodHeader(method, KSMETHODSETID_BdaNameValue, KSMETHOD_BDA_GPNV_GETVALUE);
        std::memcpy(method + 40, name.c_str(), nameBytes);
        *reinterpret_cast<ULONG*>(method + 24) = nameBytes;
        auto* out = outputSize ? static_cast<UCHAR*>(app.Allocate(outputSize)) : nullptr;
        // The size word tells the service how much room follows the status and size words: 4088
        // for the usual 4096. Tests misstate it through callerSize.
        if (out) *reinterpret_cast<ULONG*>(out + 4) = callerSize == 0xFFFFFFFF ? outputSize - 8 : callerSize;
        Value value;
        value.result = filter.Method(method, methodLength, out, outputSize, &value.returned);
        // STATUS_BUFFER_OVERFLOW is a warning that NT_SUCCESS rejects, so nothing is read back
        // after it. STATUS_MORE_ENTRIES passes NT_SUCCESS, but the tests get it with a null
        // buffer.
        if (out && NT_SUCCESS(value.result)) {
            value.statusWord = *reinterpret_cast<ULONG*>(out);
            value.size = *reinterpret_cast<ULONG*>(out + 4);
            // The upper bound keeps a wrong size from reading past the buffer. The terminator is
            // dropped: 74 bytes give 74 / 2 - 1 = 36 characters, and size 0 leaves the text empty.
            if (value.size >= 2 && value.size <= outputSize - 8)
                value.text.assign(reinterpret_cast<const char16_t*>(out + 8), value.size / 2 - 1);
        }
        return value;
    }

    // SetValue with the given lengths (default: the texts' byte counts) and
    // dialog request 7; the u32 output, or ~0 when the method failed.
    NTSTATUS SetValue(KsFilter& filter, const std::u16string& name, const std::u16string& value, ULONG* output,
                      ULONG nameLength = 0xFFFFFFFF, ULONG valueLength = 0xFFFFFFFF) {
        // The lengths written into the method may differ from the bytes that follow, while
        // methodLength comes from the real texts. That is how a test claims more than it sends.
        Application& app = filter.Owner();
        const std::string nameBytes = Bytes(name), valueBytes = Bytes(value);
        // The method's fixed part is 56 bytes; name and value need 57 more
        // than their lengths.
        const ULONG methodLength = (ULONG)(57 + nameBytes.size() + valueBytes.size());
        auto* method = static_cast<UCHAR*>(app.Allocate(methodLength));
        MethodHeader(method, KSMETHODSETID_BdaNameValue, KSMETHOD_BDA_GPNV_SETVALUE);
        *reinterpret_cast<ULONG*>(method + 24) = 7;
        *reinterpret_cast<ULONG*>(method + 40) = nameLength == 0xFFFFFFFF ? (ULONG)nameBytes.size() : nameLength;
        *reinterpret_cast<ULONG*>(method + 44) = valueLength == 0xFFFFFFFF ? (ULONG)valueBytes.size() : valueLength;
        // The value follows the name with no terminator or padding between, so only the two
        // lengths tell where to split. A name of 58 bytes puts the value at 48 + 58 = 106.
        std::memcpy(method + 48, nameBytes.data(), nameBytes.size());
        std::memcpy(method + 48 + nameBytes.size(), valueBytes.data(), valueBytes.size());
        // Preset to a pattern, so that an output the service did not write cannot pass for 0 or 2.
        auto* out = static_cast<ULONG*>(app.Allocate(sizeof(ULONG)));
        *out = 0xDEADBEEF;
        const NTSTATUS status = filter.Method(method, methodLength, out, sizeof(ULONG));
        *output = *out;
        return status;
    }

    // Unlike Value, the words are copied out whatever the result, because an index out of range is
    // answered with success and a size worth checking.
    struct NameAnswer {
        NTSTATUS result;
        ULONG statusWord, size, returned;
        std::u16string name;
    };
    NameAnswer NameFromIndex(KsFilter& filter, ULONG index) {
        auto* method = static_cast<UCHAR*>(app_.Allocate(32));
        MethodHeader(method, KSMETHODSETID_BdaNameValue, KSMETHOD_BDA_GPNV_NAMEFROMINDEX);
        *reinterpret_cast<ULONG*>(method + 24) = index;
        auto* out = static_cast<UCHAR*>(app_.Allocate(512));
        *reinterpret_cast<ULONG*>(out + 4) = 504;
        NameAnswer answer{};
        answer.result = filter.Method(method, 32, out, 512, &answer.returned);
        answer.statusWord = *reinterpret_cast<ULONG*>(out);
        answer.size = *reinterpret_cast<ULONG*>(out + 4);
        if (answer.statusWord == 0 && answer.size >= 2)
            answer.name.assign(reinterpret_cast<const char16_t*>(out + 8), answer.size / 2 - 1);
        return answer;
    }

    // An event as delivered: status at offset 0, event number at 4, event id at 8, payload length
    // at 24 and the payload from 28 on.
    struct EventAnswer {
        NTSTATUS result;
        ULONG statusWord, number, payloadLength, returned;
        GUID id;
        std::vector<UCHAR> payload;
    };
    EventAnswer EventData(KsFilter& filter) {
        auto* method = static_cast<UCHAR*>(app_.Allocate(24));
        MethodHeader(method, KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_DATA);
        auto* out = static_cast<UCHAR*>(app_.Allocate(1024));
        EventAnswer answer{};
        answer.result = filter.Method(method, 24, out, 1024, &answer.returned);
        answer.statusWord = *reinterpret_cast<ULONG*>(out);
        answer.number = *reinterpret_cast<ULONG*>(out + 4);
        std::memcpy(&answer.id, out + 8, sizeof(GUID));
        answer.payloadLength = *reinterpret_cast<ULONG*>(out + 24);
        if (answer.statusWord == 0) answer.payload.assign(out + 28, out + 28 + answer.payloadLength);
        return answer;
    }
    // The number is the one EventData returned. Success does not tell whether an event was freed,
    // so the test counts pool blocks instead.
    NTSTATUS CompleteEvent(KsFilter& filter, ULONG number) {
        auto* method = static_cast<UCHAR*>(app_.Allocate(32));
        MethodHeader(method, KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_COMPLETE);
        *reinterpret_cast<ULONG*>(method + 24) = number;
        auto* out = static_cast<ULONG*>(app_.Allocate(sizeof(ULONG)));
        return filter.Method(method, 32, out, sizeof(ULONG));
    }
    // The KSEVENTDATA block stands for the registration: the caller keeps the pointer and later
    // passes it to DisableEvent.
    NTSTATUS EnablePbdaEvent(KsFilter& filter, KsEvent& event, KSEVENTDATA** data) {
        auto* request = static_cast<KSEVENT*>(app_.Allocate(sizeof(KSEVENT)));
        request->Set = KSEVENTSETID_BdaEvent;
        request->Id = 0;
        *data = static_cast<KSEVENTDATA*>(app_.Allocate(32));
        return filter.EnableEvent(request, sizeof(KSEVENT), *data, 32, event);
    }

    Value Command(KsFilter& filter, const std::u16string& parameters) { return GetValue(filter, kCommand + parameters); }

    // Another application takes the path's tuning.
    void OtherTakesTheTuning() {
        // Ownership goes by process object, so other_ needs no filter of its own to push app_ out.
        Card().device.pathManager->SetOwner(platform::CallerProcessObject(other_.Id()), RESOURCE_TS_OUTPUT, 0, 0);
    }

    std::filesystem::path root_;
    Application app_{31};
    Application other_{32};
    RecordingFrontEnd frontEnd_;
    std::vector<std::unique_ptr<KsFilter>> filters_;
};

TEST_F(PbdaServiceTest, TheTunerIdIsReadByItsNameInAnyCaseOnBothStandards) {
    for (const KSFILTER_DESCRIPTOR* descriptor : {&DvbtTunerFilterDescriptor, &DmbthTunerFilterDescriptor}) {
        KsFilter& filter = Open(*descriptor, app_);
        // Reading ignores the case of a name; setting a value does not, as the SetValue test
        // shows.
        Value value = GetValue(filter, u"pbda:/nv/variable/tuner id");
        EXPECT_EQ(STATUS_SUCCESS, value.result);
        EXPECT_EQ(0u, value.statusWord);
        EXPECT_EQ(74u, value.size);
        EXPECT_EQ(85u, value.returned);
        EXPECT_EQ(kTunerId, value.text);

        // Without an output buffer: the size of the header.
        value = GetValue(filter, kTunerIdName, 0);
        EXPECT_EQ(STATUS_MORE_ENTRIES, value.result);
        EXPECT_EQ(12u, value.returned);

        // A caller size too small for the value; a buffer smaller than the
        // size its caller claims is never written past.
        EXPECT_EQ(STATUS_BUFFER_OVERFLOW, GetValue(filter, kTunerIdName, 4096, 73).result);
        // The answer needs 8 + 74 = 82 bytes. The claimed 4000 would hold it but the real 40 do
        // not, so the service cannot go by the size word alone.
        EXPECT_EQ(STATUS_BUFFER_OVERFLOW, GetValue(filter, kTunerIdName, 40, 4000).result);

        // An empty variable has size 0; unknown and unterminated names are
        // not found.
        value = GetValue(filter, u"PBDA:/NV/Variable/Manufacturer");
        // Status 0 with size 0 means known but empty. A name not found has size 0 as well, so only
        // the status word tells them apart.
        EXPECT_EQ(0u, value.statusWord);
        EXPECT_EQ(0u, value.size);
        EXPECT_EQ(11u, value.returned);
        for (Value missing : {GetValue(filter, u"PBDA:/NV/Variable/Nothing Here"),
                              GetValue(filter, kTunerIdName, 4096, 0xFFFFFFFF, false)}) {
            EXPECT_EQ(STATUS_SUCCESS, missing.result);
            EXPECT_EQ(PBDA_STATUS_NAME_NOT_FOUND, missing.statusWord);
            EXPECT_EQ(0u, missing.size);
        }
    }
}

// The enumeration ends before the resource names: 24 is the last index tried that yields a name,
// 25 the first that is out of range.
TEST_F(PbdaServiceTest, NamesAreEnumeratedUpToTheResources) {
    KsFilter& filter = OpenDvbt();
    NameAnswer answer = NameFromIndex(filter, 2);
    EXPECT_EQ(STATUS_SUCCESS, answer.result);
    EXPECT_EQ(kTunerIdName, answer.name);
    EXPECT_EQ(answer.size + 11, answer.returned);
    // "GPNVConfig" is 0 by default: the MMI methods carry their unused names.
    EXPECT_EQ(u"PBDA:/NV/Method/UnUsed Setup", NameFromIndex(filter, 22).name);
    EXPECT_EQ(u"PBDA:/NV/Variable/RESERVED_DYNAMIC", NameFromIndex(filter, 24).name);

    const std::u16string resource =
        u"PBDA://2734DC82-774D-4daa-A5AD-2838B5A58127/Microsoft.com/MediaCenter/Resource/testpage.html";
    answer = NameFromIndex(filter, 25);
    EXPECT_EQ(STATUS_SUCCESS, answer.result);
    EXPECT_EQ(PBDA_STATUS_INDEX_OUT_OF_RANGE, answer.statusWord);
    // The size of the first resource's name, terminator included, is still given although the
    // status word says out of range. At index 31 the size is just 1.
    EXPECT_EQ(2 + 2 * resource.size(), answer.size);
    answer = NameFromIndex(filter, 31);
    EXPECT_EQ(PBDA_STATUS_INDEX_OUT_OF_RANGE, answer.statusWord);
    EXPECT_EQ(1u, answer.size);
    EXPECT_EQ(12u, answer.returned);
}

TEST_F(PbdaServiceTest, ConditionalAccessIsNotOfferedAndUserActivityAnswersZeros) {
    KsFilter& filter = OpenDvbt();
    auto* out = static_cast<UCHAR*>(app_.Allocate(16));
    for (ULONG id = 0; id < 4; ++id)
        EXPECT_EQ(STATUS_NOT_SUPPORTED, filter.CallMethod(KSMETHODSETID_BdaConditionalAccessService, id,
                                                          KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE, out, 16));
    const ULONG flags = KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE;
    // Filled beforehand, so the zeros checked below must have been written by the method.
    std::memset(out, 0xAB, 16);
    ULONG returned = 0;
    EXPECT_EQ(STATUS_SUCCESS, filter.CallMethod(KSMETHODSETID_BdaUserActivityService, 1, flags, out, 16, &returned));
    EXPECT_EQ(8u, returned);
    EXPECT_EQ(std::vector<UCHAR>(8, 0), std::vector<UCHAR>(out, out + 8));
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, filter.CallMethod(KSMETHODSETID_BdaUserActivityService, 1, flags, out, 4));
    EXPECT_EQ(STATUS_MORE_ENTRIES,
              filter.CallMethod(KSMETHODSETID_BdaUserActivityService, 1, flags, nullptr, 0, &returned));
    EXPECT_EQ(8u, returned);
    std::memset(out, 0xAB, 16);
    EXPECT_EQ(STATUS_SUCCESS, filter.CallMethod(KSMETHODSETID_BdaUserActivityService, 2, flags, out, 4, &returned));
    EXPECT_EQ(4u, returned);
    EXPECT_EQ(0u, *reinterpret_cast<ULONG*>(out));
}

// With "GPNVConfig" at 0 the table carries "UnUsed Setup" (index 22 in the enumeration test), so
// setting "System Setup" finds nothing to run. The call still succeeds, with output 0 instead of
// 2, and no event reaches the application.
TEST_F(PbdaServiceTest, WithGpnvConfigOffSystemSetupAsksForNothing) {
    KsFilter& filter = OpenDvbt();
    KsEvent event;
    KSEVENTDATA* data = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnablePbdaEvent(filter, event, &data));
    ULONG output = 0;
    EXPECT_EQ(STATUS_SUCCESS, SetValue(filter, u"PBDA:/NV/Method/System Setup", u"", &output));
    EXPECT_EQ(0u, output);
    EXPECT_FALSE(event.Wait(100));
    EXPECT_EQ(PBDA_STATUS_NO_EVENT, EventData(filter).statusWord);
    EXPECT_EQ(STATUS_SUCCESS, filter.DisableEvent(data));
}

// Follows one open-MMI event from the set through fetching to completion. An event is queued only
// while a registration exists, is fetched once, and keeps its pool record until it is completed or
// the registration ends.
TEST_F(PbdaServiceTest, SystemSetupOpensTheSetupPageThroughTheEvent) {
    Settings("DVBT", "\"GPNVConfig\"=dword:00000001");
    KsFilter& filter = OpenDvbt();
    // Before the application enables the event nothing is queued.
    ULONG output = 0;
    EXPECT_EQ(STATUS_SUCCESS, SetValue(filter, u"PBDA:/NV/Method/System Setup", u"", &output));
    // The answer is 2 with or without a listener: it says that a page was asked for, not that an
    // event was queued.
    EXPECT_EQ(2u, output);

    KsEvent event;
    KSEVENTDATA* data = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnablePbdaEvent(filter, event, &data));
    KsEvent second;
    KSEVENTDATA* secondData = nullptr;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnablePbdaEvent(filter, second, &secondData));
    EXPECT_EQ(PBDA_STATUS_NO_EVENT, EventData(filter).statusWord);

    platform::DbgPrintClear();
    EXPECT_EQ(STATUS_SUCCESS, SetValue(filter, u"PBDA:/NV/Method/System Setup", u"", &output));
    EXPECT_EQ(2u, output);
    EXPECT_TRUE(event.Wait(100));
    EXPECT_NE(std::string::npos, platform::DbgPrintOutput().find("CEventManager::QueueEvent  Queued this "));
    EXPECT_NE(std::string::npos, platform::DbgPrintOutput().find("CEventManager::QueueEvent Firing Event this "));

    EventAnswer answer = EventData(filter);
    EXPECT_EQ(STATUS_SUCCESS, answer.result);
    EXPECT_EQ(0u, answer.statusWord);
    EXPECT_NE(0u, answer.number);
    EXPECT_EQ(PBDA_OPEN_MMI_EVENT_ID, answer.id);
    const std::string url(kSetupUrl.begin(), kSetupUrl.end());
    // Dialog number (4), dialog request (4), dialog type (16) and URL length (2) make 26; then
    // come the URL, one byte per character, and 2 more bytes.
    ASSERT_EQ(url.size() + 28, answer.payloadLength);
    EXPECT_EQ(answer.payloadLength + 31, answer.returned);
    const UCHAR* payload = answer.payload.data();
    // Still 1, because the set made before the event was enabled took no dialog number.
    EXPECT_EQ(1u, *reinterpret_cast<const ULONG*>(payload));     // the first dialog
    EXPECT_EQ(7u, *reinterpret_cast<const ULONG*>(payload + 4)); // the dialog request
    GUID dialogType;
    std::memcpy(&dialogType, payload + 8, sizeof(GUID));
    EXPECT_EQ(PBDA_MMI_DIALOG_TYPE, dialogType);
    EXPECT_EQ(url.size(), *reinterpret_cast<const USHORT*>(payload + 24));
    EXPECT_EQ(url, std::string(reinterpret_cast<const char*>(payload + 26)));

    // A fetched event is not fetched again; completing another number frees
    // nothing, completing its own frees it.
    EXPECT_EQ(PBDA_STATUS_NO_EVENT, EventData(filter).statusWord);
    // Counted after the fetch: the fetched record is still allocated and waits for its completion.
    const size_t records = platform::PoolOutstandingCount(PBDA_POOL_TAG);
    EXPECT_EQ(STATUS_SUCCESS, CompleteEvent(filter, answer.number + 1));
    EXPECT_EQ(records, platform::PoolOutstandingCount(PBDA_POOL_TAG));
    EXPECT_EQ(STATUS_SUCCESS, CompleteEvent(filter, answer.number));
    EXPECT_EQ(records - 1, platform::PoolOutstandingCount(PBDA_POOL_TAG));
    EXPECT_EQ(PBDA_STATUS_NO_EVENT, EventData(filter).statusWord);

    // The next dialog gets the next number; disabling drops what is left.
    EXPECT_EQ(STATUS_SUCCESS, SetValue(filter, u"PBDA:/NV/Method/System Diagnostics", u"", &output));
    EXPECT_EQ(2u, output);
    // Fetched but not completed, so this record is still held when the event is disabled.
    answer = EventData(filter);
    EXPECT_EQ(2u, *reinterpret_cast<const ULONG*>(answer.payload.data()));
    EXPECT_EQ(STATUS_SUCCESS, filter.DisableEvent(data));
}

// An event the application did not fetch before it disabled the PBDA event
// belongs to that registration: the next one starts with none.
TEST_F(PbdaServiceTest, AnEventLeftAtDisablingIsNotServedToTheNextRegistration) {
    Settings("DVBT", "\"GPNVConfig\"=dword:00000001");
    KsFilter& filter = OpenDvbt();
    KsEvent event;
    KSEVENTDATA* data = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnablePbdaEvent(filter, event, &data));
    ULONG output = 0;
    ASSERT_EQ(STATUS_SUCCESS, SetValue(filter, u"PBDA:/NV/Method/System Setup", u"", &output));
    ASSERT_TRUE(event.Wait(100));
    const size_t records = platform::PoolOutstandingCount(PBDA_POOL_TAG);
    ASSERT_EQ(STATUS_SUCCESS, filter.DisableEvent(data));
    EXPECT_EQ(records - 1, platform::PoolOutstandingCount(PBDA_POOL_TAG)) << "the fired record is freed";

    KsEvent again;
    KSEVENTDATA* againData = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, EnablePbdaEvent(filter, again, &againData));
    EXPECT_EQ(PBDA_STATUS_NO_EVENT, EventData(filter).statusWord);
    EXPECT_EQ(STATUS_SUCCESS, filter.DisableEvent(againData));
}

TEST_F(PbdaServiceTest, SetValueReplacesAVariableAndRefusesLengthsBeyondTheMethod) {
    KsFilter& filter = OpenDvbt();
    ULONG output = 0xFF;
    EXPECT_EQ(STATUS_SUCCESS, SetValue(filter, u"PBDA:/NV/Variable/Postal Code", u"10115", &output));
    EXPECT_EQ(0u, output);
    EXPECT_EQ(u"10115", GetValue(filter, u"PBDA:/NV/Variable/Postal Code").text);
    // The look-up of a set is exact.
    EXPECT_EQ(STATUS_SUCCESS, SetValue(filter, u"pbda:/nv/variable/postal code", u"99999", &output));
    EXPECT_EQ(u"10115", GetValue(filter, u"PBDA:/NV/Variable/Postal Code").text);

    // Lengths whose sum wraps in 32 bits, or that run past the method,
    // change and copy nothing.
    const struct {
        // The true lengths are 58 and 10, in a method of 57 + 58 + 10 = 125 bytes. 0xFFFFFFF0 +
        // 0x20 wraps to 0x10, which would seem to fit, and the two 0xFFFFFFFE wrap as well. 58 and
        // 11 do not wrap but need 126 bytes, one more than there are.
        ULONG name, value;
    } bad[] = {{0xFFFFFFF0, 0x20}, {0x20, 0xFFFFFFF0}, {0xFFFFFFFE, 0xFFFFFFFE}, {58, 11}};
    for (const auto& lengths : bad) {
        SCOPED_TRACE(lengths.name);
        SCOPED_TRACE(lengths.value);
        output = 0xFF;
        EXPECT_EQ(STATUS_SUCCESS,
                  SetValue(filter, u"PBDA:/NV/Variable/Postal Code", u"77777", &output, lengths.name, lengths.value));
        // A refusal looks like a name not found, success with output 0, so the unchanged value is
        // the real check.
        EXPECT_EQ(0u, output);
        EXPECT_EQ(u"10115", GetValue(filter, u"PBDA:/NV/Variable/Postal Code").text);
    }
    EXPECT_EQ(u"10115", GetValue(filter, u"PBDA:/NV/Variable/Postal Code").text);

    // A method shorter than its fixed part fails.
    auto* method = static_cast<UCHAR*>(app_.Allocate(56));
    MethodHeader(method, KSMETHODSETID_BdaNameValue, KSMETHOD_BDA_GPNV_SETVALUE);
    auto* out = static_cast<ULONG*>(app_.Allocate(sizeof(ULONG)));
    // 48 bytes are 8 short of the fixed part, so unlike the bad lengths above this fails as a
    // call.
    EXPECT_NE(STATUS_SUCCESS, filter.Method(method, 48, out, sizeof(ULONG)));
}

TEST_F(PbdaServiceTest, PageFilesAndAssetsComeOnlyFromTheirDirectory) {
    PageDirectories();
    WritePage(root_ / "pbda" / "Setup.mcml", u"<Mcml>setup</Mcml>");
    WritePage(root_ / "pbda" / "Images" / "logo.b64", u"QUJD");
    // A real file one level above the page directory: a name that climbed out to it would return
    // "outside" instead of an empty value.
    WritePage(root_ / "x.mcml", u"outside");
    KsFilter& filter = OpenDvbt();

    Value value = Command(filter, u"cmd=LFILE;filename=Setup.mcml");
    EXPECT_EQ(STATUS_SUCCESS, value.result);
    EXPECT_EQ(0u, value.statusWord);
    EXPECT_EQ(u"\uFEFF<Mcml>setup</Mcml>", value.text);
    EXPECT_EQ(u"\uFEFF<Mcml>setup</Mcml>", Command(filter, u"CMD=lfile;filename=Setup.mcml").text);

    // Parent steps at the start and after a folder, a drive, a leading slash and the empty name;
    // the last is an ordinary name without a file. The service answers them alike, with status 0
    // and size 0, because the command itself is known.
    for (const char16_t* name : {u"..\\x.mcml", u"Images\\..\\..\\x.mcml", u"pbda\\..\\x.mcml", u"C:x.mcml",
                                 u"/x.mcml", u"", u"Missing.mcml"}) {
        value = Command(filter, u"cmd=LFILE;filename=" + std::u16string(name));
        EXPECT_EQ(0u, value.statusWord);
        EXPECT_EQ(0u, value.size) << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    EXPECT_EQ(0u, platform::FileOpenCount());
    // Any other command is not a value.
    EXPECT_EQ(PBDA_STATUS_NAME_NOT_FOUND, Command(filter, u"cmd=FORMAT;filename=Setup.mcml").statusWord);

    // An asset: the file under "Images\" without its first character.
    value = GetValue(filter, u"PBDA://2734DC82-774D-4daa-A5AD-2838B5A58127/Microsoft.com/MediaCenter"
                             u"/NV/Variable/MCE/Assets/Base64Binary/logo.b64");
    // WritePage put a byte-order mark at the start of the file; that is the character dropped.
    EXPECT_EQ(u"QUJD", value.text);
}

// Two application threads send commands through the same filter at once:
// each gets the page it named, never the other's (the service keeps one
// set of command, file and city buffers).
TEST_F(PbdaServiceTest, CommandsOfTwoThreadsAtOnceEachReadTheirOwnPage) {
    PageDirectories();
    WritePage(root_ / "pbda" / "A.mcml", u"page A");
    WritePage(root_ / "pbda" / "B.mcml", u"page B");
    KsFilter& filter = OpenDvbt();
    std::atomic<int> wrong{0};
    const auto reader = [&](const std::u16string& name, const std::u16string& text) {
        // Many rounds, so that commands of the two threads overlap; if they shared the buffers at
        // the same time, one could get the other's page.
        for (int i = 0; i < 200; ++i)
            if (Command(filter, u"cmd=LFILE;filename=" + name).text != u"\uFEFF" + text) ++wrong;
    };
    platform::TestThread a("pbda commands a", [&] { reader(u"A.mcml", u"page A"); });
    platform::TestThread b("pbda commands b", [&] { reader(u"B.mcml", u"page B"); });
    // Both threads use the filter and the captured locals, so they have to end before the count is
    // read and the test returns.
    a.Join();
    b.Join();
    EXPECT_EQ(0, wrong.load());
}

// Names longer than the service's path buffers name no file: the caller
// gets "not found" (or an empty page), the service carries on.
TEST_F(PbdaServiceTest, OverlongAssetNamesAndFileParametersNameNothing) {
    PageDirectories();
    KsFilter& filter = OpenDvbt();
    const std::u16string asset = u"PBDA://2734DC82-774D-4daa-A5AD-2838B5A58127/Microsoft.com/MediaCenter"
                                 u"/NV/Variable/MCE/Assets/Base64Binary/";
    // 249 characters behind "Images\" (7) make 256, the shortest file parameter tried in the
    // second loop. 65536 would turn into 0 if a length were cut to 16 bits.
    for (size_t length : {249u, 300u, 65536u}) {
        const Value value = GetValue(filter, asset + std::u16string(length, u'a'), 4096);
        EXPECT_EQ(STATUS_SUCCESS, value.result) << length;
        // An asset that names no file is not found, whereas LFILE in the next loop is a known
        // command and gives an empty page.
        EXPECT_EQ(PBDA_STATUS_NAME_NOT_FOUND, value.statusWord) << length;
        EXPECT_EQ(0u, value.size) << length;
    }
    for (size_t length : {256u, 300u, 65536u}) {
        const Value value = Command(filter, u"cmd=LFILE;filename=" + std::u16string(length, u'a'));
        EXPECT_EQ(0u, value.statusWord) << length;
        EXPECT_EQ(0u, value.size) << length;
    }
    EXPECT_EQ(0u, platform::FileOpenCount());
    EXPECT_EQ(kTunerId, GetValue(filter, kTunerIdName).text);
}

TEST_F(PbdaServiceTest, WithoutADirectorySettingNoPageIsRead) {
    // The file exists, so the empty value can only come from the missing setting.
    WritePage(root_ / "pbda" / "Setup.mcml", u"<Mcml>setup</Mcml>");
    KsFilter& filter = OpenDvbt();
    EXPECT_EQ(0u, Command(filter, u"cmd=LFILE;filename=Setup.mcml").size);
}

// The directory settings hold up to 99 characters, the path up to 260;
// past either nothing is read (a cut one would name another file). Page
// files above 1 MiB are not read.
TEST_F(PbdaServiceTest, PageDirectoriesAndPathsUpToTheirLimits) {
    // Writes a page into a folder with a name of the given length and points the setting at it.
    // The file is there in both cases, so an empty answer comes from the limit.
    const auto directory = [&](size_t folderChars) {
        // "\SystemRoot\" (12 characters), the folder, a separator.
        const std::string folder(folderChars, 'd');
        WritePage(root_ / folder / "Setup.mcml", u"<Mcml>deep</Mcml>");
        Settings("DVBT", "\"CNMCMLFile\"=\"\\\\SystemRoot\\\\" + folder + "\\\\\"");
        return folder;
    };
    // Opened before a directory is set. The commands below follow the changes, so the service
    // reads the setting for the command and not once at the open.
    KsFilter& filter = OpenDvbt();
    directory(86); // 99 characters
    EXPECT_EQ(u"\uFEFF<Mcml>deep</Mcml>", Command(filter, u"cmd=LFILE;filename=Setup.mcml").text);
    directory(87); // 100 characters
    EXPECT_EQ(0u, Command(filter, u"cmd=LFILE;filename=Setup.mcml").size);

    // "\SystemRoot\pbda\" (17 characters) and a name of 243: 260 in all.
    PageDirectories();
    const std::u16string fits(243, u'a'), over(244, u'a');
    WritePage(root_ / "pbda" / std::string(243, 'a'), u"fits");
    // This file exists too, so its empty answer shows the limit: 17 + 244 = 261.
    WritePage(root_ / "pbda" / std::string(244, 'a'), u"over");
    EXPECT_EQ(u"\uFEFFfits", Command(filter, u"cmd=LFILE;filename=" + fits).text);
    EXPECT_EQ(0u, Command(filter, u"cmd=LFILE;filename=" + over).size);

    // 512 * 1024 characters are exactly 1 MiB; the byte-order mark adds 2 bytes and takes the file
    // just above the limit.
    WritePage(root_ / "pbda" / "Big.mcml", std::u16string(512 * 1024, u'x'));
    EXPECT_EQ(0u, Command(filter, u"cmd=LFILE;filename=Big.mcml").size);
    EXPECT_EQ(0u, platform::FileOpenCount());
}

// Three channels, each with a frequency between its markers and two level placeholders, strength
// before quality. A SCAN replaces the texts "0.101" to "0.106" with levels. The page is searched
// as text and need not be well formed: the quote right after Frequency would not be valid XML.
const std::u16string kSurveyPage =
    u"<Page><City Name=\"Berlin\"/>"
    u"<Channel Frequency\" cor:String=\"474 MHz\"/><Level Strength=\"0.101\" Quality=\"0.102\"/>"
    u"<Channel Frequency\" cor:String=\"506 MHz\"/><Level Strength=\"0.103\" Quality=\"0.104\"/>"
    u"<Channel Frequency\" cor:String=\"538 MHz\"/><Level Strength=\"0.105\" Quality=\"0.106\"/></Page>";

// Adds a survey page and a front end that reports a locked signal. A SCAN returns the page with
// the levels known so far and leaves the measuring to the worker, so tests scan, sleep through a
// pass of three 500 ms slots and scan again to see the result.
class PbdaSurveyTest : public PbdaServiceTest {
protected:
    void SetUp() override {
        PbdaServiceTest::SetUp();
        if (HasFatalFailure()) return;
        PageDirectories();
        WritePage(root_ / "pbda" / "Survey.mcml", kSurveyPage);
        frontEnd_.SetStatus(FE_STATUS_LOCKED, 1);
        // Strength 100 shows in the page as "0.900" and the quality 57 below as "0.500": the tens
        // become the digit after the point, and 100 does not go past 9.
        frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, 100);
        frontEnd_.SetStatus(FE_STATUS_QUALITY, 57);
    }
    Value Scan(KsFilter& filter, const std::u16string& file = u"Survey.mcml") {
        // The quote at the end belongs to the city text; in the page, too, a quote follows Berlin.
        return Command(filter, u"cmd=SCAN;filename=" + file + u";city=Berlin\"");
    }
};

TEST_F(PbdaSurveyTest, TheWorkerTunesTheThreeFrequenciesAndTheNextScanShowsTheirLevels) {
    KsFilter& filter = OpenDvbt();
    Value first = Scan(filter);
    EXPECT_EQ(STATUS_SUCCESS, first.result);
    // Nothing measured yet: every level reads "0.000".
    EXPECT_EQ(std::u16string::npos, first.text.find(u"0.101"));
    // Zeros and not the placeholders: the page is filled even before a slot has been measured.
    EXPECT_NE(std::u16string::npos, first.text.find(u"Strength=\"0.000\" Quality=\"0.000\""));

    // One pass: tune, settle 500 ms, read the status, per slot.
    platform::PlatformSleepMs(1600);
    // The 1600 ms cover the three settle times, 1500 ms, with 100 to spare.
    const auto tunes = frontEnd_.Tunes();
    ASSERT_EQ(3u, tunes.size());
    const ULONG hz[] = {474000000, 506000000, 538000000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(44u, tunes[i].size);
        EXPECT_EQ((ULONG)TUNER_STANDARD_DVBT, tunes[i].standard);
        EXPECT_EQ(hz[i], tunes[i].words[0]);
        EXPECT_EQ(1000u, tunes[i].words[1]);
        EXPECT_EQ(0xFFFFFFFFu, tunes[i].words[2]);
    }

    Value next = Scan(filter);
    EXPECT_EQ(std::u16string::npos, next.text.find(u"0.10"));
    EXPECT_NE(std::u16string::npos, next.text.find(u"Strength=\"0.900\" Quality=\"0.500\""));
    // The running worker tunes again once its current pass is over.
    platform::PlatformSleepMs(3000);
    // Three more tunes and no others: one SCAN asks for one tuning pass, and a pass that follows
    // without a new SCAN does not tune.
    EXPECT_EQ(6u, frontEnd_.Tunes().size());

    // Reading a variable stops the worker: no further tune or status read.
    EXPECT_EQ(kTunerId, GetValue(filter, kTunerIdName).text);
    // Gives a pass already under way time to end, so that the reads are counted when the worker is
    // quiet.
    platform::PlatformSleepMs(2000);
    const size_t reads = frontEnd_.statusStandards.size();
    platform::PlatformSleepMs(3000);
    EXPECT_EQ(reads, frontEnd_.statusStandards.size());
    EXPECT_EQ(6u, frontEnd_.Tunes().size());
}

TEST_F(PbdaSurveyTest, AnIdleWorkerStopsByItselfAndClosingJoinsARunningOne) {
    KsFilter& filter = OpenDvbt();
    EXPECT_EQ(STATUS_SUCCESS, Scan(filter).result);
    // A tuning pass, then time-out passes until more than five time-outs.
    platform::PlatformSleepMs(10000);
    const size_t reads = frontEnd_.statusStandards.size();
    platform::PlatformSleepMs(3000);
    EXPECT_EQ(reads, frontEnd_.statusStandards.size());
    // Still the three tunes of the first pass: an idling worker does not move the front end.
    EXPECT_EQ(3u, frontEnd_.Tunes().size());

    // Scanning again starts a new worker; closing the filter joins it.
    EXPECT_EQ(STATUS_SUCCESS, Scan(filter).result);
    // After 700 ms the worker is in the settle time of its second slot, so the close meets it at
    // work.
    platform::PlatformSleepMs(700);
    filters_.clear();
    EXPECT_EQ(0u, platform::PoolOutstandingCount(PBDA_POOL_TAG));
}

// A page the survey cannot use (a marker missing, a frequency too large
// for Hz, another city) still comes back to the caller, untouched; so does
// the page of a caller that does not own the tuning, with the last levels.
TEST_F(PbdaSurveyTest, APageWithoutItsMarkersOrACallerWithoutTuningTunesNothing) {
    WritePage(root_ / "pbda" / "Broken.mcml", u"<Page><City Name=\"Berlin\"/>"
                                              u"<Channel Frequency\" cor:String=\"474 MHz\"/></Page>");
    // 9999 MHz are 9,999,000,000 Hz, above the 4,294,967,295 that a 32-bit word can hold. The
    // other two frequencies are usable, yet none of the three is tuned.
    WritePage(root_ / "pbda" / "Huge.mcml",
              u"<Page><City Name=\"Berlin\"/><Channel Frequency\" cor:String=\"9999 MHz\"/>"
              u"<Channel Frequency\" cor:String=\"506 MHz\"/><Channel Frequency\" cor:String=\"538 MHz\"/></Page>");
    KsFilter& filter = OpenDvbt();
    // The caller gets the page as it is.
    Value page = Scan(filter, u"Broken.mcml");
    EXPECT_EQ(STATUS_SUCCESS, page.result);
    EXPECT_EQ(0u, page.statusWord);
    EXPECT_NE(std::u16string::npos, page.text.find(u"474 MHz"));
    EXPECT_EQ(STATUS_SUCCESS, Scan(filter, u"Huge.mcml").result);
    page = Command(filter, u"cmd=SCAN;filename=Survey.mcml;city=Paris");
    EXPECT_EQ(STATUS_SUCCESS, page.result);
    // The placeholders are still in it: a page the survey refuses is not even filled with zeros.
    EXPECT_EQ(u"\uFEFF" + kSurveyPage, page.text);
    // An unreadable page is an empty value.
    page = Scan(filter, u"Missing.mcml");
    EXPECT_EQ(STATUS_SUCCESS, page.result);
    EXPECT_EQ(0u, page.statusWord);
    EXPECT_EQ(0u, page.size);

    OtherTakesTheTuning();
    page = Scan(filter);
    EXPECT_EQ(STATUS_SUCCESS, page.result);
    // Unlike the refused pages this one is filled, with the stored levels, which are still 0.
    EXPECT_NE(std::u16string::npos, page.text.find(u"Strength=\"0.000\""));
    // Longer than a full pass, so a worker set to tune by one of the scans above would have shown
    // itself.
    platform::PlatformSleepMs(2000);
    EXPECT_TRUE(frontEnd_.Tunes().empty());
    EXPECT_TRUE(frontEnd_.statusStandards.empty());
}

// The text between the frequency markers: its first four characters after
// the opening quote are the MHz (a quote is not needed), it may run to 255
// characters; none or 256 end the survey before it tunes, and the page
// comes back as it was. Levels above 10 read as "0.900"; an unlocked slot reads "0.000".
TEST_F(PbdaSurveyTest, FrequencyTextsAndLevelsAtTheirEdges) {
    const auto channel = [](const std::u16string& between) {
        return u"<Channel Frequency\" cor:String=" + between + u"MHz\"/>";
    };
    const std::u16string levels = u"<Level Strength=\"0.101\" Quality=\"0.102\"/>";
    const std::u16string city = u"<Page><City Name=\"Berlin\"/>";
    // The first text starts with the four digits 1234. The second has 1 + 3 + 251 = 255
    // characters, the longest accepted; with 252 blanks the Longer page reaches 256. The third has
    // no opening quote.
    const std::u16string edges = city + channel(u"\"12345 ") + levels +
                                 channel(u"\"474" + std::u16string(251, u' ')) + channel(u"538 ") + u"</Page>";
    const std::u16string empty = city + channel(u"") + channel(u"\"506 ") + channel(u"\"538 ") + levels + u"</Page>";
    const std::u16string longer =
        city + channel(u"\"474" + std::u16string(252, u' ')) + channel(u"\"506 ") + channel(u"\"538 ") + levels;
    WritePage(root_ / "pbda" / "Edges.mcml", edges);
    WritePage(root_ / "pbda" / "Empty.mcml", empty);
    WritePage(root_ / "pbda" / "Longer.mcml", longer);
    // 150 shows as "0.900", just as 100 does, and the quality 9 as "0.000", since it holds no full
    // ten.
    frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, 150);
    frontEnd_.SetStatus(FE_STATUS_QUALITY, 9);
    KsFilter& filter = OpenDvbt();

    for (const auto& [file, page] : {std::pair{u"Empty.mcml", &empty}, std::pair{u"Longer.mcml", &longer}}) {
        const Value value = Scan(filter, file);
        EXPECT_EQ(STATUS_SUCCESS, value.result);
        EXPECT_EQ(u"\uFEFF" + *page, value.text) << "the page as it was";
    }
    platform::PlatformSleepMs(2000);
    EXPECT_TRUE(frontEnd_.Tunes().empty());

    EXPECT_EQ(STATUS_SUCCESS, Scan(filter, u"Edges.mcml").result);
    platform::PlatformSleepMs(1600);
    const auto tunes = frontEnd_.Tunes();
    ASSERT_EQ(3u, tunes.size());
    // The fifth digit of "12345" is ignored: 1234 MHz, not 12345.
    EXPECT_EQ(1234000000u, tunes[0].words[0]);
    EXPECT_EQ(474000000u, tunes[1].words[0]);
    EXPECT_EQ(538000000u, tunes[2].words[0]);

    // The carrier goes: the passes while the worker idles (until it stops)
    // tune nothing and keep the levels of the tuning pass; the pass of the
    // next SCAN finds no lock, both levels 0.
    frontEnd_.SetStatus(FE_STATUS_LOCKED, 0);
    // Long enough for idle passes without a lock; if those measured, the stored levels would be
    // gone by the next scan.
    platform::PlatformSleepMs(5000);
    // This SCAN does two things: it returns the levels kept from the last tuning pass and asks for
    // a new one, which finds no lock.
    const std::u16string kept = Scan(filter, u"Edges.mcml").text;
    EXPECT_NE(std::u16string::npos, kept.find(u"Strength=\"0.900\" Quality=\"0.000\""));
    EXPECT_EQ(std::u16string::npos, kept.find(u"Strength=\"0.000\"")) << "no level measured off its frequency";
    platform::PlatformSleepMs(1600);
    const std::u16string gone = Scan(filter, u"Edges.mcml").text;
    EXPECT_EQ(std::u16string::npos, gone.find(u"Strength=\"0.900\""));
    EXPECT_NE(std::u16string::npos, gone.find(u"Strength=\"0.000\" Quality=\"0.000\""));
}

TEST_F(PbdaServiceTest, TheDiagnosticsPagesAreReloadedFromTheirFiles) {
    Settings("DMBTH", "\"GPNVConfig\"=dword:00000001");
    PageDirectories("DMBTH");
    WritePage(root_ / "pbda" / "DiagnosticsReady.mcml", u"ready page");
    // The names differ: the file is DiagnosticsPage.mcml, while the resource read below is
    // Diagnostics.mcml.
    WritePage(root_ / "pbda" / "DiagnosticsPage.mcml", u"diagnostics page");
    KsFilter& filter = Open(DmbthTunerFilterDescriptor, app_);
    const std::u16string resource =
        u"PBDA://2734DC82-774D-4daa-A5AD-2838B5A58127/Microsoft.com/MediaCenter/Resource/";
    EXPECT_EQ(u"\uFEFFready page", GetValue(filter, resource + u"DiagnosticsReady.mcml").text);
    // The ready page already came from its file, but this one does not until the System
    // Diagnostics method has run.
    EXPECT_NE(u"\uFEFFdiagnostics page", GetValue(filter, resource + u"Diagnostics.mcml").text);
    ULONG output = 0;
    EXPECT_EQ(STATUS_SUCCESS, SetValue(filter, u"PBDA:/NV/Method/System Diagnostics", u"", &output));
    EXPECT_EQ(2u, output);
    EXPECT_EQ(u"\uFEFFdiagnostics page", GetValue(filter, resource + u"Diagnostics.mcml").text);
    // The DMB-TH source types name a digital antenna.
    EXPECT_NE(std::u16string::npos,
              GetValue(filter, u"PBDA:/Microsoft.com/MediaCenter/NV/Variable/MCE/Source Types")
                  .text.find(u"DigitalAntenna"));
}

} // namespace
} // namespace ocq::streaming_test
